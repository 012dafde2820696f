/*
 * Tests how the record reader turns a stream of DXF pairs from a Tokenizer into records, each
 * opened by a code-0 pair, and how Group looks up codes in a record's pairs. The reader is driven
 * by repeated next_record calls. Each call returns an error, an empty result at the end of input,
 * or a Record. A Record handed back through recycle lends its storage to later reads, and put_back
 * queues a record to be returned first. The tests also cover record offsets, dropped application
 * groups, per-record group and extended data limits, parked tokenizer errors, the plain,
 * summarised and indexed Group lookups, and handle parsing.
 */
#include "dxf/reader/records.h"

#include <gtest/gtest.h>

#include "core/encoding/encoding.h"
#include "dxf/reader/common.h"
#include "dxf_fixtures.h"

namespace {

namespace records = velmox_dxf::reader::records;
namespace common = velmox_dxf::reader::common;
using velmox_core::model::Point3;
using velmox_dxf::native::Pair;
using velmox_dxf::native::Tokenizer;
using PairValue = velmox_dxf::native::Value;

// Builds a reader over text or binary bytes, decoded as code page 1252, allowing max_groups groups
// per record (1000 unless given).
records::RecordReader reader_over(const std::vector<std::uint8_t>& in, std::uint64_t max_groups = 1000) {
  return records::RecordReader(Tokenizer(in, 16777216, velmox_core::encoding::windows_1252(), true), max_groups);
}

// Drains a reader and returns every record it read, in order. An error counts as a failed
// expectation and ends the list early, so callers that check sizes also catch read errors.
std::vector<records::Record> all_records(records::RecordReader& r) {
  std::vector<records::Record> out;
  for (;;) {
    auto next = r.next_record();
    EXPECT_TRUE(next.has_value());
    // The outer result being empty means an error, and the inner one being empty means the end of
    // input.
    if (!next || !*next) return out;
    out.push_back(std::move(**next));
  }
}

TEST(RecordReader, GroupsPairsAndCountsStrays) {
  const auto in = dxf_test::Binary()
                      .str(5, "1F")
                      .str(999, "first comment")
                      .integer<std::int16_t>(70, 1)
                      .str(0, " line ")
                      .str(8, "0")
                      .str(999, "inside")
                      .str(0, "EOF")
                      .bytes();
  auto r = reader_over(in);
  const auto recs = all_records(r);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].type_name, "LINE");
  EXPECT_EQ(recs[0].pairs, (std::vector<Pair>{{8, PairValue::str("0")}, {999, PairValue::str("inside")}}));
  EXPECT_EQ(recs[1].type_name, "EOF");
  // Of the three pairs before the first code 0, only the 5 and the 70 count as strays. The 999
  // before any record is kept as the first comment instead, while the 999 inside LINE stays an
  // ordinary pair.
  EXPECT_EQ(r.stray_groups(), 2u);
  EXPECT_EQ(r.first_comment(), "first comment");
}

// Type names are trimmed of Unicode white space and ASCII upper-cased; the
// usual name, printable upper-case ASCII of up to 16 bytes, is copied as it
// is, and every other takes the general way to the same result.
TEST(RecordReader, TypeNamesTrimmedAndUpperCased) {
  struct Row {
    std::string written;
    std::string name;
  };
  // The 17-byte and mixed-case names take the general path. 0xE9 decodes from code page 1252 to
  // U+00E9, written as the UTF-8 bytes C3 A9, and is not upper-cased because only ASCII letters
  // are. DEL and the punctuation are not white space, so they stay as they are.
  const Row rows[] = {
      {"LINE", "LINE"},
      {"line", "LINE"},
      {" Line\t", "LINE"},
      {"LWPOLYLINE", "LWPOLYLINE"},
      {"ACAD_PROXY_ENTITY", "ACAD_PROXY_ENTITY"},  // 17 bytes
      {"ACAD_proxy_entity", "ACAD_PROXY_ENTITY"},
      {"SIXTEEN_BYTES_XY", "SIXTEEN_BYTES_XY"},
      {"\xA0TEXT\xA0", "TEXT"},  // no-break spaces, in code page 1252
      {"\xE9T\xE9", "\xC3\xA9T\xC3\xA9"},
      {"A~{}", "A~{}"},
      {"A\x7F", "A\x7F"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    // After a longer name, whose room the record's name reuses.
    const auto in = dxf_test::Binary().str(0, "A LONGER NAME THAN ANY OTHER").str(0, row.written).str(8, "0").bytes();
    auto r = reader_over(in);
    auto first = r.next_record();
    ASSERT_TRUE(first.has_value() && first->has_value());
    records::Record rec = std::move(**first);
    // The longer first record is recycled before the next read, so the next record's name is
    // written into the room it left. The check then shows that no tail of the longer name
    // survives.
    r.recycle(std::move(rec));
    auto next = r.next_record();
    ASSERT_TRUE(next.has_value() && next->has_value());
    EXPECT_EQ((*next)->type_name, row.name);
  }
}

TEST(RecordReader, RecycledListsCarryNoPairsOver) {
  // Long, short, empty and long again: each recycled list must come back
  // holding exactly the next record's pairs.
  std::string text = "0\nLWPOLYLINE\n";
  for (int i = 0; i < 300; ++i) text += "10\n" + std::to_string(i) + "\n";
  text += "0\nLINE\n8\nA\n0\nPOINT\n0\nARC\n40\n2.5\n";
  for (int i = 0; i < 5000; ++i) text += "1\nx\n";  // beyond what a spare list keeps
  text += "0\nCIRCLE\n8\nB\n";
  const auto in = dxf_test::bytes(text);
  // Allows 10000 groups because ARC carries 5001 pairs, which the default limit of 1000 would
  // reject.
  auto r = reader_over(in, 10000);
  std::vector<std::pair<std::string, std::size_t>> seen;
  std::vector<Pair> line_pairs, circle_pairs;
  for (;;) {
    auto next = r.next_record();
    ASSERT_TRUE(next.has_value());
    if (!*next) break;
    records::Record rec = std::move(**next);
    seen.emplace_back(rec.type_name, rec.pairs.size());
    // The pairs are copied here because recycle moves the record, and its pairs, back into the
    // reader.
    if (rec.type_name == "LINE") line_pairs.assign(rec.pairs.begin(), rec.pairs.end());
    if (rec.type_name == "CIRCLE") circle_pairs.assign(rec.pairs.begin(), rec.pairs.end());
    r.recycle(std::move(rec));
  }
  // ARC has its one 40 pair plus the 5000 pairs of code 1, and POINT has none. The order long,
  // short, empty, very long, short tests reuse in every direction.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                      {"LWPOLYLINE", 300}, {"LINE", 1}, {"POINT", 0}, {"ARC", 5001}, {"CIRCLE", 1}}));
  EXPECT_EQ(line_pairs, (std::vector<Pair>{{8, PairValue::str("A")}}));
  EXPECT_EQ(circle_pairs, (std::vector<Pair>{{8, PairValue::str("B")}}));
}

// A record's pairs are read over pairs of earlier records: every value type
// over every other, and long strings over short ones and back, must give
// the pairs a reader that never recycles gives.
TEST(RecordReader, ReadingOverEarlierPairsGivesFreshOnes) {
  const std::vector<std::pair<int, std::string>> groups = {
      {10, "1.5"}, {1, "text"}, {70, "7"}, {290, "1"}, {310, "0A0B"}, {1, std::string(40, 'L')}, {40, "x"}};
  std::string text;
  dxf_test::Binary bin(true);
  // Writes 14 records, twice the seven groups, into text and binary forms side by side.
  for (std::size_t r = 0; r < 2 * groups.size(); ++r) {
    text += "0\nREC\n";
    bin.str(0, "REC");
    // Each record starts at another group and holds a different count.
    for (std::size_t i = 0; i < 1 + (r * 3) % groups.size(); ++i) {
      const auto& [code, value] = groups[(r + i) % groups.size()];
      text += std::to_string(code) + "\n" + value + "\n";
      switch (code) {
        case 10: bin.f64(code, 1.5); break;
        case 40: bin.f64(code, -2.0); break;
        case 70: bin.integer<std::int16_t>(code, 7); break;
        case 290: bin.integer<std::uint8_t>(code, 1); break;
        // A length byte of 2 followed by the two data bytes, the binary form of the text chunk
        // "0A0B".
        case 310: bin.code(code).raw({2, 0x0A, 0x0B}); break;
        default: bin.str(code, value); break;
      }
    }
  }
  // Each form is checked only against a fresh reader on the same bytes. The two forms need not
  // agree with each other: code 40 is the text "x" in one and -2.0 in the other.
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    const std::vector<std::uint8_t> input = binary ? bin.bytes() : dxf_test::bytes(text);
    auto fresh = reader_over(input);
    // The fresh reader never recycles, so its records are built from empty storage and serve as
    // the expected pairs.
    const std::vector<records::Record> expected = all_records(fresh);
    ASSERT_EQ(expected.size(), 2 * groups.size());
    auto reused = reader_over(input);
    for (const records::Record& want : expected) {
      auto next = reused.next_record();
      ASSERT_TRUE(next.has_value() && next->has_value());
      EXPECT_EQ((*next)->pairs, want.pairs);
      reused.recycle(std::move(**next));
    }
  }
}

TEST(Group, SummarisedLooksUpAlike) {
  // Codes that share a summary bit (10, 74, 330; -1 and 1087) and codes absent.
  const std::vector<Pair> pairs{{330, PairValue::str("1F")}, {10, PairValue::real(1.5)}, {-1, PairValue::str("x")},
                                {20, PairValue::real(2.5)},  {10, PairValue::real(9.0)}, {1087, PairValue::integer(3)}};
  const records::Group plain(pairs);
  const records::CodeSummary summary = records::CodeSummary::of(pairs);
  const records::Group summarised(pairs, summary);
  // 63, 30, 0, 11, -65 and INT32_MAX are absent. 74 is also absent but shares 10's summary bit, so
  // a set bit alone must not count as a match.
  for (const std::int32_t code : {330, 10, 74, -1, 1087, 63, 20, 30, 0, 11, -65, 2147483647}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(summarised.find(code), plain.find(code));
    EXPECT_EQ(summarised.all(code), plain.all(code));
  }
  EXPECT_EQ(summarised.point(10), plain.point(10));
  EXPECT_EQ(summarised.find(74), nullptr);
  // all returns every pair of the code, here both 10 pairs, not only the first.
  EXPECT_EQ(summarised.all(10).size(), 2u);
}

TEST(Group, IndexedLooksUpAlike) {
  // Repeated codes (the first counts), negative and large codes, codes that
  // share a summary bit, and a run long enough that some first pairs lie
  // beyond the positions the index keeps.
  std::vector<Pair> pairs{{330, PairValue::str("1F")}, {10, PairValue::real(1.5)}, {-1, PairValue::str("x")},
                          {20, PairValue::real(2.5)},  {10, PairValue::real(9.0)}, {1087, PairValue::integer(3)},
                          {127, PairValue::integer(1)}, {128, PairValue::integer(2)}, {0, PairValue::str("z")},
                          {62, PairValue::str(" 12 ")}, {39, PairValue::str("2.5")}, {60, PairValue::real(1.0)}};
  // 62 and 39 hold texts, one padded and one decimal, so the numeric readers are compared on text
  // values as well as on stored numbers.
  const std::vector<std::int32_t> codes{330, 10, 74, -1, 1087, 63, 20, 30, 0, 11, -65, 127, 128, 40, 41, 42, 2147483647,
                                        62, 39, 60};
  // With 70000 filler pairs in front, every distinct code's first pair lies beyond the positions
  // the index keeps.
  for (const std::size_t filler : {std::size_t{0}, std::size_t{70000}}) {
    SCOPED_TRACE(filler);
    // The filler uses code 8, so find(8) must return the first filler pair and not the later 8
    // appended below.
    std::vector<Pair> run(filler, Pair{8, PairValue::str("L")});
    run.insert(run.end(), pairs.begin(), pairs.end());
    run.push_back({40, PairValue::real(4.0)});
    run.push_back({8, PairValue::str("later")});
    run.push_back({41, PairValue::real(5.0)});
    const records::Group plain(run);
    const records::CodeIndex index(run);
    const records::Group indexed(run, index);
    for (const std::int32_t code : codes) {
      SCOPED_TRACE(code);
      EXPECT_EQ(indexed.find(code), plain.find(code));
      EXPECT_EQ(indexed.all(code), plain.all(code));
      EXPECT_EQ(indexed.f64(code), plain.f64(code));
      EXPECT_EQ(indexed.i64(code), plain.i64(code));
      // The forms that set a variable agree with the optional ones, also
      // for texts that are or are not numbers.
      EXPECT_EQ(indexed.f64_or(code, -7.5), plain.f64(code).value_or(-7.5));
      EXPECT_EQ(indexed.i64_or(code, -7), plain.i64(code).value_or(-7));
      std::int64_t got = -7;
      EXPECT_EQ(indexed.i64_to(code, got), plain.i64(code).has_value());
      EXPECT_EQ(got, plain.i64(code).value_or(-7));
    }
    EXPECT_EQ(indexed.find(8)->value, PairValue::str(filler > 0 ? "L" : "later"));
    EXPECT_EQ(indexed.find(10)->value, PairValue::real(1.5));
    EXPECT_EQ(indexed.point(10), plain.point(10));
    const velmox_core::model::Point3 d{7, 8, 9};
    // Code 10 has its x and y present, and 11 and 30 test the default value. point_or must give
    // what point's value_or gives for each.
    for (const std::int32_t c : {10, 11, 30}) EXPECT_EQ(indexed.point_or(c, d), plain.point(c).value_or(d)) << c;
  }
}

TEST(RecordReader, RecordOffsets) {
  // The first record starts before its code line; later ones were read
  // ahead, so they start just after their code-0 pair.
  const auto in = dxf_test::bytes("0\nLINE\n8\nA\n0\nARC\n");
  auto r = reader_over(in);
  const auto recs = all_records(r);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].offset, 0u);
  // 17 is the length of "0\nLINE\n8\nA\n0\nARC\n": 2 + 5 + 2 + 2 + 2 + 4 bytes. This is the
  // position just after ARC's code-0 pair.
  EXPECT_EQ(recs[1].offset, 17u);
}

TEST(RecordReader, KeepsFirstCommentCutTo200Characters) {
  std::string long_comment;
  for (int i = 0; i < 250; ++i) long_comment += "\u00E9";  // two bytes each
  const auto in = dxf_test::bytes("999\n" + long_comment + "\n999\nsecond\n0\nEOF\n");
  // Decodes as UTF-8, so each U+00E9 is one character of two bytes. 200 characters therefore keep
  // 400 of the 500 bytes, and no character is split.
  auto r = records::RecordReader(Tokenizer(in, 16777216, velmox_core::encoding::utf8(), true), 100);
  all_records(r);
  ASSERT_TRUE(r.first_comment().has_value());
  // Only the first comment is kept, so the later "second" never replaces it.
  EXPECT_EQ(r.first_comment()->size(), 400u);
}

TEST(RecordReader, DropsApplicationGroups) {
  struct Row {
    std::string name;
    std::string input;
    std::vector<Pair> pairs;
  };
  // A 102 whose text opens with a brace starts a block that is dropped through the closing 102
  // "}". An empty 102 inside the block does not end it. A block with no close drops everything up
  // to the next code 0.
  const Row rows[] = {
      {"reactors", dxf_test::ascii({{0, "LINE"}, {102, "{ACAD_REACTORS"}, {330, "1F"}, {102, "}"}, {8, "A"}}),
       {{8, PairValue::str("A")}}},
      {"102 without brace stays", dxf_test::ascii({{0, "LINE"}, {102, "ACAD"}, {8, "A"}}),
       {{102, PairValue::str("ACAD")}, {8, PairValue::str("A")}}},
      {"unclosed brace drops the rest", dxf_test::ascii({{0, "LINE"}, {8, "A"}, {102, "{X"}, {10, "1"}, {0, "ARC"}, {8, "B"}}),
       {{8, PairValue::str("A")}}},
      {"empty 102 inside a block", dxf_test::ascii({{0, "LINE"}, {102, "{X"}, {102, ""}, {102, "}"}, {8, "A"}}),
       {{8, PairValue::str("A")}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto in = dxf_test::bytes(row.input);
    auto r = reader_over(in);
    const auto recs = all_records(r);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].pairs, row.pairs);
  }
  // The next record starts with the flag cleared.
  const auto in = dxf_test::bytes(dxf_test::ascii({{0, "LINE"}, {102, "{X"}, {0, "ARC"}, {8, "B"}}));
  auto r = reader_over(in);
  const auto recs = all_records(r);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].pairs, (std::vector<Pair>{{8, PairValue::str("B")}}));
}

TEST(RecordReader, GroupLimitAtTheEdge) {
  std::string body;
  for (int i = 0; i < 4; ++i) body += "8\nA\n";
  for (const auto& [groups, ok] : {std::pair{4u, true}, std::pair{5u, false}}) {
    SCOPED_TRACE(groups);
    std::string text = "0\nLINE\n" + body + (groups == 5 ? "8\nA\n" : "") + "0\nEOF\n";
    const auto in = dxf_test::bytes(text);
    // A limit of 4: four 8 pairs pass and a fifth fails. The error names the record's type and its
    // offset 0.
    auto r = reader_over(in, 4);
    auto first = r.next_record();
    ASSERT_EQ(first.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(first.error().display(), "limit exceeded: record `LINE` at offset 0 has more than 4 groups");
    }
  }
  // The three small cases fit (first + 32) / 2 rounded down: 1000 gives 516, 8160 gives 4096, 8158
  // gives 4095. The huge input stops at 8000000.
  EXPECT_EQ(records::max_groups_for(1000, 10000000), 516u);
  EXPECT_EQ(records::max_groups_for(8160, 0), 4096u);
  EXPECT_EQ(records::max_groups_for(8158, 0), 4095u);
  EXPECT_EQ(records::max_groups_for(UINT64_MAX / 4, UINT32_MAX), 8000000u);
}

// Records whose pairs are not kept come back empty, however many groups
// they have, and leave nothing behind in the records after them; their
// groups still meet the groups-per-record limit and the extended data
// budget as held records do.
TEST(RecordReader, RecordsWithoutTheirPairs) {
  auto keep_lines = [](std::string_view t) { return t == "LINE"; };
  auto groups = [](int n, const std::string& unit) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  // Three full runs of kDropRun plus five more, so the dropped groups cross several run boundaries
  // and end on a partial run.
  constexpr int kMany = 3 * static_cast<int>(records::RecordReader::kDropRun) + 5;
  struct Row {
    std::string name;
    std::string dropped;  ///< the groups of the XRECORD between two lines
    std::uint64_t max_groups;
    std::uint64_t xdata_budget;
    std::string error;  ///< of the XRECORD, or empty when all is read
  };
  // The 26 in the offset is the length of "0\nLINE\n8\nA\n10\n1\n0\nXRECORD\n". In the
  // uncounted-block row, each unit adds one counted 70 outside its block, reaching exactly 2 *
  // kMany. The extended data budget is counted in 1070 values after the 1001 pair.
  const Row rows[] = {
      {"many tiny groups", groups(kMany, "70\n1\n"), 100000, 100000, ""},
      {"numbers and texts", groups(kMany, "40\n1.5\n1\nabc\n"), 100000, 100000, ""},
      {"application blocks", groups(kMany, "102\n{X\n330\n1F\n102\n}\n"), 100000, 100000, ""},
      {"at the group limit", groups(2 * kMany, "70\n1\n"), 2 * kMany, 100000, ""},
      {"past the group limit", groups(2 * kMany + 1, "70\n1\n"), 2 * kMany,  100000,
       "limit exceeded: record `XRECORD` at offset 26 has more than " + std::to_string(2 * kMany) + " groups"},
      {"application blocks are not counted", groups(2 * kMany, "102\n{X\n70\n1\n102\n}\n70\n1\n"), 2 * kMany,
       100000, ""},
      {"extended data within the budget", "1001\nAPP\n" + groups(kMany, "1070\n1\n"), 100000, kMany, ""},
      {"extended data past the budget", "1001\nAPP\n" + groups(kMany + 1, "1070\n1\n"), 100000, kMany,
       "limit exceeded: DXF extended data values"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto in = dxf_test::bytes("0\nLINE\n8\nA\n10\n1\n0\nXRECORD\n" + row.dropped +
                                    "0\nLINE\n8\nB\n0\nEOF\n");
    records::RecordReader r(Tokenizer(in, 16777216, velmox_core::encoding::windows_1252(), true), row.max_groups,
                            row.xdata_budget);
    // Only records whose type name passes the predicate keep their pairs. Others come back with
    // type and offset but no pairs.
    r.keep_pairs_of(keep_lines);
    auto first = r.next_record();
    ASSERT_TRUE(first.has_value() && first->has_value());
    // The text "1" under code 10 is read as the real 1.0.
    EXPECT_EQ((*first)->pairs, (std::vector<Pair>{{8, PairValue::str("A")}, {10, PairValue::real(1.0)}}));
    r.recycle(std::move(**first));
    auto dropped = r.next_record();
    if (!row.error.empty()) {
      ASSERT_FALSE(dropped.has_value());
      EXPECT_EQ(dropped.error().display(), row.error);
      continue;
    }
    ASSERT_TRUE(dropped.has_value() && dropped->has_value());
    EXPECT_EQ((*dropped)->type_name, "XRECORD");
    EXPECT_EQ((*dropped)->offset, 26u);
    EXPECT_TRUE((*dropped)->pairs.empty());
    // body is empty too, since it is a view of the dropped pairs.
    EXPECT_TRUE((*dropped)->body().empty());
    r.recycle(std::move(**dropped));
    auto last = r.next_record();
    ASSERT_TRUE(last.has_value() && last->has_value());
    // The second LINE must hold only its own pair, with nothing from the dropped XRECORD in
    // between.
    EXPECT_EQ((*last)->pairs, (std::vector<Pair>{{8, PairValue::str("B")}}));
    auto eof = r.next_record();
    ASSERT_TRUE(eof.has_value() && eof->has_value());
    EXPECT_EQ((*eof)->type_name, "EOF");
  }
}

TEST(RecordReader, ParksTokenizerErrorAndReturnsPartialRecord) {
  // The bytes at offset 11 ("bad"), where a group code must stand, are not an integer.
  const auto in = dxf_test::bytes("0\nLINE\n8\nA\nbad\nx\n");
  auto r = reader_over(in);
  auto first = r.next_record();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->pairs.size(), 1u);
  // The tokenizer error is parked rather than returned. LINE comes back with its one good pair,
  // the next call reports the end, and take_pending_error then yields the parked error.
  auto second = r.next_record();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  auto err = r.take_pending_error();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->display(), "invalid data at offset 11: group code is not an integer");
  // A record put back still comes first.
  r.put_back(records::Record{"ENDSEC", {}, 0});
  auto back = r.next_record();
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->type_name, "ENDSEC");
}

TEST(Record, BodyStopsAtExtendedDataOrEmbeddedObject) {
  records::Record r{"LINE", {{8, PairValue::str("A")}, {101, PairValue::str("Embedded Object")}, {1001, PairValue::str("APP")}}, 0};
  EXPECT_EQ(r.body().size(), 1u);
  // With 1001 as the first pair, the body is empty even though an ordinary 8 pair follows.
  r.pairs = {{1001, PairValue::str("APP")}, {8, PairValue::str("A")}};
  EXPECT_TRUE(r.body().empty());
}

TEST(Group, PointUsesFirstPairOfEachCode) {
  struct Row {
    std::string name;
    std::vector<Pair> pairs;
    std::optional<Point3> point;
  };
  const Row rows[] = {
      {"x and y", {{10, PairValue::real(1)}, {20, PairValue::real(2)}}, Point3{1, 2, 0}},
      {"y alone", {{20, PairValue::real(2)}}, Point3{0, 2, 0}},
      {"z alone", {{30, PairValue::real(5)}}, std::nullopt},
      {"first x unreadable", {{10, PairValue::str("abc")}, {10, PairValue::real(1)}, {20, PairValue::real(2)}}, Point3{0, 2, 0}},
      {"text numbers", {{10, PairValue::str(" 3 ")}, {20, PairValue::integer(4)}, {30, PairValue::boolean(true)}}, Point3{3, 4, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = records::Group(row.pairs).point(10);
    ASSERT_EQ(p.has_value(), row.point.has_value());
    if (p) {
      EXPECT_EQ(p->x, row.point->x);
      EXPECT_EQ(p->y, row.point->y);
      EXPECT_EQ(p->z, row.point->z);
    }
  }
}

TEST(Handles, ParseAndLookup) {
  struct Row {
    std::string text;
    std::optional<std::uint64_t> handle;
  };
  // Handles are hex with an optional single '+', leading zeros and surrounding blanks. Sixteen hex
  // digits reach UINT64_MAX, and seventeen significant digits overflow to no value.
  const Row rows[] = {
      {"1F", 31},         {"+1f", 31},      {"0000000000000000001F", 31}, {" 2A ", 42},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX},   {"1FFFFFFFFFFFFFFFF", std::nullopt},
      {"-1F", std::nullopt}, {"1F G", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(records::parse_handle(row.text), row.handle);
  }
  using Pairs = std::vector<Pair>;
  // An unreadable 5 pair falls back to 105, giving 0x2A = 42. When 5 is readable it wins (next
  // line). An integer-valued 105 gives no handle.
  EXPECT_EQ(common::handle(Pairs{{5, PairValue::str("ZZ")}, {105, PairValue::str("2A")}}), 42u);
  EXPECT_EQ(common::handle(Pairs{{5, PairValue::str("2A")}, {105, PairValue::str("3B")}}), 42u);
  EXPECT_EQ(common::handle(Pairs{{5, PairValue::str("ZZ")}}), std::nullopt);
  EXPECT_EQ(common::handle(Pairs{{105, PairValue::integer(5)}}), std::nullopt);
}

}  // namespace
