/*
 * Tests for the DXF reader, driven through `velmox_dxf::reader::read` on hand-built ASCII and
 * binary inputs. The small helpers build headers and sections from code/value pairs and read them.
 * The tests then check the document, warnings or error the reader returns, covering input limits,
 * code-page choice, header variables, tables, extended data, blocks, layouts, model assembly,
 * unknown entity types and truncated input. The last group builds multi-megabyte drawings and
 * reads them through a callback that reports given-back offsets. The test overwrites the bytes
 * below each offset to show the read never looks back at them.
 */
#include "dxf/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dxf_fixtures.h"

namespace {

using velmox_core::ReadOptions;
using velmox_core::error::ErrorKind;
namespace model = velmox_core::model;
using dxf_test::ascii;
using dxf_test::bytes;

// Wraps `read` for text fixtures: `bytes` turns the string into the byte input the reader takes,
// and default `ReadOptions` apply when none are given.
velmox_core::Result<model::Document> read_text(const std::string& text, const ReadOptions& options = {}) {
  return velmox_dxf::reader::read(bytes(text), options);
}

// Lets a test keep going after a failed read. The message after `EXPECT_TRUE` is only streamed
// when the check fails, so `doc.error()` is touched only when there is an error. An empty
// `Document` is returned in that case so later asserts run without dereferencing a failed result.
model::Document read_ok(const std::string& text, const ReadOptions& options = {}) {
  auto doc = read_text(text, options);
  EXPECT_TRUE(doc.has_value()) << doc.error().display();
  return doc ? std::move(*doc) : model::Document{};
}

// Builds a HEADER section. An empty `version` or `codepage` leaves out `$ACADVER` or
// `$DWGCODEPAGE` entirely, so tests can read files that name neither. This differs from naming one
// with an empty value.
std::string header(std::string_view version, std::string_view codepage) {
  std::string h = ascii({{0, "SECTION"}, {2, "HEADER"}});
  if (!version.empty()) h += ascii({{9, "$ACADVER"}, {1, version}});
  if (!codepage.empty()) h += ascii({{9, "$DWGCODEPAGE"}, {3, codepage}});
  return h + ascii({{0, "ENDSEC"}});
}

// Wraps `records` in an ENTITIES section and ends the file with EOF, so most tests need only give
// their entity records.
std::string entities_section(const std::string& records) {
  return ascii({{0, "SECTION"}, {2, "ENTITIES"}}) + records + ascii({{0, "ENDSEC"}, {0, "EOF"}});
}

// A flat LINE on layer "0" from (0,0) to (1,1), with no z groups. Several tests count it as one
// entity or as a record that keeps the model 2D.
const std::string kLine = ascii({{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});

// Flattens warnings to "code: message" strings so whole warning lists compare in one `EXPECT_EQ`,
// order included.
std::vector<std::string> codes_of(const model::Document& doc) {
  std::vector<std::string> out;
  for (const auto& w : doc.warnings) out.push_back(w.code + ": " + w.message);
  return out;
}

TEST(Read, InputLimitAtTheEdge) {
  const std::string text = entities_section(kLine);
  ReadOptions at;
  // A limit equal to the input size is allowed. Only one byte less must fail, so the limit is an
  // inclusive maximum.
  at.limits.max_input_bytes = text.size();
  EXPECT_TRUE(read_text(text, at).has_value());
  ReadOptions below;
  below.limits.max_input_bytes = text.size() - 1;
  auto r = read_text(text, below);
  ASSERT_FALSE(r.has_value());
  // The message names both the actual size and the limit. For this text it reads "input of N bytes
  // exceeds the limit of N-1".
  EXPECT_EQ(r.error().display(), "limit exceeded: input of " + std::to_string(text.size()) +
                                     " bytes exceeds the limit of " + std::to_string(text.size() - 1));
}

// A file with no SECTION is refused even when it ends cleanly with EOF. Bytes after an EOF pair
// are still parsed as groups, so junk there is an error.
TEST(Read, RefusesWhatIsNotDxfOrHasNoSection) {
  struct Row {
    std::string name;
    std::string text;
    std::string display;
  };
  // In the third row, "0\nEOF\n" is 6 bytes, so the non-integer code line "junk" starts at offset
  // 6, the offset the message reports.
  const Row rows[] = {
      {"not dxf", "hello", "unrecognized file format"},
      {"only EOF", ascii({{0, "EOF"}}), "unrecognized file format"},
      {"EOF then junk", ascii({{0, "EOF"}}) + "junk\nx\n", "invalid data at offset 6: group code is not an integer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = read_text(row.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), row.display);
  }
}

// Input that stops after at least one complete section is kept with a warning rather than failing.
TEST(Read, TruncationAfterASectionKeepsWhatWasRead) {
  // The text ends with the code line "8\n" and no value line, so the LINE record is incomplete.
  // The reader still keeps that LINE as one entity.
  const std::string text = header("AC1015", "") + ascii({{0, "SECTION"}, {2, "ENTITIES"}}) + kLine + "8\n";
  const auto doc = read_ok(text);
  ASSERT_EQ(doc.models.size(), 1u);
  EXPECT_EQ(doc.models[0].entities.size(), 1u);
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].code, "dxf.truncated");
  EXPECT_EQ(doc.warnings[0].message, "input ended early: unexpected end of data at offset " +
                                         std::to_string(text.size()) + ": needed 1 more bytes");
  // The warning offset is the end of the input: the reader needed one more byte there to read the
  // missing value line.
  EXPECT_EQ(doc.warnings[0].offset, text.size());

  // A string over the limit is never a truncation.
  ReadOptions small;
  // "LONGNAME" is 8 bytes, above this 6-byte limit. The read fails with `LimitExceeded`, unlike
  // the cut-short input above, which becomes a warning.
  small.limits.max_string_bytes = 6;
  auto r = read_text(header("AC1015", "") + entities_section(ascii({{0, "LINE"}, {8, "LONGNAME"}})), small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::LimitExceeded);
}

// Each row gives `$ACADVER`, `$DWGCODEPAGE`, an optional fallback code page and the raw bytes of a
// layer name. It expects the decoded layer name and the code-page warnings. The two-byte and
// one-byte inputs are expected to decode to the same character only when UTF-8 or ANSI_1251 is
// chosen, so `layer` shows which decoding won.
TEST(Read, ChoosesTheCodePage) {
  struct Row {
    std::string name;
    std::string version;
    std::string codepage;
    std::optional<std::string> fallback;
    std::string value;  // bytes of a layer name
    std::string layer;  // as read
    std::vector<std::string> warnings;
  };
  // Rows cover these cases. A version of AC1021 or later, in any letter case, means UTF-8 and
  // ignores the named code page. An unknown name warns and, with no usable fallback, falls back to
  // the same result as no version at all. A fallback applies only when the file names no code
  // page. Each unsupported name gets its own warning.
  const Row rows[] = {
      {"AC1024 is UTF-8 whatever the code page", "AC1024", "ANSI_1251", std::nullopt, "\xD0\x96", "\u0416", {}},
      {"lower-case ac1021 is UTF-8", "ac1021", "", std::nullopt, "\xD0\x96", "\u0416", {}},
      {"AC1018 with ANSI_1251", "AC1018", "ANSI_1251", std::nullopt, "\xC6", "\u0416", {}},
      {"unknown code page", "AC1018", "XYZ", std::nullopt, "\xC6", "\u00C6",
       {"dxf.codepage: unsupported $DWGCODEPAGE `XYZ`"}},
      {"unknown code page and fallback", "AC1018", "XYZ", "ABC", "\xC6", "\u00C6",
       {"dxf.codepage: unsupported $DWGCODEPAGE `XYZ`", "dxf.codepage: unsupported fallback code page `ABC`"}},
      {"fallback used when none is named", "AC1018", "", "ANSI_1251", "\xC6", "\u0416", {}},
      {"no version: windows-1252", "", "", std::nullopt, "\xC6", "\u00C6", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOptions options;
    // `fallback_codepage` is optional. The rows with `std::nullopt` check the reader's choice with
    // no caller fallback at all.
    options.fallback_codepage = row.fallback;
    const auto doc = read_ok(header(row.version, row.codepage) + entities_section(ascii({{0, "POINT"}, {8, row.value}})), options);
    ASSERT_EQ(doc.models.size(), 1u);
    ASSERT_EQ(doc.models[0].entities.size(), 1u);
    EXPECT_EQ(doc.models[0].entities[0].layer, row.layer);
    EXPECT_EQ(codes_of(doc), row.warnings);
    EXPECT_EQ(doc.source.version, row.version);
    // `source.codepage` records the name exactly as written in the file, even when unsupported,
    // and is empty only when `$DWGCODEPAGE` was absent.
    EXPECT_EQ(doc.source.codepage, row.codepage.empty() ? std::nullopt : std::optional(row.codepage));
  }
}

// The version and code page are taken only from a first section that is HEADER. A HEADER after a
// CLASSES section leaves both unset, and the layer byte is decoded the same way as in the
// no-version row above.
TEST(Read, PrescanSeesOnlyTheFirstSection) {
  const std::string late = ascii({{0, "SECTION"}, {2, "CLASSES"}, {0, "ENDSEC"}}) + header("AC1018", "ANSI_1251");
  const auto doc = read_ok(late + entities_section(ascii({{0, "POINT"}, {8, "\xC6"}})));
  EXPECT_EQ(doc.source.version, "");
  EXPECT_EQ(doc.source.codepage, std::nullopt);
  EXPECT_EQ(doc.models[0].entities[0].layer, "\u00C6");
  EXPECT_EQ(doc.models.size(), 1u);
}

TEST(Read, SourceInfoAndStrayGroups) {
  // Built as binary DXF with three groups before the first SECTION. The 999 comment becomes
  // `source.application`; the other two are counted as stray groups.
  const auto in = dxf_test::Binary()
                      .str(999, "made by hand")
                      .str(5, "1F")
                      .str(8, "stray")
                      .str(0, "SECTION")
                      .str(2, "HEADER")
                      .str(9, "$ACADVER")
                      .str(1, "AC1015")
                      .str(0, "ENDSEC")
                      .str(0, "EOF")
                      .bytes();
  auto doc = velmox_dxf::reader::read(in, {});
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->source.format, model::Format::Dxf);
  EXPECT_EQ(doc->source.version, "AC1015");
  EXPECT_EQ(doc->source.application, "made by hand");
  // Only the 5 and 8 groups count as stray. The 999 comment is not in the count of 2.
  EXPECT_EQ(codes_of(*doc), std::vector<std::string>{"dxf.stray_groups: 2 group(s) outside any record were ignored"});
}

// The first ENTITIES section ends with EOF, so the second section and its two extra LINEs must
// never be read.
TEST(Read, RecordsAfterEofAreNeverRead) {
  const auto doc = read_ok(entities_section(kLine) + entities_section(kLine + kLine));
  ASSERT_EQ(doc.models.size(), 1u);
  EXPECT_EQ(doc.models[0].entities.size(), 1u);
}

// With `max_objects` at 3, each row checks whether a fourth entity-level record is refused. This
// holds whether the fourth is an entity in a block or a SEQEND with no owner.
TEST(Read, ObjectLimitCountsEveryEntityRecord) {
  struct Row {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::string three = kLine + kLine + kLine;
  // A BLOCKS section holding one LINE. With three more LINEs in ENTITIES that makes four, so block
  // contents count against the same entity limit.
  const std::string block = ascii({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B"}}) + kLine +
                            ascii({{0, "ENDBLK"}, {0, "ENDSEC"}});
  const Row rows[] = {
      {"three entities", entities_section(three), true},
      {"a fourth entity", entities_section(three + kLine), false},
      {"a fourth inside a block", block + entities_section(three), false},
      {"a lone SEQEND", entities_section(three + ascii({{0, "SEQEND"}})), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadOptions options;
    // The message quotes this limit, "more than 3 entities", so the count is of entities beyond
    // the limit and not of bytes or groups.
    options.limits.max_objects = 3;
    auto r = read_text(row.text, options);
    ASSERT_EQ(r.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(r.error().display(), "limit exceeded: more than 3 entities");
    }
  }
}

TEST(Read, SubRecordLimit) {
  // With `max_vertices` at 2, a POLYLINE with 2 VERTEX records reads and one with 3 fails. The
  // limit is inclusive and counts sub-records of a single entity.
  for (const auto& [vertices, ok] : {std::pair{2, true}, std::pair{3, false}}) {
    SCOPED_TRACE(vertices);
    std::string poly = ascii({{0, "POLYLINE"}, {66, "1"}});
    for (int i = 0; i < vertices; ++i) poly += ascii({{0, "VERTEX"}, {10, "1"}, {20, "2"}});
    poly += ascii({{0, "SEQEND"}});
    ReadOptions options;
    options.limits.max_vertices = 2;
    auto r = read_text(entities_section(poly), options);
    ASSERT_EQ(r.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(r.error().display(), "limit exceeded: too many sub-records in one entity");
    }
  }
}

TEST(Read, GroupLimitFailsTheRead) {
  ReadOptions options;
  // The input built below is about 16 KB: 28 bytes of prefix, 4097 groups of "8\nA\n" at 4 bytes
  // each, then ENDSEC and EOF. That puts it above the 8160-byte threshold.
  options.limits.max_vertices = 0;  // 4096 groups per record for inputs of 8160 bytes and more
  std::string fat = ascii({{0, "LINE"}});
  // 4097 layer groups, one more than the 4096 allowed per record. Repeated codes are counted
  // rather than merged.
  for (int i = 0; i < 4097; ++i) fat += ascii({{8, "A"}});
  auto r = read_text(entities_section(fat), options);
  ASSERT_FALSE(r.has_value());
  // Offset 28 is the length of "0\nSECTION\n2\nENTITIES\n" (21) plus "0\nLINE\n" (7), the point
  // just after the LINE's code-0 pair.
  EXPECT_EQ(r.error().display(), "limit exceeded: record `LINE` at offset 28 has more than 4096 groups");
}

// Each row is a header fragment and the unit plus metres-per-unit the reader should derive from
// `$INSUNITS`. The integer code maps to a unit. Zero, out-of-range and negative codes give
// `Unitless` with no scale. The variable name matches in any case, a later valid value replaces an
// earlier one, and an unreadable value keeps the earlier one.
TEST(Header, VariablesAndUnits) {
  struct Row {
    std::string name;
    std::string groups;
    model::LengthUnit unit;
    std::optional<double> meters;
  };
  const Row rows[] = {
      {"millimetres", ascii({{9, "$INSUNITS"}, {70, "4"}}), model::LengthUnit::Millimeter, 0.001},
      {"US survey yard", ascii({{9, "$INSUNITS"}, {70, "23"}}), model::LengthUnit::Custom, 0.9144018288036576},
      {"US survey foot", ascii({{9, "$INSUNITS"}, {70, "21"}}), model::LengthUnit::UsSurveyFoot, 0.3048006096012192},
      {"parsec", ascii({{9, "$INSUNITS"}, {70, "20"}}), model::LengthUnit::Parsec, 3.0856775814914e16},
      {"zero", ascii({{9, "$INSUNITS"}, {70, "0"}}), model::LengthUnit::Unitless, std::nullopt},
      {"25", ascii({{9, "$INSUNITS"}, {70, "25"}}), model::LengthUnit::Unitless, std::nullopt},
      {"-1", ascii({{9, "$INSUNITS"}, {70, "-1"}}), model::LengthUnit::Unitless, std::nullopt},
      {"lower-case name", ascii({{9, "$insunits"}, {70, "6"}}), model::LengthUnit::Meter, 1.0},
      {"not an integer", ascii({{9, "$INSUNITS"}, {70, "4"}, {9, "$INSUNITS"}, {70, "abc"}}),
       model::LengthUnit::Millimeter, 0.001},
      {"later one wins", ascii({{9, "$INSUNITS"}, {70, "4"}, {9, "$INSUNITS"}, {70, "1"}}), model::LengthUnit::Inch, 0.0254},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is placed in a HEADER-only file, so the units come from the header alone.
    const auto doc = read_ok(ascii({{0, "SECTION"}, {2, "HEADER"}}) + row.groups + ascii({{0, "ENDSEC"}, {0, "EOF"}}));
    EXPECT_EQ(doc.units.unit, row.unit);
    EXPECT_EQ(doc.units.meters_per_unit, row.meters);
  }

  // Checks that header variables also land in `props` under "dxf." plus their name. A multi-group
  // value such as `$EXTMIN` becomes a list of reals. An unreadable `$INSUNITS` is stored as text
  // and leaves the unit `Unitless`.
  const auto doc = read_ok(ascii({{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {9, "$EXTMIN"},
                                  {10, "1"}, {20, "2"}, {30, "3"}, {9, "$INSUNITS"}, {70, "abc"}, {9, "$EMPTY"},
                                  {9, "$X"}, {70, "1"}, {9, "$X"}, {70, "2"}, {0, "ENDSEC"}, {0, "EOF"}}));
  EXPECT_EQ(doc.units.unit, model::LengthUnit::Unitless);
  using V = model::Value;
  EXPECT_EQ(*doc.props.find("dxf.$ACADVER"), V::text("AC1015"));
  EXPECT_EQ(*doc.props.find("dxf.$EXTMIN"), V::list({V::real(1), V::real(2), V::real(3)}));
  EXPECT_EQ(*doc.props.find("dxf.$INSUNITS"), V::text("abc"));
  // `$EMPTY` has no value group before the next 9 group, so it gets no property.
  EXPECT_EQ(doc.props.find("dxf.$EMPTY"), nullptr);
  EXPECT_EQ(*doc.props.find("dxf.$X"), V::integer(2));
  // Exactly four properties: `$ACADVER`, `$EXTMIN`, `$INSUNITS` and `$X`. The repeated `$X` keeps
  // only its last value, 2.
  EXPECT_EQ(doc.props.size(), 4u);
}

// Each row adds groups to a single LAYER table entry named L1 and lists the layer fields expected
// from them. Missing groups fall back to colour 7, default width, visible, unfrozen, unlocked and
// plottable. A negative colour means the layer is off, with its absolute value as the colour.
// Colours 0 and 300 fall back to 7. A 420 true colour overrides 62; for example 16711680 is
// 0xFF0000, giving rgb(255, 0, 0).
TEST(Tables, Layers) {
  struct Row {
    std::string name;
    std::string groups;
    model::Color color;
    model::Lineweight lineweight;
    bool visible, frozen, locked, plottable;
    std::optional<std::string> linetype;
  };
  using C = model::Color;
  using L = model::Lineweight;
  // Flags 70 = 5 is 1 + 4, expected to set both frozen and locked. Lineweight 25 is read as
  // hundredths of a millimetre (0.25 mm), and -1 and -2 select by-layer and by-block. A BYLAYER
  // linetype, in any case, means no linetype, while BYBLOCK is normalised to "ByBlock". A name
  // with a leading space is kept as written.
  const Row rows[] = {
      {"defaults", "", C::aci(7), L::default_width(), true, false, false, true, std::nullopt},
      {"negative colour: off", ascii({{62, "-5"}}), C::aci(5), L::default_width(), false, false, false, true, std::nullopt},
      {"colour 0", ascii({{62, "0"}}), C::aci(7), L::default_width(), true, false, false, true, std::nullopt},
      {"colour 300", ascii({{62, "300"}}), C::aci(7), L::default_width(), true, false, false, true, std::nullopt},
      {"true colour wins", ascii({{62, "1"}, {420, "16711680"}}), C::rgb(255, 0, 0), L::default_width(), true, false, false, true, std::nullopt},
      {"not plottable", ascii({{290, "0"}}), C::aci(7), L::default_width(), true, false, false, false, std::nullopt},
      {"frozen and locked", ascii({{70, "5"}}), C::aci(7), L::default_width(), true, true, true, true, std::nullopt},
      {"lineweight 25", ascii({{370, "25"}}), C::aci(7), L::millimeters(0.25), true, false, false, true, std::nullopt},
      {"lineweight -1", ascii({{370, "-1"}}), C::aci(7), L::by_layer(), true, false, false, true, std::nullopt},
      {"lineweight -2", ascii({{370, "-2"}}), C::aci(7), L::by_block(), true, false, false, true, std::nullopt},
      {"lineweight unreadable", ascii({{370, "x"}}), C::aci(7), L::by_layer(), true, false, false, true, std::nullopt},
      {"BYLAYER linetype", ascii({{6, "BYLAYER"}}), C::aci(7), L::default_width(), true, false, false, true, std::nullopt},
      {"byblock linetype", ascii({{6, "byblock"}}), C::aci(7), L::default_width(), true, false, false, true, "ByBlock"},
      {"spaced BYLAYER stays", ascii({{6, " BYLAYER"}}), C::aci(7), L::default_width(), true, false, false, true, " BYLAYER"},
      {"Continuous", ascii({{6, "Continuous"}}), C::aci(7), L::default_width(), true, false, false, true, "Continuous"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto doc = read_ok(ascii({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "L1"},
                                    {5, "10"}}) +
                             row.groups + ascii({{0, "ENDTAB"}, {0, "ENDSEC"}, {0, "EOF"}}));
    ASSERT_EQ(doc.layers.size(), 1u);
    const model::Layer& l = doc.layers[0];
    EXPECT_EQ(l.name, "L1");
    // The handle "10" is read as hexadecimal, so the id is 16.
    EXPECT_EQ(l.id, 16u);
    EXPECT_EQ(l.color, row.color);
    EXPECT_EQ(l.lineweight, row.lineweight);
    EXPECT_EQ(l.visible, row.visible);
    EXPECT_EQ(l.frozen, row.frozen);
    EXPECT_EQ(l.locked, row.locked);
    EXPECT_EQ(l.plottable, row.plottable);
    EXPECT_EQ(l.linetype, row.linetype);
    ASSERT_NE(l.props.find("dxf.flags"), nullptr);
  }
}

// One TABLES section without TABLE/ENDTAB wrappers. It checks that a nameless LAYER is still kept
// while a nameless LTYPE is skipped. It also covers how STYLE groups map to fields and properties.
TEST(Tables, LinetypesStylesAndBlockRecords) {
  const auto doc = read_ok(ascii({
      {0, "SECTION"}, {2, "TABLES"},
      {0, "LAYER"},                                   // no name: still a layer
      {0, "LTYPE"}, {2, "DASHED"}, {3, "__ __"}, {40, "0.75"},
      {49, "0.5"}, {49, "-0.25"}, {49, "x"}, {49, "0.0"},
      {1001, "APP"}, {1000, "abc"}, {1070, "5"}, {1010, "1.0"},
      {0, "LTYPE"}, {3, "no name"},                   // skipped
      {0, "STYLE"}, {2, "S"}, {3, ""}, {4, ""}, {41, "abc"}, {50, "15"}, {70, "0"}, {42, "2.5"},
      {0, "STYLE"}, {2, ""}, {3, "arial.ttf"}, {4, "big.shx"}, {71, "2"},
      {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "*Paper_Space"},
      {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "*Paper_Space0"},
      {0, "ENDSEC"}, {0, "EOF"}}));
  // Only the nameless LAYER; the BLOCK_RECORD entries produce no layers.
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_EQ(doc.layers[0].name, "");
  ASSERT_EQ(doc.linetypes.size(), 1u);
  const model::Linetype& lt = doc.linetypes[0];
  EXPECT_EQ(lt.name, "DASHED");
  EXPECT_EQ(lt.description, "__ __");
  // The unreadable 49 value "x" is dropped from the pattern; the other three dash lengths keep
  // their order.
  EXPECT_EQ(lt.pattern, (std::vector<double>{0.5, -0.25, 0.0}));
  using V = model::Value;
  EXPECT_EQ(*lt.props.find("dxf.pattern_length"), V::real(0.75));
  // Extended data after 1001 "APP" becomes a list of [code, value] pairs, each value typed by its
  // code: text for 1000, integer for 1070, real for 1010.
  EXPECT_EQ(*lt.props.find("dxf.xdata.APP"), V::list({V::list({V::integer(1000), V::text("abc")}),
                                                       V::list({V::integer(1070), V::integer(5)}),
                                                       V::list({V::integer(1010), V::real(1.0)})}));
  ASSERT_EQ(doc.text_styles.size(), 2u);
  const model::TextStyle& s = doc.text_styles[0];
  EXPECT_EQ(s.font, std::nullopt);
  EXPECT_EQ(s.width_factor, 1.0);
  // The 50 group is degrees: 15 degrees is 15 * pi / 180 = 0.2617993877991494 radians. The
  // unreadable 41 value leaves `width_factor` at 1.0.
  EXPECT_EQ(s.oblique, 0.2617993877991494);
  // Empty 3 and 4 values count as absent: no font and no bigfont property.
  EXPECT_EQ(s.props.find("dxf.bigfont"), nullptr);
  EXPECT_EQ(*s.props.find("dxf.flags"), V::integer(0));
  EXPECT_EQ(*s.props.find("dxf.last_height"), V::real(2.5));
  const model::TextStyle& s2 = doc.text_styles[1];
  EXPECT_EQ(s2.name, "");
  EXPECT_EQ(s2.font, "arial.ttf");
  EXPECT_EQ(*s2.props.find("dxf.bigfont"), V::text("big.shx"));
  EXPECT_EQ(*s2.props.find("dxf.text_generation_flags"), V::integer(2));
}

// Each 1001 group starts a new application. Its following groups until the next 1001 become the
// list stored under "dxf.xdata." plus the application name.
TEST(ExtendedData, OnePropertyPerApplication) {
  using V = model::Value;
  const auto doc = read_ok(entities_section(ascii({{0, "POINT"}, {1001, "APP"}, {1001, "APP2"}, {1002, "{"}, {1004, "0aff"},
                                           {1040, "2"}, {1071, "7"}, {1002, "}"}, {1001, ""}, {1000, "x"},
                                           {1001, "TWICE"}, {1000, "a"}, {1001, "TWICE"}, {1000, "b"}})));
  const model::PropertyMap& p = doc.models[0].entities[0].props;
  // APP is followed straight away by another 1001, so its list is empty rather than missing.
  EXPECT_EQ(*p.find("dxf.xdata.APP"), V::list({}));
  // The 1002 braces are kept as text pairs. The 1004 value "0aff" is read as hex into two bytes,
  // 0x0A and 0xFF, and 1040 and 1071 become real and integer.
  EXPECT_EQ(*p.find("dxf.xdata.APP2"), V::list({V::list({V::integer(1002), V::text("{")}),
                                                V::list({V::integer(1004), V::bytes({0x0A, 0xFF})}),
                                                V::list({V::integer(1040), V::real(2.0)}),
                                                V::list({V::integer(1071), V::integer(7)}),
                                                V::list({V::integer(1002), V::text("}")})}));
  // An empty application name still gets a property, under the bare "dxf.xdata." key.
  EXPECT_EQ(*p.find("dxf.xdata."), V::list({V::list({V::integer(1000), V::text("x")})}));
  // A name used twice keeps only its last list, so "a" from the first TWICE is gone.
  EXPECT_EQ(*p.find("dxf.xdata.TWICE"), V::list({V::list({V::integer(1000), V::text("b")})}));
}

TEST(Blocks, DefinitionsAndSpaces) {
  // Covers several block forms: two *Model_Space blocks (one empty) and a *Paper_Space0 block. It
  // also has a *Model_Space1 block that stays an ordinary block, an xref BLOCK with no ENDBLK, and
  // a LINE outside any block.
  const auto doc = read_ok(ascii({
      {0, "SECTION"}, {2, "BLOCKS"},
      {0, "BLOCK"}, {5, "20"}, {8, "0"}, {2, "*Model_Space"}, {0, "ENDBLK"},
      {0, "BLOCK"}, {2, "*Model_Space"}, {0, "POINT"}, {0, "ENDBLK"},
      {0, "BLOCK"}, {2, "*Paper_Space0"}, {0, "POINT"}, {0, "ENDBLK"},
      {0, "BLOCK"}, {2, "*Model_Space1"}, {70, "0"}, {1, "ignored.dwg"}, {0, "POINT"}, {0, "ENDBLK"},
      {0, "BLOCK"}, {3, "XREF"}, {70, "4"}, {1, "other.dwg"}, {4, "about"}, {10, "1"}, {20, "2"}, {5, "2A"},
      // no ENDBLK: the next BLOCK starts anyway
      {0, "BLOCK"}, {2, "B"}, {0, "LINE"}, {0, "ENDBLK"},
      {0, "LINE"},  // outside a block: dropped
      {0, "ENDSEC"}, {0, "EOF"}}));
  // Three ordinary blocks remain: *Model_Space1, XREF and B. The space blocks are not kept in
  // `blocks`.
  ASSERT_EQ(doc.blocks.size(), 3u);
  // A name that only starts with *Model_Space is an ordinary block. With flags 0 its 1 group is
  // not taken as an xref path.
  EXPECT_EQ(doc.blocks[0].name, "*Model_Space1");
  EXPECT_FALSE(doc.blocks[0].is_xref);
  EXPECT_EQ(doc.blocks[0].xref_path, std::nullopt);
  EXPECT_EQ(doc.blocks[0].entities.size(), 1u);
  using V = model::Value;
  EXPECT_EQ(*doc.blocks[0].props.find("dxf.block_flags"), V::integer(0));
  // The 8 layer group of the first *Model_Space block gives no "dxf.layer" property on this block.
  EXPECT_EQ(doc.blocks[0].props.find("dxf.layer"), nullptr);
  const model::Block& xref = doc.blocks[1];
  EXPECT_EQ(xref.name, "XREF");
  EXPECT_TRUE(xref.is_xref);
  EXPECT_EQ(xref.xref_path, "other.dwg");
  EXPECT_EQ(xref.description, "about");
  // Handle "2A" read as hexadecimal gives id 42. Flags 70 = 4 marks the block as an xref with path
  // "other.dwg".
  EXPECT_EQ(xref.id, 42u);
  EXPECT_EQ(xref.base_point.x, 1.0);
  EXPECT_EQ(xref.base_point.y, 2.0);
  EXPECT_EQ(doc.blocks[2].name, "B");
  EXPECT_EQ(doc.blocks[2].entities.size(), 1u);
  // Model space and the unclaimed paper space become models.
  ASSERT_EQ(doc.models.size(), 2u);
  EXPECT_EQ(doc.models[0].entities.size(), 1u);
  EXPECT_EQ(doc.models[1].name, "Paper Space");  // no $ACADVER: legacy naming
  EXPECT_EQ(doc.models[1].entities.size(), 1u);
}

// An ENDBLK in ENTITIES stops the entity list there, so the second POINT is not read.
TEST(Blocks, TerminatorInsideEntitiesEndsTheList) {
  const auto doc = read_ok(ascii({{0, "SECTION"}, {2, "ENTITIES"}, {0, "POINT"}, {0, "ENDBLK"}, {0, "POINT"},
                                  {0, "ENDSEC"}, {0, "EOF"}}));
  EXPECT_EQ(doc.models[0].entities.size(), 1u);
}

// VERTEX records attach to the POLYLINE before them even without SEQEND. An INSERT with 66 = 0
// takes no ATTRIB, so that ATTRIB and the SEQEND are read as top-level records that yield no
// entity.
TEST(Blocks, SubRecordsOfPolylinesAndInserts) {
  // A POLYLINE without SEQEND keeps its vertices; the LINE after is its own entity.
  const auto doc = read_ok(entities_section(ascii({{0, "POLYLINE"}, {0, "VERTEX"}, {0, "VERTEX"}, {0, "LINE"},
                                           {0, "INSERT"}, {66, "0"}, {0, "ATTRIB"}, {0, "SEQEND"}})));
  ASSERT_EQ(doc.models[0].entities.size(), 3u);  // POLYLINE, LINE, INSERT; the lone ATTRIB and SEQEND yield nothing
  ReadOptions options;
  options.limits.max_objects = 4;  // ATTRIB and SEQEND read as top-level records count
  // Here 66 = 1 comes after a 1001 group. The ATTRIB and SEQEND are still read as top-level
  // records and, with POLYLINE, LINE and INSERT, push the count past 4.
  auto r = read_text(entities_section(ascii({{0, "POLYLINE"}, {0, "VERTEX"}, {0, "LINE"}, {0, "INSERT"}, {1001, "A"},
                                     {66, "1"}, {0, "ATTRIB"}, {0, "SEQEND"}})),
                     options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "limit exceeded: more than 4 entities");
}

TEST(Objects, LayoutsInTabOrder) {
  // The file has three block records (1F model, 2F and 3F paper), a drawn *Paper_Space0 block and
  // an unclaimed *Paper_Space7 block. It also has POINTs owned by various handles, and five LAYOUT
  // objects with tab orders, owners and AcDbLayout markers.
  const auto doc = read_ok(ascii({
      {0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {0, "ENDSEC"},
      {0, "SECTION"}, {2, "TABLES"},
      {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "*Model_Space"},
      {0, "BLOCK_RECORD"}, {5, "2F"}, {2, "*Paper_Space"},
      {0, "BLOCK_RECORD"}, {5, "3F"}, {2, "*Paper_Space0"},
      {0, "ENDSEC"},
      {0, "SECTION"}, {2, "BLOCKS"},
      {0, "BLOCK"}, {2, "*Paper_Space0"}, {0, "CIRCLE"}, {0, "ENDBLK"},
      {0, "BLOCK"}, {2, "*Paper_Space7"}, {0, "ARC"}, {0, "ENDBLK"},
      {0, "ENDSEC"},
      {0, "SECTION"}, {2, "ENTITIES"},
      {0, "POINT"}, {330, "2F"},                // owned by *Paper_Space
      {0, "POINT"}, {330, "1F"}, {67, "1"},     // owner wins over the flag
      {0, "POINT"}, {330, "99"}, {67, "1"},     // unknown owner: the flag decides
      {0, "POINT"}, {330, "ZZ"},
      {0, "ENDSEC"},
      {0, "SECTION"}, {2, "OBJECTS"},
      {0, "DICTIONARY"}, {5, "C"},
      {0, "LAYOUT"}, {5, "A1"}, {100, "AcDbPlotSettings"}, {1, "plot name"}, {100, "AcDbLayout"}, {1, "Layout2"},
      {71, "2"}, {330, "AA"}, {330, "3F"},
      {0, "LAYOUT"}, {5, "A2"}, {100, "AcDbLayout"}, {1, "MODEL"}, {71, "0"}, {330, "1F"},
      {0, "LAYOUT"}, {5, "A3"}, {100, "AcDbLayout"}, {1, "Layout1"}, {71, "1"}, {330, "2F"},
      {0, "LAYOUT"}, {5, "A4"}, {1, "Same"}, {71, "1"}, {330, "2F"},   // no marker; loses to Layout1
      {0, "LAYOUT"}, {5, "A5"}, {1, "Orphan"}, {71, "1"},
      {0, "ENDSEC"}, {0, "EOF"}}));
  std::vector<std::string> names;
  for (const auto& m : doc.models) names.push_back(m.name + ":" + std::to_string(m.entities.size()));
  // Expected order is model first, then layouts by tab order, with file order breaking ties.
  // Layout1 and Same both have tab order 1 and block record 2F, but the LAYOUT with the AcDbLayout
  // marker takes the entities. The unclaimed *Paper_Space7 block comes last under a name made from
  // its block name.
  EXPECT_EQ(names, (std::vector<std::string>{"Model:2", "Layout1:2", "Same:0", "Orphan:0", "Layout2:1",
                                             "paper_space7:1"}));
  // Model and layout ids come from the LAYOUT handles: "A2" and "A3" read as hexadecimal.
  EXPECT_EQ(doc.models[0].id, 0xA2u);
  EXPECT_EQ(doc.models[0].kind, model::ModelKind::Model);
  EXPECT_EQ(doc.models[1].id, 0xA3u);
  EXPECT_EQ(doc.models[1].kind, model::ModelKind::Layout);
  using V = model::Value;
  EXPECT_EQ(*doc.models[1].props.find("dxf.layout.tab_order"), V::integer(1));
  EXPECT_EQ(*doc.models[1].props.find("dxf.layout.block_record"), V::text("2F"));
  EXPECT_EQ(*doc.models[2].props.find("dxf.layout.block_record"), V::text("2F"));
  EXPECT_EQ(doc.models[3].props.find("dxf.layout.block_record"), nullptr);
  EXPECT_EQ(*doc.models[4].props.find("dxf.layout.block_record"), V::text("3F"));
  // The model made from the unclaimed *Paper_Space7 block has no LAYOUT, so it has no id.
  EXPECT_EQ(doc.models[5].id, std::nullopt);
}

// An ENTITIES-only file has no layouts. The paper-space model is named by version: "Paper Space"
// for AC1009, "Layout1" for AC1015. The model space holds the LINE and the POINT with 67 = 0.
TEST(Assembly, EntitiesOnlyFilesAndPaperSpaceFlag) {
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "R12" : "R2000");
    const auto doc = read_ok(header(legacy ? "AC1009" : "AC1015", "") +
                             entities_section(kLine + ascii({{0, "POINT"}, {67, "1"}, {0, "POINT"}, {67, "0"}})));
    ASSERT_EQ(doc.models.size(), 2u);
    EXPECT_EQ(doc.models[0].name, "Model");
    EXPECT_EQ(doc.models[0].id, std::nullopt);
    EXPECT_EQ(doc.models[0].entities.size(), 2u);
    EXPECT_EQ(doc.models[1].name, legacy ? "Paper Space" : "Layout1");
    EXPECT_EQ(doc.models[1].entities.size(), 1u);
  }
  // The model space exists even when empty.
  const auto empty = read_ok(header("AC1015", "") + ascii({{0, "EOF"}}));
  ASSERT_EQ(empty.models.size(), 1u);
  EXPECT_TRUE(empty.models[0].entities.empty());
}

// Entities keep file order in every model, whichever list they were read
// into: one model-space list is adopted whole, several are joined.
TEST(Assembly, FileOrderAcrossListsAndSpaces) {
  // Builds a POINT at x = `x` directly as text. With `paper` set it adds 67 = 1 so the point goes
  // to paper space.
  auto point = [](int x, bool paper) {
    std::string s = "0\nPOINT\n10\n" + std::to_string(x) + "\n20\n0\n";
    return paper ? s + "67\n1\n" : s;
  };
  auto xs = [](const model::Model& m) {
    std::vector<int> out;
    // Reads back each entity's x. The entity is accessed as a `Point`, so every entity in `m` must
    // be a POINT.
    for (const model::Entity& e : m.entities) out.push_back(static_cast<int>(e.kind.get<model::Point>().position.x));
    return out;
  };
  // Enough entities that the list is sized from the first ones; every third on paper.
  std::string many;
  std::vector<int> model_xs, paper_xs;
  // 3000 points in file order, with x = i. Every i divisible by 3 goes to paper space, so the
  // model gets 1, 2, 4, 5, … and paper gets 0, 3, 6, ….
  for (int i = 0; i < 3000; ++i) {
    many += point(i, i % 3 == 0);
    (i % 3 == 0 ? paper_xs : model_xs).push_back(i);
  }
  const auto one = read_ok(entities_section(many));
  ASSERT_EQ(one.models.size(), 2u);
  EXPECT_EQ(xs(one.models[0]), model_xs);
  EXPECT_EQ(xs(one.models[1]), paper_xs);

  // A *Model_Space block and two ENTITIES sections: model space joins all three in file order.
  const std::string blocks = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\n*Model_Space\n" + point(-2, false) + point(-1, false) +
                             "0\nENDBLK\n0\nENDSEC\n";
  const std::string second = "0\nSECTION\n2\nENTITIES\n" + point(5000, true) + point(5001, false) + "0\nENDSEC\n";
  const auto joined = read_ok(blocks + "0\nSECTION\n2\nENTITIES\n" + many + "0\nENDSEC\n" + second + "0\nEOF\n");
  ASSERT_EQ(joined.models.size(), 2u);
  std::vector<int> want = {-2, -1};
  want.insert(want.end(), model_xs.begin(), model_xs.end());
  want.push_back(5001);
  // Model space must be the block's -2 and -1, then the 2000 model points of the first section,
  // then 5001 from the second section.
  EXPECT_EQ(xs(joined.models[0]), want);
  paper_xs.push_back(5000);
  EXPECT_EQ(xs(joined.models[1]), paper_xs);
}

// `is_3d` depends only on model-space geometry. A CIRCLE with a 30 value stays 2D, and so does a
// -0.0 z. A 3DFACE with a 32 value of 1 is 2D when alone but 3D once a 12 group is also present. A
// lifted point counts only outside paper space.
TEST(Assembly, ModelIs3dByPointsLinesAndFaces) {
  struct Row {
    std::string name;
    std::string records;
    bool is_3d;
  };
  const Row rows[] = {
      {"flat line and lifted circle", kLine + ascii({{0, "CIRCLE"}, {10, "0"}, {20, "0"}, {30, "5"}}), false},
      {"point above the plane", ascii({{0, "POINT"}, {10, "0"}, {20, "0"}, {30, "0.001"}}), true},
      {"negative zero", ascii({{0, "POINT"}, {10, "0"}, {20, "0"}, {30, "-0.0"}}), false},
      {"3dface corner", ascii({{0, "3DFACE"}, {10, "0"}, {20, "0"}, {32, "1"}}), false},
      {"3dface lifted", ascii({{0, "3DFACE"}, {10, "0"}, {20, "0"}, {12, "0"}, {32, "1"}}), true},
      // Only what lies in model space counts.
      {"lifted point in paper space", ascii({{0, "POINT"}, {67, "1"}, {10, "0"}, {20, "0"}, {30, "2"}}) + kLine, false},
      {"lifted points in both spaces",
       ascii({{0, "POINT"}, {67, "1"}, {10, "0"}, {20, "0"}, {30, "2"}}) + kLine + ascii({{0, "POINT"}, {10, "0"}, {20, "0"}, {30, "3"}}), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is read on its own, and only the first model, the model space, is checked.
    EXPECT_EQ(read_ok(entities_section(row.records)).models[0].is_3d, row.is_3d);
  }
}

// Unknown entity types are kept as `Unknown` entities whose raw groups go to "dxf.codes". One
// warning is given per type, carrying the count of all its occurrences and the offset and handle
// of its first.
TEST(UnknownTypes, OneWarningPerTypeWithTheCount) {
  // Five records: WIPEOUT three times, ACAD_PROXY_ENTITY once and one LINE. Two warnings are
  // expected, in order of first appearance.
  const auto doc = read_ok(entities_section(ascii({{0, "WIPEOUT"}, {5, "2B"}, {10, "1"}, {0, "WIPEOUT"}, {0, "LINE"},
                                           {0, "ACAD_PROXY_ENTITY"}, {0, "WIPEOUT"}})));
  const auto& es = doc.models[0].entities;
  ASSERT_EQ(es.size(), 5u);
  using V = model::Value;
  const auto* unknown = es[0].kind.get_if<model::Unknown>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->type_name, "dxf.WIPEOUT");
  EXPECT_EQ(*es[0].props.find("dxf.codes"),
            V::list({V::list({V::integer(5), V::text("2B")}), V::list({V::integer(10), V::real(1.0)})}));
  EXPECT_EQ(*es[1].props.find("dxf.codes"), V::list({}));
  ASSERT_EQ(doc.warnings.size(), 2u);
  EXPECT_EQ(doc.warnings[0].code, "dxf.unknown_entity");
  EXPECT_EQ(doc.warnings[0].message, "entity type WIPEOUT is not modelled (3 occurrence(s)); kept as dxf.WIPEOUT");
  EXPECT_EQ(doc.warnings[0].offset, 31u);  // just after its code-0 pair, read ahead
  // 0x2B is the first WIPEOUT's 5 handle "2B" read as hexadecimal. Offset 31 is the 21-byte
  // section start plus "0\nWIPEOUT\n" (10 bytes).
  EXPECT_EQ(doc.warnings[0].object, 0x2Bu);
  EXPECT_EQ(doc.warnings[1].message,
            "entity type ACAD_PROXY_ENTITY is not modelled (1 occurrence(s)); kept as dxf.ACAD_PROXY_ENTITY");
}

}  // namespace

namespace {

// Every prefix of a file either reads (a cut after the first section gives
// "dxf.truncated") or fails with end of data, invalid data or unknown format.
void read_every_prefix(const std::vector<std::uint8_t>& whole) {
  // Counts the prefixes that read successfully. It is compared to half the input length at the
  // end.
  std::size_t documents = 0;
  // n runs from 0 up to and including the full size, so the empty input and the whole file are
  // both tried.
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const std::span<const std::uint8_t> prefix(whole.data(), n);
    auto r = velmox_dxf::reader::read(prefix, {});
    if (r) {
      ++documents;
      // Any prefix that reads must produce at least one model, matching the empty-file case above
      // where model space always exists.
      ASSERT_FALSE(r->models.empty()) << n;
      continue;
    }
    const ErrorKind k = r.error().kind();
    // Any other error kind, such as a limit being exceeded, fails the test and prints the prefix
    // length and message.
    ASSERT_TRUE(k == ErrorKind::UnexpectedEof || k == ErrorKind::InvalidData || k == ErrorKind::UnknownFormat)
        << n << ": " << r.error().display();
  }
  // More than half of all prefixes must read. A file cut anywhere after its first complete section
  // gives a document with a truncation warning rather than an error.
  EXPECT_GT(documents, whole.size() / 2);
}

// The same contents in ASCII and in binary (`Binary(true)`). The binary form includes a code-310
// group of raw bytes, so cuts fall inside typed numeric and binary values as well as text.
TEST(Read, EveryPrefixOfAsciiAndBinaryReadsOrFailsCleanly) {
  read_every_prefix(bytes(header("AC1015", "ANSI_1252") +
                          entities_section(kLine + ascii({{0, "POLYLINE"}, {66, "1"}, {0, "VERTEX"}, {10, "1"}, {0, "SEQEND"},
                                                  {0, "CIRCLE"}, {10, "1"}, {40, "2"}, {1001, "APP"}, {1000, "x"}}))));
  // Typed groups: `f64` for coordinates and radius, a 16-bit integer for colour 62, and code 310
  // followed by three raw bytes written with `raw`.
  read_every_prefix(dxf_test::Binary(true)
                        .str(0, "SECTION").str(2, "HEADER").str(9, "$ACADVER").str(1, "AC1015").str(0, "ENDSEC")
                        .str(0, "SECTION").str(2, "ENTITIES").str(0, "LINE").f64(10, 1.0).f64(20, 2.0)
                        .integer<std::int16_t>(62, 3).str(0, "CIRCLE").f64(40, 2.5).code(310).raw({2, 1, 2})
                        .str(0, "ENDSEC").str(0, "EOF")
                        .bytes());
}

}  // namespace

// ---- reading owned input that is given back as the read moves on ----

// A drawing of about `mb` megabytes: a header, a layer, a block, then many
// entities of several kinds (with sub-records) and a layout.
std::string large_drawing(std::size_t mb) {
  // The HEADER names AC1015 and ANSI_1252, so the text is decoded with that code page and not
  // UTF-8.
  std::string t = header("AC1015", "ANSI_1252");
  t += ascii({{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "Walls"}, {62, "3"},
              {0, "ENDTAB"}, {0, "ENDSEC"}});
  t += ascii({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "Door"}, {10, "0"}, {20, "0"}}) + kLine +
       ascii({{0, "ATTDEF"}, {2, "TAG"}, {1, "x"}, {10, "0"}, {20, "0"}, {40, "1"}, {0, "ENDBLK"}, {0, "ENDSEC"}});
  t += ascii({{0, "SECTION"}, {2, "ENTITIES"}});
  // `mb << 20` is mb times 1048576. The loop adds one group of six entities at a time until the
  // text reaches that size, so the result may go slightly past it.
  for (std::size_t i = 0; t.size() < mb << 20; ++i) {
    const std::string n = std::to_string(i);
    // The handle value 0x100 + i is written in decimal digits, so each LINE gets a different
    // handle string.
    const std::string h = std::to_string(0x100 + i);
    t += ascii({{0, "LINE"}, {5, h}, {8, "Walls"}, {10, n}, {20, "2.5"}, {11, "1e3"}, {21, n}});
    t += ascii({{0, "TEXT"}, {8, "0"}, {10, n}, {20, "1"}, {40, "2.5"}, {1, "Label " + n}});
    t += ascii({{0, "LWPOLYLINE"}, {8, "Walls"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, n}, {10, "1"}, {20, "2"},
                {42, "0.5"}, {10, n}, {20, "0"}});
    t += ascii({{0, "POLYLINE"}, {66, "1"}, {70, "0"}, {0, "VERTEX"}, {10, n}, {20, "0"}, {0, "VERTEX"}, {10, "1"},
                {20, n}, {0, "SEQEND"}});
    // An INSERT with 66 = 1, one ATTRIB and a SEQEND, referring to the "Door" block defined above.
    t += ascii({{0, "INSERT"}, {66, "1"}, {2, "Door"}, {10, n}, {20, "0"}, {0, "ATTRIB"}, {2, "TAG"}, {1, "v" + n},
                {10, "0"}, {20, "0"}, {0, "SEQEND"}});
    t += ascii({{0, "MTEXT"}, {10, "0"}, {20, n}, {40, "1"}, {1, "\\Pline " + n}, {1001, "APP"}, {1000, n}});
  }
  // One LAYOUT with no handle or owner. This, with the paper-space entity tests, shows a layout
  // with tab order 1 being added.
  t += ascii({{0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "LAYOUT"}, {1, "Layout1"}, {71, "1"}, {0, "ENDSEC"},
              {0, "EOF"}});
  return t;
}

// The same text as binary DXF.
dxf_test::Bytes to_binary(const std::string& text) {
  // Walks the text two lines at a time: a code line, then a value line. The text must be pairs of
  // "code\nvalue\n" as `ascii` and `large_drawing` build it; a missing newline would make the
  // `find` calls return npos.
  dxf_test::Binary b;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t code_end = text.find('\n', at);
    const std::size_t value_end = text.find('\n', code_end + 1);
    const int code = std::stoi(text.substr(at, code_end - at));
    const std::string value = text.substr(code_end + 1, value_end - code_end - 1);
    // The value type is chosen by code range. 10–59 and 1010–1059 are written as doubles, 60–79
    // and 270–289 as 16-bit integers, and 90–99 as 32-bit integers. Everything else, including 0,
    // 1, 5, 8, 1000 and 1001, is written as a string.
    if ((code >= 10 && code <= 59) || (code >= 1010 && code <= 1059)) {
      b.f64(code, std::stod(value));
    } else if ((code >= 60 && code <= 79) || (code >= 270 && code <= 289)) {
      // `stoi` throws on a non-numeric value. The drawings converted here only put numbers under
      // these codes.
      b.integer(code, static_cast<std::int16_t>(std::stoi(value)));
    } else if (code >= 90 && code <= 99) {
      b.integer(code, static_cast<std::int32_t>(std::stol(value)));
    } else {
      b.str(code, value);
    }
    // Skips past the value line's newline to the next code line.
    at = value_end + 1;
  }
  return b.bytes();
}

// Reads `input` twice: as usual, and with the input before each given-back
// offset overwritten by bytes that would read as garbage. A reader that
// looked back would tell the two apart.
// Returns the warnings of the read.
std::vector<std::string> check_given_back_reads_alike(const dxf_test::Bytes& input) {
  // `plain` is read from `input` with no callback, so it is the reference result.
  auto plain = velmox_dxf::reader::read(input, {});
  // A copy is spoiled so `input` itself stays intact for the size check below.
  dxf_test::Bytes scratch = input;
  std::vector<std::uint64_t> offsets;
  // Called by the reader with each offset it gives back. It fills every byte from the previous
  // offset up to this one with 0xFF, so any later look back at them reads garbage. Offsets must
  // never go down or pass the end. An `ASSERT_TRUE` here returns only from this lambda, but its
  // failure is still recorded.
  auto spoil = [&](std::uint64_t offset) {
      const std::uint64_t from = offsets.empty() ? 0 : offsets.back();
    ASSERT_TRUE(offset >= from && offset <= scratch.size()) << offset;
    std::memset(scratch.data() + from, 0xFF, offset - from);
    offsets.push_back(offset);
  };
  // The third argument to `read` is the give-back callback. This read runs on `scratch`, which the
  // callback changes while the read is in progress.
  auto spoiled = velmox_dxf::reader::read(scratch, {}, spoil);
  EXPECT_EQ(plain.has_value(), spoiled.has_value());
  // If one read failed and the other did not, there is nothing further to compare.
  if (plain.has_value() != spoiled.has_value()) return {};
  // A 13 MB input is given back several times, and never up to its end.
  EXPECT_GE(offsets.size(), 2u);
  // The last given-back offset must be below the input size. The final part of the input is never
  // given back.
  if (!offsets.empty()) {
    EXPECT_LT(offsets.back(), input.size());
  }
  if (!plain) {
    EXPECT_EQ(plain.error().display(), spoiled.error().display());
    return {};
  }
  // The documents must be equal as a whole, so no field can depend on spoiled bytes.
  EXPECT_TRUE(*plain == *spoiled);
  EXPECT_EQ(codes_of(*plain), codes_of(*spoiled));
  // Both test drawings are large enough to hold more than 100000 model-space entities. This checks
  // that the read went through the bulk of the input and did not stop early.
  EXPECT_GT(plain->models.at(0).entities.size(), 100000u);
  return codes_of(*plain);
}

TEST(GivenBackInput, AsciiAndBinaryReadAsIfKept) {
  // About 13 MB, read both as text and after conversion to binary DXF, so both parsers are checked
  // for looking back.
  const std::string text = large_drawing(13);
  check_given_back_reads_alike(bytes(text));
  check_given_back_reads_alike(to_binary(text));
}

TEST(GivenBackInput, TruncatedInputEndsAlike) {
  const std::string text = large_drawing(20);
  // Cut after a code line, inside an entity record: the read keeps what
  // came before and warns that the input ended early.
  const std::size_t cut = text.rfind("\n10\n", text.size() - text.size() / 3) + 4;
  // The cut is 4 bytes past the last "\n10\n" found before the final third of the text. If that
  // pattern starts at p, the input ends at p + 4, just after a 10 code line whose value is
  // missing. The read must keep the earlier data and end with a truncation warning, the same
  // whether or not bytes were given back.
  const auto warnings = check_given_back_reads_alike(bytes(text.substr(0, cut)));
  ASSERT_FALSE(warnings.empty());
  // `rfind` with position 0 checks that the last warning starts with the truncation text.
  EXPECT_EQ(warnings.back().rfind("dxf.truncated: input ended early", 0), 0u) << warnings.back();
}
