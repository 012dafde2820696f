/*
 * Tests the V8 DGN reader end to end. Each test builds a compound file with the fixtures, reads it
 * with a fresh budget and windows-1252, then checks models, headers, summary properties, the model
 * index, graphic and auxiliary pages, limits and warnings. Warnings are compared as whole ordered
 * lists of "code: path: message" lines, so both the wording and the order of reporting are part of
 * what is tested. The page-walk tests drive `Ctx` directly: `each_page` runs once normally and
 * once replaying, and the two runs are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/encoding/encoding.h"
#include "core/model_budget.h"
#include "dgn/cfb.h"
#include "dgn/v8/file.h"
#include "dgn/v8/pages.h"
#include "v8_fixtures.h"

namespace {

using namespace v8_test;
using velmox_core::error::ErrorKind;
using velmox_dgn::v8::ReadBudget;
using velmox_dgn::v8::V8File;

// Each call gets its own `ReadBudget` built from `limits`, so no two reads share what they have
// spent. Default `Limits` stand for an unconstrained read.
velmox_core::Result<V8File> read(const Bytes& bytes, velmox_core::Limits limits = {}) {
  ReadBudget budget{limits};
  return velmox_dgn::v8::read_with(bytes, budget, velmox_core::encoding::windows_1252());
}

// `codes` flattens warnings in the order the reader emitted them. Expectations list them in that
// same order.
std::vector<std::string> codes(const V8File& f) { return warning_lines(f.warnings); }

TEST(V8File, RecognisesOnlyATopLevelDgnHeaderStream) {
  File lower;
  // A lower-case name must still be recognised, so the name match ignores case.
  lower.cfb.entries()[1].name = "dgn~h";
  EXPECT_TRUE(read(lower.bytes()));

  cfb_test::Builder nested;
  // The same name one level down, inside a storage, is not accepted. The file is then rejected as
  // an unknown format rather than read as V8.
  nested.stream_at("Inner/Dgn~H", Bytes(10, 1));
  auto r = read(nested.build().bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat);

  const Bytes bytes = File().bytes();
  velmox_core::Limits limits;
  // Two bytes under the file's size must fail. The message quotes the limit, not the actual size.
  limits.max_input_bytes = bytes.size() - 2;
  r = read(bytes, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: input exceeds " + std::to_string(bytes.size() - 2) + " bytes");
}

TEST(V8File, ModelStoragesInByteOrderWithTheirHexadecimalIds) {
  HeaderSpec h;
  File f;
  // Storages are added out of order. The read lists them in byte order of their names: '0' < '1' <
  // '2' < 'x', so "#00001a" comes first and "#x1" last.
  for (const char* s : {"#2", "#10", "#1", "#00001a", "#x1"}) f.model(s, h);
  f.cfb.storage_at("dgn-md/#5");     // prefix differs in case: not a model
  f.cfb.storage_at("Dgn-Md/plain");  // no "#": not a model
  // The third field of each tuple is the model number that an index entry is matched on. Number 10
  // has no storage, because "#10" is hex 0x10. So "ten" stays in `model_index` but is attached to
  // no model.
  f.stream("Dgn^Ix/Dgn~Mix", model_index_stream({{0, 7, 0x10, "sixteen", "hex 10"},
                                                 {0, 8, 1, "one", ""},
                                                 {0, 9, 26, "twenty-six", ""},
                                                 {0, 10, 10, "ten", ""}}));
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> names, index_names;
  for (const auto& m : r->models) {
    names.push_back(m.name);
    index_names.push_back(m.index_entry ? m.index_entry->name : "-");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"#00001a", "#1", "#10", "#2", "#x1"}));
  // "#00001a" is 26 and gets "twenty-six", "#1" gets "one", and "#10" is 16 and gets "sixteen".
  // "#2" has no entry, and "#x1" has no number at all.
  EXPECT_EQ(index_names, (std::vector<std::string>{"twenty-six", "one", "sixteen", "-", "-"}));
  EXPECT_EQ(r->models[2].index_entry->description, "hex 10");
  EXPECT_EQ(r->model_index.size(), 4u);

  // `storage_number` reads hexadecimal in either case after the '#'. A doubled "#" is still
  // accepted.
  EXPECT_EQ(velmox_dgn::v8::storage_number("#12"), 0x12u);
  EXPECT_EQ(velmox_dgn::v8::storage_number("#0000d1"), 0xD1u);
  EXPECT_EQ(velmox_dgn::v8::storage_number("##1A"), 0x1Au);
  // Nothing is returned for an empty number, a non-hex digit or a sign. It also fails for a value
  // wider than 64 bits: 17 hex digits overflow.
  EXPECT_EQ(velmox_dgn::v8::storage_number("#"), std::nullopt);
  EXPECT_EQ(velmox_dgn::v8::storage_number("#x1"), std::nullopt);
  EXPECT_EQ(velmox_dgn::v8::storage_number("#+1"), std::nullopt);
  EXPECT_EQ(velmox_dgn::v8::storage_number("#10000000000000000"), std::nullopt);
}

TEST(V8File, ModelHeaders) {
  HeaderSpec h;
  h.name = "Plan";
  h.master_label = "m";
  h.sub_label = "mm";
  h.origin[0] = 5;
  h.is_2d = true;
  File f;
  // Each model below breaks one thing. #1 has an infinite origin, #2 has trailing bytes, #3 is a
  // 230-byte element without strings, #4 and #5 have a zero or NaN unit count, #6 is a storage
  // with no header stream, and #7 sets bit 23.
  f.model("#0", h);
  HeaderSpec bad_origin = h;
  bad_origin.origin[1] = INFINITY;
  f.model("#1", bad_origin);
  // Four extra bytes after the record: the element no longer reaches the end.
  f.stream("Dgn-Md/#2/Dgn~Mh", model_header_stream(h, Bytes(4, 0)));
  HeaderSpec short_el = h;
  short_el.element_bytes = 230;
  short_el.name.reset();
  short_el.master_label.reset();
  short_el.sub_label.reset();
  f.model("#3", short_el);
  HeaderSpec zero_uor = h;
  zero_uor.uor = 0;
  f.model("#4", zero_uor);
  HeaderSpec nan_uor = h;
  nan_uor.uor = NAN;
  f.model("#5", nan_uor);
  f.cfb.storage_at("Dgn-Md/#6");
  // Bit 23 of the element word set, bit 0 of the word at 68 too: a 3D model.
  HeaderSpec bit23;
  bit23.extra_word_bits = 0x800000;
  f.stream("Dgn-Md/#7/Dgn~Mh", model_header_stream(bit23));
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->models.size(), 8u);
  EXPECT_TRUE(r->models[7].header->is_3d);
  // 0x800042 is the type word 66 (0x42) with bit 23 added. A header is still found when bits other
  // than the low ones are set.
  EXPECT_EQ(r->models[7].header->type_word, 0x800042u);
  const auto& m0 = *r->models[0].header;
  EXPECT_EQ(m0.name, "Plan");
  EXPECT_EQ(m0.master.label, "m");
  EXPECT_EQ(m0.sub.label, "mm");
  // These values come from the `HeaderSpec` defaults, not from the fields set above.
  EXPECT_EQ(m0.master.numerator, 1.0);
  EXPECT_EQ(m0.sub.denominator, 1000.0);
  EXPECT_EQ(m0.uor_per_master, 10000.0);
  EXPECT_EQ(m0.global_origin.x, 5.0);
  EXPECT_FALSE(m0.is_3d);
  EXPECT_EQ(m0.element.size(), model_header_element(h).size());
  const auto& m1 = *r->models[1].header;
  // The bad origin loses the model neither its header nor a warning. #1 is absent from the warning
  // list below.
  EXPECT_EQ(m1.global_origin.x, 0.0);  // one infinite coordinate zeroes all three
  // Models #2 to #6 keep their place in `models` but carry no header. Each one adds exactly one
  // warning, in storage order.
  for (std::size_t i = 2; i <= 6; ++i) EXPECT_FALSE(r->models[i].header) << i;
  EXPECT_EQ(codes(*r), (std::vector<std::string>{
                           "dgn.model_header: Dgn-Md/#2: no decodable model header",
                           "dgn.model_header: Dgn-Md/#3: no decodable model header",
                           "dgn.model_header: Dgn-Md/#4: no decodable model header",
                           "dgn.model_header: Dgn-Md/#5: no decodable model header",
                           "dgn.model_header: Dgn-Md/#6: model header stream missing",
                       }));
}

// The header record is the first position, in steps of four bytes, whose
// prefix is 0, whose type word is 66 and whose element ends the stream,
// wherever it lies in the stream and whatever comes before it; only that
// first one is tried.
TEST(V8File, ModelHeaderIsTheFirstRecordReachingTheEnd) {
  // The real record is four zero prefix bytes followed by a default header element.
  const Bytes record = [] {
    Bytes r(4, 0);
    const Bytes el = model_header_element({});
    r.insert(r.end(), el.begin(), el.end());
    return r;
  }();
  // Four bytes of a would-be record at `at` of `lead`: prefix, then the
  // type word and W such that its element reaches the stream's end.
  const auto decoy = [&](Bytes& lead, std::size_t at, std::uint32_t prefix, std::uint32_t type_word) {
    const std::size_t n = lead.size() + record.size();
    cfb_test::put_u32(lead, at, prefix);
    cfb_test::put_u32(lead, at + 4, type_word);
    // W counts the 16-bit words from the type word to the stream's end. For example, with `lead`
    // of 48 bytes, `at` 8 and a record of R bytes, W = (48 + R - 12) / 2.
    cfb_test::put_u32(lead, at + 8, static_cast<std::uint32_t>((n - at - 4) / 2));
  };
  struct Row {
    std::string what;
    Bytes lead;           // bytes before the record
    bool found;           // the record's header is decoded
  };
  std::vector<Row> rows;
  // Every lead of 0 to 68 bytes, so that the record falls on each of the
  // four-byte positions of a 16-byte stretch, and on the last positions.
  for (std::size_t k = 0; k <= 68; k += 4) rows.push_back({"lead " + std::to_string(k), Bytes(k, 0x11), true});
  // Each position gets four decoys in 0x22 filler, which never forms a zero prefix. The first
  // three must be passed over because the full type word is not 66, the prefix is not 0, or the
  // element stops short. In the fourth, the zero-filled lead makes the decoy the first valid
  // candidate. It fails to decode, and since nothing later is tried, no header is found.
  for (std::size_t at : {0u, 4u, 8u, 12u, 16u, 28u}) {
    Bytes lead(48, 0x22);
    decoy(lead, at, 0, 0x0142);  // type word 0x142: its low byte alone is 66
    rows.push_back({"type 0x142 at " + std::to_string(at), lead, true});
    lead.assign(48, 0x22);
    decoy(lead, at, 1, 66);  // prefix not 0
    rows.push_back({"prefix 1 at " + std::to_string(at), lead, true});
    lead.assign(48, 0x22);
    decoy(lead, at, 0, 66);
    cfb_test::put_u32(lead, at + 8, 40);  // ends before the stream does
    rows.push_back({"short element at " + std::to_string(at), lead, true});
    lead.assign(48, 0);
    decoy(lead, at, 0, 66);  // reaches the end, but holds no units per master
    rows.push_back({"earlier record at " + std::to_string(at), lead, false});
  }
  File f;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Bytes stream = rows[i].lead;
    stream.insert(stream.end(), record.begin(), record.end());
    // Numbers from 1000 keep every name four digits long, so byte order of the storages matches
    // row order. The stream is deflated, so the search runs on inflated bytes.
    f.stream("Dgn-Md/#" + std::to_string(i + 1000) + "/Dgn~Mh", deflate(stream));
  }
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->models.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    // `ASSERT` stops at the first mismatch, so one bad row does not cascade into misaligned
    // element checks.
    ASSERT_EQ(r->models[i].header.has_value(), rows[i].found);
    if (rows[i].found) {
      EXPECT_EQ(r->models[i].header->element, Bytes(record.begin() + 4, record.end()));
    }
  }
}

// A property set: the section at 48 holds three (id, offset) pairs and then
// the code page, locale and application name properties.
Bytes summary(std::uint32_t app_type, const std::string& app, std::size_t cut = 0) {
  Bytes props;
  std::vector<std::pair<std::uint32_t, std::size_t>> pairs;
  auto add = [&](std::uint32_t id, std::uint32_t type, std::uint32_t value, const Bytes& tail) {
    // Property offsets are relative to the section start at 48. The section header is 8 bytes plus
    // three 8-byte pairs, which makes 32.
    pairs.emplace_back(id, 32 + props.size());
    const std::size_t at = props.size();
    cfb_test::put_u32(props, at, type);
    cfb_test::put_u32(props, at + 4, value);
    props.insert(props.end(), tail.begin(), tail.end());
  };
  // Property 1 has type 2 and holds the code page 1252. Id 0x80000000 has type 3 and holds the
  // locale 1033.
  add(1, 2, 1252, {});
  add(0x80000000u, 3, 1033, {});
  Bytes name;
  for (char c : app) {
    name.push_back(static_cast<std::uint8_t>(c));
    // For type 0x1F each character is followed by a zero byte. The length stays the character
    // count, not the byte count.
    if (app_type == 0x1F) name.push_back(0);
  }
  add(18, app_type, static_cast<std::uint32_t>(app.size()), name);
  Bytes s(48, 0);
  // The section offset goes at 44. As in `add`, writing at or past the end grows the buffer.
  cfb_test::put_u32(s, 44, 48);
  cfb_test::put_u32(s, 48 + 4, 3);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    cfb_test::put_u32(s, 48 + 8 + 8 * i, pairs[i].first);
    cfb_test::put_u32(s, 48 + 12 + 8 * i, static_cast<std::uint32_t>(pairs[i].second));
  }
  s.insert(s.end(), props.begin(), props.end());
  // A non-zero `cut` truncates the finished stream to that many bytes.
  if (cut) s.resize(cut);
  return s;
}

TEST(V8File, SummaryProperties) {
  struct Row {
    const char* what;
    Bytes stream;
    std::optional<std::string> app;
    std::optional<std::uint16_t> codepage;
    std::optional<std::uint32_t> locale;
  };
  const Row rows[] = {
      {"8-bit name, windows-1252, ends at NUL", summary(0x1E, std::string("  Micro\xE9 V8\0tail  ", 18)),
       "Micro\xC3\xA9 V8", 1252, 1033},
      {"UTF-16 name", summary(0x1F, " Station "), "Station", 1252, 1033},
      {"only spaces", summary(0x1E, "    "), std::nullopt, 1252, 1033},
      {"47 bytes", summary(0x1E, "x", 47), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    File f;
    f.stream("\x05SummaryInformation", row.stream);
    auto r = read(f.bytes());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->application, row.app);
    EXPECT_EQ(r->codepage, row.codepage);
    EXPECT_EQ(r->locale, row.locale);
  }
}

TEST(V8File, ModelIndexProblems) {
  std::vector<velmox_core::model::Warning> w;
  // Empty input yields no entries and no warning. A short input that does not match the signature
  // yields one warning at offset 0.
  EXPECT_TRUE(velmox_dgn::v8::parse_model_index({}, w).empty());
  EXPECT_TRUE(w.empty());
  const Bytes three = {0x11, 0xBA, 0x00};
  EXPECT_TRUE(velmox_dgn::v8::parse_model_index(three, w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].code, "dgn.model_index");
  EXPECT_EQ(w[0].message, "model index has an unexpected signature");
  EXPECT_EQ(w[0].offset, 0u);

  // A name length pointing past the data: the entry stays, its name empty.
  Bytes d(16 + 32, 0);
  // The layout is: signature at 0, entry count at 8, entries from 16. Within an entry, the number
  // is at +2, the entry size at +16 and the name length at +18.
  cfb_test::put_u32(d, 0, 0xAA00BA11);
  cfb_test::put_u32(d, 8, 1);
  cfb_test::put_u16(d, 16 + 16, 32);
  // A name length of 400 bytes runs past the data. The name is dropped silently, and the entry is
  // kept along with its number 7.
  cfb_test::put_u16(d, 16 + 18, 400);
  cfb_test::put_u16(d, 16 + 2, 7);
  w.clear();
  auto entries = velmox_dgn::v8::parse_model_index(d, w);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "");
  EXPECT_EQ(entries[0].number, 7);
  EXPECT_TRUE(w.empty());

  // Name and description lengths are held to the entry's own size, not to
  // the end of the stream: the next entry is never read as a description.
  Bytes two(16 + 32 + 36, 0);
  cfb_test::put_u32(two, 0, 0xAA00BA11);
  cfb_test::put_u32(two, 8, 2);
  cfb_test::put_u16(two, 16 + 16, 32);
  cfb_test::put_u16(two, 16 + 18, 0);
  cfb_test::put_u32(two, 16 + 20, 4);  // 4 bytes of description past a 32-byte entry
  cfb_test::put_u16(two, 48 + 16, 36);
  // Name length is in bytes of UTF-16 starting at entry offset 32, so 4 bytes give "hi".
  cfb_test::put_u16(two, 48 + 18, 4);  // "hi" inside the second entry
  cfb_test::put_u16(two, 48 + 32, 'h');
  cfb_test::put_u16(two, 48 + 34, 'i');
  entries = velmox_dgn::v8::parse_model_index(two, w);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "");
  EXPECT_EQ(entries[1].name, "hi");
}

// ---- pages ----

El line(std::uint64_t id) {
  El e(3, 136, 1, id);
  return e;
}

TEST(V8Pages, PageHeadersCountsAndRecordWalk) {
  // Sixteen zero bytes make a complete page with no records. The same header declaring 5 records
  // is not complete.
  Bytes empty_ok(16, 0);
  Bytes empty_bad(16, 0);
  cfb_test::put_u32(empty_bad, 0, 5);
  // Ten bytes cannot hold the four header words. The missing words read as 0 and 9 stays in word
  // 1.
  Bytes ten(10, 0);
  cfb_test::put_u32(ten, 0, 0);
  cfb_test::put_u32(ten, 4, 9);
  Bytes w5 = line(1).bytes();
  // Word 1 of the middle record is overwritten with 5. The walk then stops after the first record.
  cfb_test::put_u32(w5, 4, 5);
  File f;
  f.stream("Dgn-Md/#0/Dgn^G/$1", empty_ok)
      .stream("Dgn-Md/#0/Dgn^G/$2", empty_bad)
      .stream("Dgn-Md/#0/Dgn^G/$3", ten)
      .stream("Dgn-Md/#0/Dgn^G/$4", page({line(1).bytes(), w5, line(2).bytes()}))
      .stream("Dgn-Md/#0/Dgn^G/$5", page({line(3).bytes()}, std::nullopt, Bytes(8, 0)))
      .stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}));
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  const auto& pages = r->models[0].graphic_pages;
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_TRUE(pages[0].complete);
  EXPECT_FALSE(pages[1].complete);
  // The page is truncated but still complete, because word 0 declares no records.
  EXPECT_TRUE(pages[2].complete);  // word 0 is 0
  EXPECT_EQ(pages[2].header, (std::array<std::uint32_t, 4>{0, 9, 0, 0}));
  EXPECT_EQ(pages[3].records.size(), 1u);
  EXPECT_FALSE(pages[3].complete);
  EXPECT_EQ(pages[4].records.size(), 1u);
  // The body here is 4 leading bytes, one 136-byte record (68 words) and 8 trailing zero bytes,
  // which gives 148 bytes. The leftover 8 bytes stop the walk at 140, so the page is not complete.
  EXPECT_EQ(pages[4].records[0].offset, 4u);
  EXPECT_EQ(pages[4].records[0].word_count, 68u);
  EXPECT_EQ(pages[4].body_length, 4u + 136 + 8);
  EXPECT_FALSE(pages[4].complete);
  // For $4 the body is 4 + 3 × 136 + 8 = 420 bytes. The walk stops after the first record at 140.
  // Its record warning comes before its count warning.
  EXPECT_EQ(codes(*r), (std::vector<std::string>{
                           "dgn.page_count: Dgn-Md/#0/Dgn^G/$2: header declares 5 records, found 0",
                           "dgn.page_header: Dgn-Md/#0/Dgn^G/$3: page header truncated",
                           "dgn.page_records: Dgn-Md/#0/Dgn^G/$4: record walk stopped at 140 of 420 bytes",
                           "dgn.page_count: Dgn-Md/#0/Dgn^G/$4: header declares 3 records, found 1",
                           "dgn.page_records: Dgn-Md/#0/Dgn^G/$5: record walk stopped at 140 of 148 bytes",
                       }));
}

TEST(V8Pages, NumberedChildrenInOrderWithTheirPathsAsStored) {
  File f;
  // The storage is matched regardless of case, but paths keep their stored spelling.
  f.stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}))
      .stream("Dgn-Md/#0/DGN^g/$10", page({line(10).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$2", page({line(2).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$+02", page({line(22).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$3x", page({line(3).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$", page({line(4).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$-1", page({line(5).bytes()}))
      .stream("Dgn-Md/#0/DGN^g/$4294967296", page({line(6).bytes()}))
      .stream("$1", page({line(7).bytes()}));
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> paths;
  for (const auto& p : r->models[0].graphic_pages) paths.push_back(p.path + "#" + std::to_string(p.number));
  // "$2" and "$+02" both number 2: path-list order (shorter name first in the directory).
  EXPECT_EQ(paths,
            (std::vector<std::string>{"Dgn-Md/#0/DGN^g/$2#2", "Dgn-Md/#0/DGN^g/$+02#2", "Dgn-Md/#0/DGN^g/$10#10"}));
  // 2^32 - 1 is the largest page number accepted.
  EXPECT_EQ(velmox_dgn::v8::page_number("$4294967295"), 4294967295u);
}

TEST(V8Pages, UnreadableStreamIsSkippedWithAWarning) {
  File f;
  f.stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}))
      .stream("Dgn-Md/#0/Dgn^G/$1", page({line(1).bytes()}))
      .stream("Dgn-Md/#0/Dgn^G/$2", page({line(2).bytes()}));
  auto built = f.cfb.build();
  // Point the first page's mini chain outside the mini stream.
  const std::size_t i = built.index_of("$1");
  // Offset 116 of a CFB directory entry holds the stream's starting sector. Setting it to 100000
  // puts the chain out of range.
  cfb_test::put_u32(built.bytes, built.dir_entry_offset(i) + 116, 100000);
  auto r = read(built.bytes);
  ASSERT_TRUE(r) << r.error().display();
  // The bad page is left out and the read goes on. Page 2 is the only one listed.
  ASSERT_EQ(r->models[0].graphic_pages.size(), 1u);
  EXPECT_EQ(r->models[0].graphic_pages[0].number, 2u);
  EXPECT_EQ(codes(*r), (std::vector<std::string>{"dgn.stream_unreadable: Dgn-Md/#0/Dgn^G/$1: invalid data at offset "
                                                 "0: CFB mini sector outside the mini stream"}));
}

TEST(V8Pages, AuxiliaryPages) {
  File f;
  f.stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}))
      .stream("Dgn-Md/#0/Dgn^GA/$1", aux_page({{0x100000007ull, 42, Bytes{1, 2, 3}}, {8, 42, Bytes{4}, 0xBEEF}}))
      .stream("Dgn-Md/#0/Dgn^GA/$2", Bytes(16, 0));
  auto r = read(f.bytes());
  ASSERT_TRUE(r) << r.error().display();
  const auto& aux = r->models[0].graphic_aux_pages;
  ASSERT_EQ(aux.size(), 2u);
  ASSERT_EQ(aux[0].records.size(), 1u);
  EXPECT_EQ(aux[0].records[0].record_type, 0x100000007ull);
  EXPECT_EQ(aux[0].records[0].group_key, 42u);
  EXPECT_EQ(aux[0].records[0].payload, (Bytes{1, 2, 3}));
  EXPECT_FALSE(aux[0].complete);
  EXPECT_TRUE(aux[1].complete);
  // `clone` must carry the payload bytes as well.
  const auto copy = aux[0].clone();
  EXPECT_EQ(copy.records[0].payload, aux[0].records[0].payload);
  EXPECT_EQ(codes(*r),
            (std::vector<std::string>{"dgn.aux_records: Dgn-Md/#0/Dgn^GA/$1: auxiliary record walk stopped at 31"}));
}

TEST(V8Pages, BudgetsEndTheRead) {
  File f;
  f.stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}))
      .stream("Dgn-Md/#0/Dgn^G/$1", page({line(1).bytes(), line(2).bytes()}))
      .stream("Dgn-Md/#0/Dgn^G/$2", page({line(3).bytes(), line(4).bytes()}));
  const Bytes bytes = f.bytes();
  velmox_core::Limits limits;
  // This read needs exactly four objects: three fails and four succeeds.
  limits.max_objects = 3;
  auto r = read(bytes, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: more than 3 objects");
  limits.max_objects = 4;
  EXPECT_TRUE(read(bytes, limits));

  // Find the budget the whole read needs, then take one byte less and much less.
  ReadBudget full;
  // A read with default limits records in `full.bytes` everything it inflated.
  ASSERT_TRUE(velmox_dgn::v8::read_with(bytes, full, velmox_core::encoding::windows_1252()));
  limits = {};
  limits.max_decompressed_bytes = full.bytes;
  EXPECT_TRUE(read(bytes, limits));
  // One byte less fails on the last page inflated, $2. The message names that page and the bytes
  // left for it.
  limits.max_decompressed_bytes = full.bytes - 1;
  r = read(bytes, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().display(), "limit exceeded: Dgn-Md/#0/Dgn^G/$2: inflated size exceeds 279 bytes");
  // With only 10 bytes the read fails earlier, with a different message.
  limits.max_decompressed_bytes = 10;
  r = read(bytes, limits);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("bytes exceeds the remaining data budget"), std::string::npos)
      << r.error().display();
}

// Pages of some 150 KB, among them one inflating to 1.6 MB, one cut short
// and one without its header.
Bytes walk_file() {
  File f;
  std::uint64_t s = 7;
  // This is a 64-bit linear congruential generator seeded with 7, taking the top byte each step.
  // The data is the same on every run and barely compresses.
  const auto noise = [&](std::size_t n) {
    Bytes b(n);
    for (auto& c : b) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<std::uint8_t>(s >> 56);
    }
    return b;
  };
  for (int k = 1; k <= 14; ++k) {
    const std::string path = "Dgn-Md/#0/Dgn^G/$" + std::to_string(k);
    Bytes p(16, 0);
    // Word 0 of each page header is k, so pages can be told apart in what the walk reports.
    cfb_test::put_u32(p, 0, static_cast<std::uint32_t>(k));
    Bytes z;
    if (k == 4) {  // long
      Bytes b = noise(100000);
      // 100000 noise bytes plus 3 << 19 = 1572864 zeros inflate to about 1.67 MB.
      b.resize(b.size() + (3 << 19), 0);
      z = deflate(b);
    }
    else if (k == 7) {  // cut short
      z = deflate(noise(150000));
      z.resize(z.size() / 2);
    } else {
      z = deflate(noise(150000 + 1000 * k));
    }
    // Page 9 keeps only 10 bytes, less than a whole header.
    if (k == 9) p.resize(10);  // no whole header
    else p.insert(p.end(), z.begin(), z.end());
    f.stream(path, std::move(p));
  }
  return f.bytes();
}

struct WalkSeen {
  std::vector<std::string> pages;
  std::vector<std::string> warnings;
  std::uint64_t data_bytes = 0;
  std::uint64_t spent_after = 0;
  bool operator==(const WalkSeen&) const = default;
};

WalkSeen walk_pages(const Bytes& bytes) {
  WalkSeen seen;
  auto cf = velmox_dgn::cfb::CompoundFile::parse(bytes, true);
  EXPECT_TRUE(cf);
  if (!cf) return seen;
  velmox_core::ModelBudget model(bytes.size(), 20);
  ReadBudget budget;
  budget.model = &model;
  std::vector<velmox_core::model::Warning> warnings;
  velmox_dgn::v8::Ctx ctx(*cf, budget, warnings);
  // Twice, as a model's graphic pages are walked.
  for (int pass = 0; pass < 2; ++pass) {
    ctx.replaying(pass == 1);
    // Each page is reported as path, word 0, body size and CRC-32 of the body, so the two passes
    // can be compared exactly.
    auto st = ctx.each_page("Dgn-Md/#0/Dgn^G/", true, [&](velmox_dgn::v8::PageBody&& page) -> velmox_core::Status {
      std::string line = page.stream.path + " " + std::to_string(page.header[0]) + " " +
                         std::to_string(page.body.size()) + " " +
                         std::to_string(crc32(0, page.body.data(), static_cast<uInt>(page.body.size())));
      seen.pages.push_back(std::move(line));
      // Dropping each page gives back its charge to the model budget. `spent_after` shows whether
      // every charge was returned.
      ctx.drop(page);
      return {};
    });
    EXPECT_TRUE(st) << st.error().display();
  }
  for (const auto& w : warnings) seen.warnings.push_back(w.code + ": " + w.message);
  seen.data_bytes = budget.bytes;
  seen.spent_after = model.spent();
  return seen;
}

// A walk and its replay read the same pages; the replay warns and counts
// nothing again, and every page's charge is given back.
TEST(V8Pages, AWalkAndItsReplayReadTheSamePages) {
  const WalkSeen seen = walk_pages(walk_file());
  // All 14 pages are delivered on each pass, including the cut-short and headerless ones. That
  // gives 28 in all, and the second half matches the first.
  ASSERT_EQ(seen.pages.size(), 28u);
  EXPECT_TRUE(std::equal(seen.pages.begin(), seen.pages.begin() + 14, seen.pages.begin() + 14));
  // Each warning appears once, from the first pass only.
  EXPECT_EQ(seen.warnings, (std::vector<std::string>{"dgn.zlib: Dgn-Md/#0/Dgn^G/$7: zlib stream is truncated",
                                                     "dgn.page_header: Dgn-Md/#0/Dgn^G/$9: page header truncated"}));
  EXPECT_EQ(seen.spent_after, 0u);
}

TEST(V8Pages, InflationProblemsAreWarnings) {
  auto cf = velmox_dgn::cfb::CompoundFile::parse(File().bytes(), true);
  ASSERT_TRUE(cf);
  ReadBudget budget;
  std::vector<velmox_core::model::Warning> warnings;
  velmox_dgn::v8::Ctx ctx(*cf, budget, warnings);
  const Bytes stream(10, 0);
  // Ten zero bytes do not form a whole zlib stream. The result is an empty buffer and a warning,
  // not an error.
  auto r = ctx.inflate("S", stream, 16);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "dgn.zlib");
  EXPECT_EQ(warnings[0].message, "S: zlib stream is truncated");

  // With the data budget already used up, even five bytes fail. The error is a limit error.
  budget.bytes = budget.limits.max_decompressed_bytes;
  const Bytes z = deflate(Bytes(5, 1));
  r = ctx.inflate("T", z, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: T: inflated size exceeds 0 bytes");
}

}  // namespace
