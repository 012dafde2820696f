// ASCII case and the two ASCII white-space sets: only ASCII letters change
// case (UTF-8 bytes never), and vertical tab belongs to one set only.
#include "core/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmox_core::ascii {
namespace {

TEST(Ascii, CaseChangesAsciiLettersOnly) {
  struct Row {
    std::string_view in, lower, upper;
  };
  const Row rows[] = {
      {"Model_Space", "model_space", "MODEL_SPACE"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // UTF-8 bytes untouched
      {"", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(lower(r.in), r.lower) << r.in;
    EXPECT_EQ(upper(r.in), r.upper) << r.in;
    std::string s(r.in);
    lower_in_place(s);
    EXPECT_EQ(s, r.lower);
    upper_in_place(s);
    EXPECT_EQ(s, upper(r.lower));
    EXPECT_TRUE(equals_nocase(r.in, r.upper));
  }
  EXPECT_FALSE(equals_nocase("model", "model "));
  EXPECT_FALSE(equals_nocase("@", "`"));  // 0x40 and 0x60 differ by 32 but are not letters
  EXPECT_TRUE(starts_with_nocase("SECTION x", "section"));
}

TEST(Ascii, TwoWhiteSpaceSets) {
  struct Row {
    std::string_view in, trimmed, trimmed_white;
  };
  const Row rows[] = {
      {" \t\r\n\fx\f\n\r\t ", "x", "x"},
      {"\vx\v", "x", "\vx\v"},  // vertical tab: white space for trim only
      {"\xC2\xA0x", "\xC2\xA0x", "\xC2\xA0x"},  // no-break space is not ASCII
      {"  ", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(trim(r.in), r.trimmed);
    EXPECT_EQ(trim_white(r.in), r.trimmed_white);
  }
}

}  // namespace
}  // namespace velmox_core::ascii
