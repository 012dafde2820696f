/*
 * Checks the writer's name rules. clean_name replaces reserved and control characters with
 * underscores, trims blanks at both ends and caps length at 255 characters. Names maps each name,
 * folded for case, to the cleaned spelling that was added first. UniqueNames keeps one counter per
 * case-folded base and appends _2, _3 and so on to repeats.
 */
#include "dxf/writer/names.h"

#include <gtest/gtest.h>

namespace {

using velmox_dxf::writer::clean_name;
using velmox_dxf::writer::Names;
using velmox_dxf::writer::UniqueNames;

TEST(DxfNames, CleaningReplacesReservedCharactersAndTrims) {
  struct Row {
    std::string in;
    std::string out;
  };
  // A leading star survives in *U12 but not in *A, and a name that trims to nothing becomes a
  // single underscore.
  const std::vector<Row> rows = {
      {"A/B", "A_B"},
      {"A:B", "A_B"},
      {"A*B", "A_B"},
      {"*U12", "*U12"},
      {" *A ", "_A"},
      {"\tA", "_A"},
      {"", "_"},
      {"   ", "_"},
      {"a\"b,c/d:e;f<g=h>i?j\\k`l|m", "a_b_c_d_e_f_g_h_i_j_k_l_m"},
      {"x\xC2\x85y", "x_y"},                       // U+0085 is a control
      {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},  // non-ASCII stays
      {"\xE3\x80\x80Name\xE3\x80\x80", "Name"},   // ideographic space trimmed
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(clean_name(row.in), row.out);
  }
  EXPECT_EQ(clean_name(std::string(300, 'x')), std::string(255, 'x'));
  // 255 characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "\xC3\xA4";
  // Each of the 300 two-byte pairs counts as one character, so the cut keeps 255 of them: 255 × 2
  // = 510 bytes.
  EXPECT_EQ(clean_name(umlauts).size(), 510u);
}

TEST(DxfNames, FirstSpellingWinsWithoutRegardToCase) {
  Names n;
  EXPECT_EQ(n.add("Walls"), "Walls");
  // Lookup folds case, non-ASCII letters included. "a:b" cleans to a_b, which folds onto the A_B
  // entry already added.
  EXPECT_EQ(n.add("WALLS"), "Walls");
  EXPECT_EQ(n.add("A/B"), "A_B");
  EXPECT_EQ(n.add("a:b"), "A_B");
  EXPECT_EQ(n.add("\xC3\x84rger"), "\xC3\x84rger");  // upper-case umlaut A
  EXPECT_EQ(n.add("\xC3\xA4RGER"), "\xC3\x84rger");  // lower-case umlaut a
  EXPECT_EQ(n.get("walls"), "Walls");
  EXPECT_EQ(n.get("Doors"), std::nullopt);
}

TEST(DxfNames, UniqueNamesCountPerBase) {
  UniqueNames u;
  EXPECT_EQ(u.make("A"), "A");
  // The spelling passed on each call is kept and only the suffix grows: "a" is the second use of
  // the base, so it gets _2.
  EXPECT_EQ(u.make("a"), "a_2");
  EXPECT_EQ(u.make("A"), "A_3");
  UniqueNames layouts;
  EXPECT_EQ(layouts.make("model"), "model");
  EXPECT_EQ(layouts.make("Model"), "Model_2");
  EXPECT_EQ(layouts.make("Plan"), "Plan");
  EXPECT_EQ(layouts.make("Plan"), "Plan_2");
  EXPECT_EQ(layouts.make("Plan"), "Plan_3");
  // A candidate already in use is passed over.
  UniqueNames v;
  EXPECT_EQ(v.make("B_2"), "B_2");
  EXPECT_EQ(v.make("B"), "B");
  // "b" would become b_2, which B_2 already holds once case is folded, so the counter skips to 3.
  EXPECT_EQ(v.make("b"), "b_3");
}

}  // namespace
