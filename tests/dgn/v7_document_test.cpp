// V7 files to documents: recognition, the record walk's stops and limits,
// units and placement, the assembly, and the sample corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/group_depth.h"
#include "core/jsonform/document.h"
#include "dgn/reader.h"
#include "front/front.h"
#include "tests/dgn/v7_fixture.h"

namespace {

using namespace dgn_fixture;
namespace model = velmox_core::model;
using velmox_core::ReadOptions;
using velmox_core::error::ErrorKind;

velmox_core::Result<model::Document> read(const Bytes& b, ReadOptions o = {}) { return velmox_dgn::read(b, o); }

std::vector<std::string> codes(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& w : d.warnings) out.push_back(w.code);
  return out;
}

std::int64_t prop(const model::PropertyMap& p, std::string_view key) {
  const auto* v = p.find(key);
  return v ? v->as_int() : -1;
}

TEST(DgnV7Walk, Recognition) {
  for (const Bytes& b : {Bytes{8, 9, 0xFE}, Bytes{8, 5, 0x17, 1}, Bytes{0x88, 9, 0xFE, 2}, Bytes{}}) {
    auto r = read(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat);
  }
}

TEST(DgnV7Walk, CellLibraryHeaderAlone) {
  auto r = read(Bytes{8, 5, 0x17, 0});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->warnings.size(), 2u);
  EXPECT_EQ(r->warnings[0].code, "dgn.v7_truncated");
  EXPECT_EQ(r->warnings[0].message, "record at 0 declares 50 bytes but the file ends");
  EXPECT_EQ(r->warnings[0].offset, 0u);
  EXPECT_EQ(r->warnings[1].code, "dgn.v7_units");
  EXPECT_EQ(r->warnings[1].message, "design header has no usable units; coordinates are in UOR");
  ASSERT_EQ(r->models.size(), 1u);
  EXPECT_TRUE(r->models[0].entities.empty());
  EXPECT_EQ(prop(r->props, "dgn.end_offset"), 0);
  EXPECT_EQ(r->source.format, model::Format::DgnV7);
  EXPECT_EQ(r->source.codepage, "windows-1252");
}

TEST(DgnV7Walk, StopsAndLimits) {
  // The terminator ends the walk; what follows is never read.
  Bytes f = file({tcb(10, 1000, "m", "mm"), line2d(0, 0, 10, 0)});
  const std::size_t end = f.size() - 2;
  f.insert(f.end(), {0x03, 0x03, 0xFF, 0x7F});  // a bogus record after the terminator
  auto r = read(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(prop(r->props, "dgn.end_offset"), static_cast<std::int64_t>(end));
  EXPECT_EQ(prop(r->props, "dgn.record_count"), 2);
  EXPECT_TRUE(codes(*r).empty());

  // One to three stray bytes after the last record: no warning.
  for (std::size_t stray = 1; stray <= 3; ++stray) {
    Bytes s = file({tcb(10, 1000, "m", "mm"), line2d(0, 0, 10, 0)}, false);
    const std::size_t last = s.size();
    s.insert(s.end(), stray, 0x01);
    auto rs = read(s);
    ASSERT_TRUE(rs);
    EXPECT_TRUE(codes(*rs).empty());
    EXPECT_EQ(prop(rs->props, "dgn.end_offset"), static_cast<std::int64_t>(last));
  }

  // A record running past the end.
  Bytes t = file({tcb(10, 1000, "m", "mm"), line2d(0, 0, 10, 0)}, false);
  t.resize(t.size() - 2);
  auto rt = read(t);
  ASSERT_TRUE(rt);
  ASSERT_EQ(codes(*rt), (std::vector<std::string>{"dgn.v7_truncated"}));
  EXPECT_EQ(rt->warnings[0].message, "record at 1536 declares 52 bytes but the file ends");
  EXPECT_TRUE(rt->models[0].entities.empty());

  // max_objects admits exactly N records.
  ReadOptions two;
  two.limits.max_objects = 2;
  EXPECT_TRUE(read(file({tcb(10, 1000, "m", "mm"), line2d(0, 0, 1, 0)}), two));
  auto over = read(file({tcb(10, 1000, "m", "mm"), line2d(0, 0, 1, 0), line2d(0, 0, 2, 0)}), two);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_NE(over.error().display().find("more than 2 objects"), std::string::npos) << over.error().display();

  // max_input_bytes: the length itself is read, one more byte is refused.
  const Bytes small = file({tcb(10, 1000, "m", "mm")});
  ReadOptions exact;
  exact.limits.max_input_bytes = small.size();
  EXPECT_TRUE(read(small, exact));
  exact.limits.max_input_bytes = small.size() - 1;
  auto big = read(small, exact);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().display().find("input exceeds " + std::to_string(small.size() - 1) + " bytes"),
            std::string::npos);
}

// Complex elements nest as deep as the file says; the groups they become
// stop at the read's max_depth, and never beyond the document-wide bound,
// so that the JSON form of every read document is read back.
TEST(DgnV7Document, NestingStopsAtTheGroupBound) {
  struct Row {
    const char* what;
    unsigned type;
    std::size_t depth;
    std::uint32_t max_depth;
    std::size_t deepest;  ///< the deepest group level of the document
  };
  const std::uint32_t bound = velmox_core::kMaxGroupDepth - 1;
  const Row rows[] = {
      {"cells within max_depth", 2, 5, 64, 5},
      {"cells at max_depth 3", 2, 5, 3, 3},
      {"cells 1400 deep, max_depth 64", 2, 1400, 64, bound},
      {"chains 2000 deep, no max_depth", 12, 2000, 4294967295u, bound},
      {"type 24 headers 40000 deep", 24, 40000, 100000, bound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReadOptions o;
    o.limits.max_depth = row.max_depth;
    auto r = read(nested(row.type, row.depth), o);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->models.size(), 1u);
    EXPECT_EQ(deepest_group(*r), row.deepest);
    const auto cut = codes(*r);
    EXPECT_EQ(std::find(cut.begin(), cut.end(), "dgn.depth_limit") != cut.end(), row.deepest < row.depth);
    auto text = velmox::to_json(*r, false);
    ASSERT_TRUE(text);
    auto back = velmox_core::export_::document_from_json(*text, velmox_core::Limits{});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == *r);
  }
  // 100000 deep: 100000 decoded records wait for their root and become
  // entities, some 31 times the input; the model budget refuses them.
  auto deep = read(nested(24, 100000), ReadOptions{});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "limit exceeded: more objects than 4001590 bytes of input can hold");
}

TEST(DgnV7Document, UnitsPlacementAndDimension) {
  // 10 sub-units per master, 1000 UOR per sub-unit, metres, origin (500, 0).
  auto r = read(file({tcb(10, 1000, "m", "mm", false, 500, 0), line2d(10500, 0, 20500, 20000)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->units.unit, model::LengthUnit::Meter);
  EXPECT_EQ(r->units.meters_per_unit, 1.0);
  const auto& m = r->models[0];
  EXPECT_FALSE(m.is_3d);
  EXPECT_EQ(m.props.find("dgn.uor_per_master")->as_real(), 10000.0);
  EXPECT_EQ(m.props.find("dgn.master_unit")->as_text(), "m");
  EXPECT_EQ(prop(m.props, "dgn.sub_units_per_master"), 10);
  ASSERT_EQ(m.entities.size(), 1u);
  const auto& l = m.entities[0].kind.get<model::Line>();
  EXPECT_EQ(l.start, (model::Point3{1, 0, 0}));
  EXPECT_EQ(l.end, (model::Point3{2, 2, 0}));
  ASSERT_EQ(r->layers.size(), 1u);
  EXPECT_EQ(r->layers[0].name, "Level 1");
  EXPECT_EQ(r->layers[0].color, model::Color::by_layer());
  ASSERT_EQ(r->linetypes.size(), 1u);
  EXPECT_EQ(r->linetypes[0].name, "DGN_SOLID");

  // A 2D design stays in the plane z = 0 whatever z origin its header holds.
  auto flat = read(file({tcb(1, 1, "m", "m", false, 0, 0, -5000), line2d(0, 0, 1, 0)}));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->models[0].entities[0].kind.get<model::Line>().end, (model::Point3{1, 0, 0}));

  // Negative counts multiply to usable units; a zero count does not, yet the label sets the unit.
  auto neg = read(file({tcb(-10, -1000, "ft", "in"), line2d(0, 0, 10000, 0)}));
  ASSERT_TRUE(neg);
  EXPECT_TRUE(codes(*neg).empty());
  EXPECT_EQ(neg->units.unit, model::LengthUnit::Foot);
  auto zero = read(file({tcb(0, 1000, "mm", "um"), line2d(0, 0, 10000, 0)}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(codes(*zero), (std::vector<std::string>{"dgn.v7_units"}));
  EXPECT_EQ(zero->units.unit, model::LengthUnit::Millimeter);
  EXPECT_EQ(zero->models[0].entities[0].kind.get<model::Line>().end.x, 10000.0);
  EXPECT_FALSE(zero->models[0].props.contains("dgn.uor_per_master"));

  // No header at all: cell library, unitless, no TCB properties.
  Bytes lib{8, 5, 0x17, 0};
  lib.resize(50, 0);
  const Bytes l2 = file({line2d(0, 0, 7, 0)});
  lib.insert(lib.end(), l2.begin(), l2.end());
  auto rl = read(lib);
  ASSERT_TRUE(rl);
  EXPECT_EQ(rl->units.unit, model::LengthUnit::Unitless);
  EXPECT_FALSE(rl->units.meters_per_unit);
  EXPECT_FALSE(rl->models[0].props.contains("dgn.master_unit"));
  EXPECT_EQ(rl->models[0].entities.back().kind.get<model::Line>().end.x, 7.0);

  // C8 is 3D whatever the header says; 08 is 3D only when the header says so.
  Rec h3 = tcb(10, 1000, "m", "mm", false);
  h3.byte(0, 0xC8);
  auto c8 = read(file({h3}));
  ASSERT_TRUE(c8);
  EXPECT_TRUE(c8->models[0].is_3d);
  auto flag = read(file({tcb(10, 1000, "m", "mm", true)}));
  EXPECT_TRUE(flag->models[0].is_3d);
}

TEST(DgnV7Document, FilterColorTablesSharedCellsAndComplexChains) {
  Rec table(5, 1, 806);
  table.byte(41 + 3 * 4, 11).byte(42 + 3 * 4, 22).byte(43 + 3 * 4, 33);  // file colour 5
  Rec deleted_table(5, 1, 806);
  deleted_table.deleted().byte(41 + 3 * 4, 99);
  Rec colored = line2d(0, 0, 10, 0);
  colored.display(0, 0, 10, 0, 4);
  Rec gone = line2d(0, 0, 10, 0);
  gone.deleted();
  // A shared cell definition (type 34) without a name holding one line.
  Rec def(34, 1, 170);
  def.display(0, 0, 10, 10).w16(36, 80);  // 80 words after offset 38: through the next record
  Rec in_def = line2d(1, 1, 2, 2);
  in_def.component();
  // A complex chain with two components.
  Rec chain(12, 1, 44);
  chain.display(0, 0, 10, 10).w16(36, 52).w16(38, 2);
  Rec c1 = line2d(0, 0, 5, 0);
  c1.component();
  Rec c2 = line2d(5, 0, 10, 0);
  c2.component();
  const std::vector<Rec> recs{tcb(1, 1, "m", "m"), table, deleted_table, colored, gone, def, in_def, chain, c1, c2};
  auto r = read(file(recs));
  ASSERT_TRUE(r);
  EXPECT_EQ(prop(r->props, "dgn.record_count"), 10);
  EXPECT_EQ(prop(r->props, "dgn.deleted_count"), 2);
  const auto& ents = r->models[0].entities;
  ASSERT_EQ(ents.size(), 2u);
  EXPECT_EQ(ents[0].color, model::Color::rgb(11, 22, 33));
  const auto& g = ents[1].kind.get<model::Group>();
  EXPECT_EQ(g.group_kind, model::GroupKind::ComplexChain);
  EXPECT_EQ(g.children.size(), 2u);
  ASSERT_EQ(r->blocks.size(), 1u);
  EXPECT_EQ(r->blocks[0].name, "DGN_SHARED_CELL_" + std::to_string(1536 + 806 * 2 + 52 * 2));
  EXPECT_EQ(r->blocks[0].entities.size(), 1u);
  EXPECT_EQ(prop(r->blocks[0].props, "dgn.type"), 34);
  EXPECT_EQ(prop(r->models[0].props, "dgn.element_count"), 6);
}

// The entity list is sized once for the roots of the file: a complex
// element's components are not roots, whether its header carries the
// component flag (as GDAL writes chains) or not, and a component outside
// every complex element is one.
TEST(DgnV7Document, EntityListHoldsTheRootsExactly) {
  const auto chain_of_two = [](bool flagged_header) {
    std::vector<Rec> out{complex_header(12, 2 * 52, flagged_header)};
    for (int i = 0; i < 2; ++i) {
      Rec c = line2d(i * 5, 0, i * 5 + 5, 0);
      c.component();
      out.push_back(c);
    }
    return out;
  };
  Rec loose = line2d(0, 0, 1, 1);
  loose.component();
  struct Row {
    const char* what;
    std::vector<Rec> unit;  ///< repeated three times after the header
    std::size_t entities;
  };
  const Row rows[] = {
      {"chains with flagged headers", chain_of_two(true), 3},
      {"chains with plain headers", chain_of_two(false), 3},
      {"loose components", {loose}, 3},
      {"a chain then a loose component", [&] {
         auto u = chain_of_two(true);
         u.push_back(loose);
         return u;
       }(), 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Rec> recs{tcb(1, 1, "m", "m")};
    for (int k = 0; k < 3; ++k) recs.insert(recs.end(), row.unit.begin(), row.unit.end());
    auto r = read(file(recs));
    ASSERT_TRUE(r) << r.error().display();
    const auto& ents = r->models[0].entities;
    EXPECT_EQ(ents.size(), row.entities);
    EXPECT_EQ(ents.capacity(), row.entities);
  }
}

// A large file (some 9 MB) gives, unit by unit, the entities a file of one
// unit gives.
TEST(DgnV7Document, LargeFileRepeatsTheEntitiesOfItsUnit) {
  std::vector<std::pair<std::int32_t, std::int32_t>> pts;
  for (std::int32_t i = 0; i < 40; ++i) pts.emplace_back(i * 7, (i * 13) % 29);
  std::vector<Rec> unit{complex_header(12, 2 * static_cast<std::uint64_t>(points2d(4, pts).bytes().size()), true)};
  for (int i = 0; i < 2; ++i) {
    Rec c = points2d(4, pts, 2 + i);
    c.component();
    unit.push_back(c);
  }
  unit.push_back(points2d(6, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 5));
  unit.push_back(line2d(3, 4, 3, 4, 7));
  unit.push_back(line2d(1, 2, 30, 40, 9));
  Bytes small = design();
  for (const Rec& r : unit) append(small, r);
  auto one = read(end(small));
  ASSERT_TRUE(one) << one.error().display();
  const auto& expected = one->models[0].entities;
  ASSERT_EQ(expected.size(), 4u);

  Bytes large = design();
  std::size_t units = 0;
  while (large.size() < (std::size_t{9} << 20)) {
    for (const Rec& r : unit) append(large, r);
    ++units;
  }
  auto many = read(end(large));
  ASSERT_TRUE(many) << many.error().display();
  const auto& got = many->models[0].entities;
  ASSERT_EQ(got.size(), units * expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i % expected.size()]) << "entity " << i;
}

// Bit 0x80 of the properties word hides an element; no other bit does.
// A hidden component stays hidden inside a visible complex element.
TEST(DgnV7Document, InvisibleBitHidesTheEntity) {
  struct Case {
    std::uint16_t properties;
    bool visible;
  };
  const Case cases[] = {{0x0000, true}, {0x0080, false}, {0x8080, false}, {0xFF7F, true}, {0xFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    Rec l = line2d(0, 0, 10, 0);
    l.display(0, 0, 10, 0, 0, 0, 0, c.properties);
    auto r = read(file({tcb(1, 1, "m", "m"), l}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->models[0].entities.size(), 1u);
    EXPECT_EQ(r->models[0].entities[0].visible, c.visible);
    EXPECT_EQ(prop(r->models[0].entities[0].props, "dgn.properties"), c.properties);
  }
  Rec chain(12, 1, 44);
  chain.display(0, 0, 10, 10).w16(36, 52).w16(38, 2);
  Rec shown = line2d(0, 0, 5, 0);
  shown.component();
  Rec hidden = line2d(5, 0, 10, 0);
  hidden.display(5, 0, 10, 0, 0, 0, 0, 0x80).component();
  auto r = read(file({tcb(1, 1, "m", "m"), chain, shown, hidden}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->models[0].entities.size(), 1u);
  const auto& g = r->models[0].entities[0];
  EXPECT_TRUE(g.visible);
  const auto& children = g.kind.get<model::Group>().children;
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(children[0].visible);
  EXPECT_FALSE(children[1].visible);
}

TEST(DgnV7Document, TagsBecomeAttributesNamedByTheirSet) {
  // A tag set numbered 5 by its Word32 linkage, defining tag 3 "AREA".
  Rec set(66, 24, 112);
  set.w16(30, 32).w16(32, 0x800).w16(44, 1).text(48, "SET").text(53, "AREA").w16(58, 3).w16(61, 3);
  set.byte(96, 7).byte(97, 0x10).w16(98, 32047).le32(100, 5);
  Rec tag(37, 2, 160);
  tag.display(0, 0, 0, 0).le32(68, 5).w16(72, 3).w16(74, 3).w16(150, 4).le32(154, 42);
  auto r = read(file({tcb(1, 1, "m", "m"), set, tag}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->props.contains("dgn.tag_sets"));
  ASSERT_EQ(r->models[0].entities.size(), 1u);
  const auto& e = r->models[0].entities[0];
  EXPECT_EQ(e.kind.get<model::Unknown>().type_name, "dgn.type_37");
  EXPECT_EQ(e.layer, "Level 2");
  ASSERT_EQ(e.attributes.size(), 1u);
  EXPECT_EQ(e.attributes[0].tag, "AREA");
  EXPECT_EQ(e.attributes[0].set, "SET");
  EXPECT_EQ(e.attributes[0].value.as_int(), 42);
  EXPECT_FALSE(e.attributes[0].layer);
}

TEST(DgnV7Document, TextsThroughTheFallbackCodePageAndRawRecords) {
  // A 2D text whose 16-bit form carries Shift_JIS bytes: 81 40 (ideographic space), then A.
  Rec t(17, 3, 68);
  t.display(0, 0, 100, 10).byte(36, 2).byte(37, 2).m32(38, 1000).m32(42, 1000).m32(50, 0).m32(54, 0);
  t.byte(58, 6).byte(60, 0xFF).byte(61, 0xFD).w16(62, 0x8140).w16(64, 0x0041);
  ReadOptions o;
  o.fallback_codepage = "cp932";
  o.keep_raw = true;
  auto r = read(file({tcb(1, 1, "m", "m"), t}), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source.codepage, "shift_jis");
  const auto& e = r->models[0].entities.at(0);
  EXPECT_EQ(e.kind.get<model::Text>().value, "\xE3\x80\x80" "A");
  EXPECT_EQ(e.props.find("dgn.text_encoding")->as_text(), "utf-16le");
  ASSERT_TRUE(e.raw);
  EXPECT_EQ(e.raw->bytes, t.bytes());
  EXPECT_EQ(e.raw->type_code, 17u);
  ASSERT_EQ(r->text_styles.size(), 1u);
  EXPECT_EQ(r->text_styles[0].name, "DGN_FONT_2");
  // Without the option the same bytes go through windows-1252.
  auto plain = read(file({tcb(1, 1, "m", "m"), t}));
  EXPECT_EQ(plain->models[0].entities.at(0).kind.get<model::Text>().value, "\xC2\x81@A");
}

std::vector<std::filesystem::path> corpus() {
  const std::filesystem::path dir = std::filesystem::path(VELMOX_TESTDATA_DIR) / "dgn" / "v7";
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DgnV7Corpus, EveryFileReads) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 5u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (bool keep_raw : {false, true}) {
      ReadOptions o;
      o.keep_raw = keep_raw;
      auto r = read(bytes, o);
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->source.format, model::Format::DgnV7);
      EXPECT_EQ(r->models.size(), 1u);
    }
  }
}

// Damaged copies of the samples (bytes overwritten, words count fields
// included) read as documents or fail cleanly; the sanitizer build checks
// that nothing reads out of bounds.
TEST(DgnV7Corpus, DamagedFilesNeverCrash) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const auto& path : corpus()) {
    std::ifstream in(path, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int round = 0; round < 2000; ++round) {
      Bytes b = original;
      const int edits = 1 + static_cast<int>(next() % 16);
      for (int k = 0; k < edits && b.size() > 4; ++k) b[4 + next() % (b.size() - 4)] = static_cast<std::uint8_t>(next());
      if (round % 10 == 0) b.resize(4 + next() % (b.size() - 3));
      auto r = read(b);
      if (!r) {
        EXPECT_NE(r.error().kind(), ErrorKind::Io);
      }
    }
  }
}

}  // namespace
