#include <gtest/gtest.h>

#include <algorithm>

#include "core/encoding/encoding.h"
#include "dgn/reader.h"
#include "dgn/v8/assemble.h"
#include "dgn/v8/decode.h"
#include "v8_fixtures.h"

namespace {

using namespace v8_test;
namespace model = velmox_core::model;

model::Document read_doc(const Bytes& bytes, velmox_core::ReadOptions options = {}) {
  auto r = velmox_dgn::read(bytes, options);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(*r) : model::Document{};
}

Bytes line(std::uint32_t level, std::uint64_t id, double x0, double y0, double x1, double y1) {
  return El(3, 136, level, id).f64(104, x0).f64(112, y0).f64(120, x1).f64(128, y1).bytes();
}

Bytes level(std::uint32_t number, const char* name) {
  El e(95, 48, 1);
  e.u32(32, number).u32(36, 0xFFFFFFFF).u32(40, 0);
  if (name) e.link(text_linkage(1, name));
  return e.bytes();
}

const model::Value* prop(const model::PropertyMap& props, std::string_view key) { return props.find(key); }

double real(const model::PropertyMap& props, std::string_view key) {
  const auto* v = props.find(key);
  return v ? v->as_real() : NAN;
}

TEST(V8Document, UnitsFromTheFirstModelHeader) {
  struct Row {
    double num, den;
    model::LengthUnit unit;
    double meters;
  };
  const Row rows[] = {
      {1, 1, model::LengthUnit::Meter, 1.0},
      {1, 1000, model::LengthUnit::Millimeter, 0.001},
      {0.3048006096012192, 1, model::LengthUnit::UsSurveyFoot, 0.3048006096012192},
      {1, 3, model::LengthUnit::Custom, 1.0 / 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.den);
    HeaderSpec h;
    h.master_num = row.num;
    h.master_den = row.den;
    File f;
    f.model("#0", h);
    const auto d = read_doc(f.bytes());
    EXPECT_EQ(d.units.unit, row.unit);
    EXPECT_EQ(d.units.meters_per_unit, row.meters);
    EXPECT_EQ(d.source.format, model::Format::DgnV8);
    EXPECT_EQ(d.source.version, "V8");
    EXPECT_EQ(d.source.codepage, "windows-1252");
  }
  // A unit label when the doubles are unusable.
  HeaderSpec h;
  h.master_den = 0;
  h.master_label = " FT ";
  File f;
  f.model("#0", h);
  EXPECT_EQ(read_doc(f.bytes()).units.unit, model::LengthUnit::Foot);

  // No header at all: unitless, coordinates as stored.
  File bare;
  bare.stream("Dgn-Md/#0/Dgn^G/$1", page({line(1, 5, 10, 20, 30, 40)}));
  const auto d = read_doc(bare.bytes());
  EXPECT_EQ(d.units.unit, model::LengthUnit::Unitless);
  EXPECT_FALSE(d.units.meters_per_unit);
  ASSERT_EQ(d.models.size(), 1u);
  const auto& l = d.models[0].entities.at(0).kind.get<model::Line>();
  EXPECT_EQ(l.end.x, 30.0);
  EXPECT_FALSE(d.props.contains("dgn.sub_units_per_master"));
  EXPECT_FALSE(d.models[0].props.contains("dgn.uor_per_master"));
}

TEST(V8Document, ModelsAreRescaledToTheDocumentUnits) {
  HeaderSpec metre;  // UOR 10000 per metre
  HeaderSpec milli;
  milli.master_den = 1000;
  milli.uor = 100;  // 100 UOR per millimetre
  milli.origin[0] = 1000;
  File f;
  f.model("#0", metre, {line(1, 1, 0, 0, 20000, 0)});
  f.model("#1", milli, {line(1, 2, 1000, 0, 3000, 0)});
  const auto d = read_doc(f.bytes());
  ASSERT_EQ(d.models.size(), 2u);
  EXPECT_EQ(d.units.unit, model::LengthUnit::Meter);
  EXPECT_FALSE(d.models[0].props.contains("dgn.rescaled_to_document_units"));
  EXPECT_DOUBLE_EQ(real(d.models[1].props, "dgn.rescaled_to_document_units"), 0.001);
  EXPECT_DOUBLE_EQ(d.models[0].entities[0].kind.get<model::Line>().end.x, 2.0);
  // 2000 UOR past the origin = 20 mm = 0.02 m.
  EXPECT_DOUBLE_EQ(d.models[1].entities[0].kind.get<model::Line>().end.x, 0.02);
  EXPECT_DOUBLE_EQ(real(d.props, "dgn.sub_units_per_master"), 1000.0);
}

TEST(V8Document, LevelsBecomeLayersWithUniqueNames) {
  File f;
  f.named({level(3, "Walls"), level(5, "Walls"), level(9, nullptr), level(11, "Level 7")});
  f.model("#0", {}, {line(3, 1, 0, 0, 1, 1), line(5, 2, 0, 0, 1, 1), line(7, 3, 0, 0, 1, 1), line(8, 4, 0, 0, 1, 1)});
  const auto d = read_doc(f.bytes());
  std::vector<std::string> names;
  for (const auto& l : d.layers) names.push_back(l.name + "=" + std::to_string(l.id.value_or(999)));
  // Level 7 is used but undefined; its made-up name collides with level 11's, so no extra layer.
  EXPECT_EQ(names, (std::vector<std::string>{"Walls=3", "Walls (5)=5", "Level 9=9", "Level 7=11", "Level 8=8"}));
  std::vector<std::string> layers_of;
  for (const auto& e : d.models[0].entities) layers_of.push_back(e.layer.value_or("-"));
  EXPECT_EQ(layers_of, (std::vector<std::string>{"Walls", "Walls (5)", "Level 7", "Level 8"}));
  EXPECT_EQ(d.layers[0].color, model::Color::by_layer());
  EXPECT_EQ(d.layers[0].lineweight, model::Lineweight::by_layer());
}

Bytes shared_cell(std::uint64_t id, const char* name, double origin_x) {
  El e(34u | 0x20000000u, 200, 0, id);
  e.u32(104, 1);  // one component
  e.f64(144, 1).f64(168, 1).f64(176, origin_x);
  if (name) e.link(text_linkage(1, name));
  return e.bytes();
}
Bytes component_line(std::uint64_t id) { return El(3u | 0x40000000u, 136, 0, id).f64(120, 1).f64(128, 1).bytes(); }

// Bit 0x80 of the properties word hides an element, 2D or 3D; the
// properties word is kept as it stands.
TEST(V8Document, InvisibleBitHidesTheEntity) {
  struct Case {
    std::uint32_t properties;
    bool visible;
  };
  const Case cases[] = {{0x0, true}, {0x80, false}, {0x880, false}, {0xFFFFFF7Fu, true}, {0x800, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    File f;
    f.model("#0", HeaderSpec{}, {El(3, 136, 1, 7).u32(40, c.properties).f64(120, 1.0).bytes()});
    const auto d = read_doc(f.bytes());
    ASSERT_EQ(d.models.size(), 1u);
    ASSERT_EQ(d.models[0].entities.size(), 1u);
    EXPECT_EQ(d.models[0].entities[0].visible, c.visible);
    EXPECT_EQ(prop(d.models[0].entities[0].props, "dgn.properties")->as_int(), c.properties);
  }
}

TEST(V8Document, SharedCellDefinitionsBecomeBlocks) {
  File f;
  f.named({shared_cell(10, "Door", 10000), component_line(100), shared_cell(11, "Door", 0), component_line(101),
           shared_cell(12, nullptr, 0), component_line(102)});
  f.model("#0", {});
  const auto d = read_doc(f.bytes());
  std::vector<std::string> names;
  for (const auto& b : d.blocks) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Door", "Door#11", "DGN_SHARED_CELL_12"}));
  ASSERT_EQ(d.blocks[0].entities.size(), 1u);
  EXPECT_EQ(d.blocks[0].id, 10u);
  EXPECT_DOUBLE_EQ(d.blocks[0].base_point.x, 1.0);  // 10000 UOR at 10000 UOR per metre
  EXPECT_EQ(prop(d.blocks[0].props, "dgn.type")->as_int(), 34);
  EXPECT_EQ(prop(d.blocks[0].props, "dgn.matrix")->as_list().size(), 9u);
}

Bytes tag_for(std::uint64_t id, std::uint64_t target, std::int32_t value) {
  El e(37, 330, 0, id);
  e.u16(208, 1).u16(210, 3).u32(312, 4).u32(320, static_cast<std::uint32_t>(value));
  e.link(dependency_linkage(10000, {target}));
  return e.bytes();
}

TEST(V8Document, TagsAttachToTheirTargetsAndOrphansStandAlone) {
  File f;
  f.model("#0", {},
          {line(1, 50, 0, 0, 1, 1), tag_for(60, 50, 7), tag_for(61, 999, 8), tag_for(62, 62, 9), tag_for(63, 998, 10)});
  const auto d = read_doc(f.bytes());
  const auto& ents = d.models[0].entities;
  // The line with its attribute, the self-targeting tag where it stands, then the two orphans.
  ASSERT_EQ(ents.size(), 4u);
  EXPECT_EQ(ents[0].id, 50u);
  ASSERT_EQ(ents[0].attributes.size(), 1u);
  EXPECT_EQ(ents[1].id, 62u);
  EXPECT_EQ(ents[2].id, 61u);
  EXPECT_EQ(ents[3].id, 63u);
  EXPECT_EQ(prop(d.models[0].props, "dgn.tag_count")->as_int(), 4);
  EXPECT_EQ(prop(d.models[0].props, "dgn.tags_with_target")->as_int(), 4);
  const auto w = warning_lines(d.warnings);
  EXPECT_NE(std::find(w.begin(), w.end(), "dgn.tag_target_missing: 2 tags reference elements that were not found"),
            w.end());
}

// The graphic elements of a model read as they do from one page however
// the pages cut them: a complex chain whose components go on in the next
// page, tags whose targets lie in other pages, orphan tags, and trees
// ending where a page ends.
TEST(V8Document, ElementsReadAlikeHoweverPagesCutThem) {
  const auto chain = [](std::uint64_t id, std::uint32_t count) {
    return El(12u | 0x20000000u, 112, 1, id).u32(104, count).bytes();
  };
  const auto part = [](std::uint64_t id, double x) {
    return El(3u | 0x40000000u, 136, 1, id).f64(104, x).f64(120, x + 1).bytes();
  };
  const std::vector<Bytes> elements{line(1, 50, 0, 0, 1, 1), chain(70, 3),       part(71, 1),
                                    part(72, 2),              part(73, 3),         tag_for(60, 50, 7),
                                    line(1, 80, 2, 2, 3, 3),  tag_for(61, 999, 8), tag_for(62, 73, 9),
                                    chain(90, 2),             part(91, 4),         part(92, 5)};
  const auto read_cut = [&](const std::vector<std::size_t>& cuts, velmox_core::ReadOptions options = {}) {
    File f;
    f.stream("Dgn-Md/#0/Dgn~Mh", model_header_stream({}));
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
      const std::size_t to = k < cuts.size() ? cuts[k] : elements.size();
      f.stream("Dgn-Md/#0/Dgn^G/$" + std::to_string(k + 1),
               page(std::vector<Bytes>(elements.begin() + static_cast<std::ptrdiff_t>(from),
                                       elements.begin() + static_cast<std::ptrdiff_t>(to))));
      from = to;
    }
    return read_doc(f.bytes(), options);
  };
  const auto whole = read_cut({});
  ASSERT_EQ(whole.models.size(), 1u);
  const auto& ents = whole.models[0].entities;
  // Line 50 with its tag, the chain of three, line 80, the second chain, then the orphan.
  ASSERT_EQ(ents.size(), 5u);
  EXPECT_EQ(ents[0].attributes.size(), 1u);
  ASSERT_TRUE(ents[1].kind.get_if<model::Group>());
  EXPECT_EQ(ents[1].kind.get_if<model::Group>()->children.size(), 3u);
  EXPECT_EQ(ents[4].id, 61u);
  const std::vector<std::vector<std::size_t>> cuts{
      {1}, {2}, {3, 4}, {5}, {6, 7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10}, {11}, {9}, {2, 5, 9}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    const auto d = read_cut(cut);
    ASSERT_EQ(d.models.size(), 1u);
    EXPECT_EQ(d.models[0].entities, ents);
    EXPECT_EQ(d.models[0].props, whole.models[0].props);
    EXPECT_EQ(warning_lines(d.warnings), warning_lines(whole.warnings));
  }

  // Kept raw bytes are each element's own, whichever page held it, also
  // once later pages have been read.
  velmox_core::ReadOptions keep;
  keep.keep_raw = true;
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    const auto d = read_cut(cut, keep);
    ASSERT_EQ(d.models.size(), 1u);
    const auto& got = d.models[0].entities;
    ASSERT_EQ(got.size(), 5u);
    const auto raw_of = [](const model::Entity& e) { return e.raw ? e.raw->bytes : model::Bytes{}; };
    EXPECT_EQ(raw_of(got[0]), model::Bytes(elements[0].begin(), elements[0].end()));
    EXPECT_EQ(raw_of(got[2]), model::Bytes(elements[6].begin(), elements[6].end()));
    const auto* group = got[3].kind.get_if<model::Group>();
    ASSERT_TRUE(group);
    ASSERT_EQ(group->children.size(), 2u);
    EXPECT_EQ(raw_of(group->children[1]), model::Bytes(elements[11].begin(), elements[11].end()));
  }
}

// A raster frame: pixel steps (0.5, 0, 0) and (0, 0.5, 0), origin (10, 20, 0), extent 100 x 50.
Bytes raster_frame(std::uint64_t id, double range_hi_x) {
  El e(94, 290, 1, id);
  const double m[16] = {0.5, 0, 0, 10, 0, 0.5, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) e.f64(120 + 8 * i, m[i]);
  e.f64(264, 100).f64(272, 50).f64(280, 300);
  e.u64(56, 10).u64(64, 20).u64(72, 0);
  e.u64(80, static_cast<std::uint64_t>(range_hi_x - 10)).u64(88, 50).u64(96, 0);
  return e.bytes();
}
Bytes raster_attachment(std::uint64_t id, const char* file) {
  return El(90, 60, 0, id).link(text_linkage(3, file)).bytes();
}
Bytes raster_reference(std::uint64_t id, std::uint64_t attachment, std::uint64_t frame) {
  return El(92, 64, 0, id).u64(48, attachment).link(dependency_linkage(10011, {frame})).bytes();
}

TEST(V8Document, RasterFramesArePlacedAndLinked) {
  File f;
  f.stream("Dgn-Md/#0/Dgn^G/$1", page({raster_frame(70, 110), raster_frame(71, 105), raster_frame(72, 107)}));
  f.stream("Dgn-Md/#0/Dgn^C/$1", page({raster_attachment(80, "plan.tif"), raster_reference(81, 80, 70)}));
  const auto d = read_doc(f.bytes());
  const auto& ents = d.models[0].entities;
  ASSERT_EQ(ents.size(), 3u);
  const auto& a = ents[0].kind.get<model::Image>();
  EXPECT_EQ(a.path, "plan.tif");
  EXPECT_EQ(a.position, (model::Point3{10, 20, 0}));
  EXPECT_EQ(a.u_vector, (model::Vec3{100, 0, 0}));
  EXPECT_EQ(a.v_vector, (model::Vec3{0, 50, 0}));
  EXPECT_EQ(a.size_px, (std::array<std::uint32_t, 2>{200, 100}));
  EXPECT_EQ(prop(ents[0].props, "dgn.raster_dpi")->as_real(), 300.0);
  const auto& b = ents[1].kind.get<model::Image>();  // corner x 110 beyond 105 + 4
  EXPECT_FALSE(b.size_px);
  EXPECT_FALSE(b.path);
  EXPECT_EQ(b.u_vector, (model::Vec3{95, 0, 0}));
  const auto& c = ents[2].kind.get<model::Image>();  // 110 within 107 + 4
  EXPECT_TRUE(c.size_px);
  const auto w = warning_lines(d.warnings);
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "dgn.raster_outside_range: raster transform places the image outside its element range; the "
                      "range was used"),
            w.end());
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "dgn.raster_unlinked: raster frame without a resolvable attachment (2 occurrences)"),
            w.end());
}

TEST(V8Document, ModelNamesIdsAndProperties) {
  HeaderSpec named_header;
  named_header.name = "From header";
  File f;
  f.model("#00001a", named_header);
  f.model("#x1", named_header);
  f.cfb.storage_at("Dgn-Md/#2");
  f.stream("Dgn^Ix/Dgn~Mix", model_index_stream({{0, 4, 26, "From index", "Described"}}));
  f.stream("Dgn-Md/#00001a/Dgn^GA/$1", aux_page({{0x100000003ull, 5, {}}, {4, 5, {}}}));
  f.stream("Dgn-Md/#00001a/Dgn^G/$1", page({line(1, 5, 0, 0, 1, 1)}));
  const auto d = read_doc(f.bytes());
  ASSERT_EQ(d.models.size(), 3u);
  EXPECT_EQ(d.models[0].name, "From index");
  EXPECT_EQ(d.models[0].id, 26u);
  EXPECT_EQ(prop(d.models[0].props, "dgn.description")->as_text(), "Described");
  EXPECT_EQ(prop(d.models[0].props, "dgn.model_number")->as_int(), 4);
  EXPECT_EQ(d.models[1].name, "#2");  // no header, no index entry: the storage name
  EXPECT_EQ(d.models[1].id, 2u);
  EXPECT_EQ(d.models[2].name, "From header");
  EXPECT_FALSE(d.models[2].id);
  const auto& e = d.models[0].entities.at(0);
  EXPECT_EQ(prop(e.props, "dgn.xattribute_count")->as_int(), 2);
}

}  // namespace

namespace {

TEST(V8Document, HostileNestingDepthIsCappedByTheDepthLimit) {
  // 50000 complex chain headers, each a component of the one before and
  // announcing one component: far past both depth limits and any stack, and
  // within the fixed budget of this file (100000 of them are refused).
  constexpr int kDepth = 50000;
  std::vector<Bytes> elements;
  elements.reserve(kDepth + 1);
  for (int i = 0; i < kDepth; ++i) {
    const std::uint32_t word = 12u | 0x20000000u | (i > 0 ? 0x40000000u : 0u);
    elements.push_back(El(word, 112, 1, static_cast<std::uint64_t>(i + 1)).u32(104, 1).bytes());
  }
  elements.push_back(El(3u | 0x40000000u, 136, 1, kDepth + 1).f64(120, 1).bytes());
  File f;
  f.stream("Dgn-Md/#0/Dgn^G/$1", page(elements));
  for (std::uint32_t depth : {64u, 1024u}) {
    SCOPED_TRACE(depth);
    velmox_core::ReadOptions options;
    options.limits.max_depth = depth;
    const auto d = read_doc(f.bytes(), options);
    ASSERT_EQ(d.models.size(), 1u);
    // The walk nests no deeper than the limit.
    std::size_t deepest = 0;
    std::vector<std::pair<const model::Entity*, std::size_t>> stack;
    for (const auto& e : d.models[0].entities) stack.emplace_back(&e, 1);
    while (!stack.empty()) {
      auto [e, level] = stack.back();
      stack.pop_back();
      deepest = std::max(deepest, level);
      if (const auto* g = e->kind.get_if<model::Group>())
        for (const auto& c : g->children) stack.emplace_back(&c, level + 1);
    }
    EXPECT_LE(deepest, depth + 1);
  }
}

}  // namespace

namespace {

namespace el = velmox_dgn::element;
using velmox_dgn::map::Item;

// The trees of shared cell definitions among `items` (by `tree_v8`), each
// written as the offsets of its nodes with their children in brackets.
std::string cell_trees(const std::vector<Item>& items, std::uint32_t max_depth) {
  std::string out;
  const auto write = [&](const auto& self, const velmox_dgn::map::Node& n) -> void {
    out += std::to_string(items[n.index].offset);
    if (n.children.empty()) return;
    out += '[';
    for (const auto& c : n.children) {
      self(self, c);
      out += ' ';
    }
    out += ']';
  };
  for (const auto& root : velmox_dgn::map::tree_v8(items, max_depth))
    if (std::holds_alternative<el::SharedCellDefinition>(items[root.index].element.data)) {
      write(write, root);
      out += '\n';
    }
  return out;
}

}  // namespace

// The named elements are held only where a shared cell definition's tree
// needs them, a tree parted from the one before where it would join it:
// every list of such elements, of every kind that opens, continues or ends
// a tree, gives the same trees of shared cell definitions held so as whole,
// at every depth limit.
TEST(V8Document, NamedElementsKeepTheTreesOfSharedCells) {
  struct Kind {
    bool cell, complex, component;
    std::uint32_t count;  // components announced (complex header or cell)
    bool counted;         // a complex element of no kind that counts them
  };
  const Kind kinds[] = {
      {false, false, false, 0, true},  {false, false, true, 0, true}, {false, true, false, 1, true},
      {false, true, true, 1, true},    {false, true, false, 0, false}, {true, true, false, 2, true},
      {true, true, true, 1, true},     {true, false, false, 0, true},
  };
  const auto make = [&](std::size_t k, std::uint64_t at) {
    Item item;
    const Kind& kind = kinds[k];
    if (kind.cell) {
      el::Cell cell;
      cell.class_word = kind.count;
      item.element.data = el::SharedCellDefinition{cell};
    } else if (kind.complex && kind.counted) {
      item.element.data = el::ComplexHeader{kind.count};
    }
    item.element.complex = kind.complex;
    item.element.component = kind.component;
    item.offset = at;
    return item;
  };
  constexpr std::size_t kLength = 5;
  std::size_t lists = 1;
  for (std::size_t i = 0; i < kLength; ++i) lists *= std::size(kinds);
  for (const std::uint32_t depth : {1u, 2u, 64u})
    for (std::size_t code = 0; code < lists; ++code) {
      std::vector<Item> all;
      for (std::size_t c = code, i = 0; i < kLength; ++i, c /= std::size(kinds)) all.push_back(make(c % std::size(kinds), i + 1));
      velmox_dgn::v8::NamedTables tables;
      std::vector<Item> kept;
      for (const Item& item : all) (void)velmox_dgn::v8::take_named(Item(item), depth, tables, kept);
      ASSERT_EQ(cell_trees(kept, depth), cell_trees(all, depth)) << "list " << code << ", depth " << depth;
      ASSERT_EQ(tables.count, all.size());
    }
}

// Named elements decoded for `take_named` by `NamedDecoder`, most of them by
// their header alone, give it the same tables, charges and kept elements as
// decoded in full, whether `take_named` places them in the trees itself or
// takes the places the decoder found: every list of four of these kinds, at
// a depth limit that cuts trees and one that does not.
TEST(V8Document, NamedElementsDecodedByHeaderGiveTheSameTablesAndTrees) {
  using velmox_dgn::v8::NamedDecoder;
  using velmox_dgn::v8::NamedTables;
  constexpr std::uint32_t kComplex = 0x20000000u, kComponent = 0x40000000u;
  const auto font = [] {
    El e(95, 50, 2);
    e.u32(40, 7).u16(44, 4).raw(46, std::string("A\0b\0", 4));
    return e.bytes();
  };
  const std::vector<Bytes> kinds = {
      line(0, 1, 0, 0, 1, 1),                                                   // plain root
      component_line(2),                                                        // plain component
      El(17u | kComponent, 160).link(text_linkage(0, "a text")).bytes(),       // component with a heap
      El(95u | kComponent, 48, 19).link(text_linkage(1, "row")).bytes(),        // table row, plain component
      El(34u | kComplex, 200, 0, 5).u32(104, 2).link(text_linkage(1, "Cell")).bytes(),  // cell of 2
      El(34u | kComplex | kComponent, 200, 0, 6).u32(104, 1).bytes(),           // nested cell of 1
      El(12u | kComplex, 112, 0).u32(104, 1).bytes(),                           // complex header of 1
      El(12u | kComplex | kComponent, 112, 0).u32(104, 0).bytes(),              // component announcing none
      El(96u | kComplex, 40, 19).u32(32, 2).bytes(),                            // table of 2 rows
      level(4, "Walls"),
      font(),
      El(5, 802, 1).bytes(),                                                    // colour table
      El(39, 64, 0, 9).u32(52, 0).bytes(),                                      // tag set without definitions
  };
  // What `take_named` made of a list: its tables, charges and kept
  // elements; placed by `decoder` where given.
  const auto taken = [](const std::vector<Item>& items, std::uint32_t depth, NamedDecoder* decoder = nullptr) {
    NamedTables tables;
    std::vector<Item> kept;
    std::uint64_t charged = 0;
    for (const Item& item : items)
      charged += decoder != nullptr ? velmox_dgn::v8::take_named(Item(item), decoder->next_root(), tables, kept)
                                    : velmox_dgn::v8::take_named(Item(item), depth, tables, kept);
    std::string out = std::to_string(tables.count) + " charged " + std::to_string(charged) + " cell " +
                      std::to_string(tables.in_cell) + " tags " + std::to_string(tables.tag_sets.size()) +
                      std::to_string(tables.any_tag_set) + " colours " + std::to_string(tables.colors.has_value());
    for (const auto& l : tables.levels) out += " level " + std::to_string(l.id) + l.name.value_or("-");
    for (const auto& f : tables.fonts) out += " font " + std::to_string(f.number) + f.name;
    for (const auto& k : kept)
      out += " kept " + std::to_string(k.offset) + ":" + std::to_string(k.element.element_word) + "/" +
             std::to_string(k.element.data.index()) + "/" + std::to_string(k.element.linkages.size());
    return out + "\n" + cell_trees(kept, depth);
  };
  const auto& enc = velmox_core::encoding::utf8();
  const velmox_core::Limits limits;
  constexpr std::size_t kLength = 4;
  std::size_t lists = 1;
  for (std::size_t i = 0; i < kLength; ++i) lists *= kinds.size();
  std::size_t by_header = 0;
  for (const std::uint32_t depth : {1u, 64u})
    for (std::size_t code = 0; code < lists; ++code) {
      std::vector<Item> whole(kLength), skimmed(kLength);
      NamedDecoder decoder(depth);
      for (std::size_t c = code, i = 0; i < kLength; ++i, c /= kinds.size()) {
        const Bytes& bytes = kinds[c % kinds.size()];
        whole[i].offset = skimmed[i].offset = i + 1;
        velmox_dgn::v8::decode_into(bytes, enc, limits, whole[i].element, velmox_dgn::linkage::LongBytes::Counted);
        if (!decoder.decode(bytes, enc, limits, skimmed[i].element, velmox_dgn::linkage::LongBytes::Counted))
          ++by_header;
      }
      const std::string expected = taken(whole, depth);
      ASSERT_EQ(taken(skimmed, depth), expected) << "list " << code << ", depth " << depth;
      ASSERT_EQ(taken(skimmed, depth, &decoder), expected) << "list " << code << ", depth " << depth;
    }
  // The decoder is of use only where it passes over elements.
  EXPECT_GT(by_header, lists);
}
