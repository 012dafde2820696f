// Geometry, text and tag elements as they land on the graphic page, and the
// refusals of the element builder.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>

#include "dgn/cfb.h"
#include "dgn/writer.h"
#include "dgn/writer/encode.h"
#include "seeds.h"
#include "tests/numbers.h"
#include "tests/dgn_writer/record_fields.h"

namespace {

namespace encode = velmox_dgn::writer::encode;
namespace model = velmox_core::model;
using velmox_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

using dgn_writer_test::f64;

// The file of one model of `entities` on a seed of 1000 units a metre.
velmox_core::Result<Bytes> write_file(std::vector<model::Entity> entities, bool is_3d = false,
                                      velmox_dgn::writer::WriteOptions options = {},
                                      std::vector<model::Layer> layers = {}) {
  model::Document d;
  d.layers = std::move(layers);
  model::Model m;
  m.is_3d = is_3d;
  m.entities = std::move(entities);
  d.models.push_back(std::move(m));
  seed_test::Seed s;
  s.header.is_2d = !is_3d;
  s.header.uor = 1000;
  return velmox_dgn::writer::write_v8(d, s.bytes(), options);
}

velmox_core::Result<std::vector<Bytes>> write(std::vector<model::Entity> entities, bool is_3d = false,
                                              velmox_dgn::writer::WriteOptions options = {}) {
  auto out = write_file(std::move(entities), is_3d, options);
  if (!out) return std::unexpected(out.error());
  auto cf = velmox_dgn::cfb::CompoundFile::parse(*out, true);
  std::vector<Bytes> all;
  for (const auto& p : cf->paths)
    if (cf->path(p).starts_with("Dgn-Md/#0/Dgn^G/$")) {
      auto r = seed_test::page_records(*cf->read_stream(p.index));
      all.insert(all.end(), r.begin(), r.end());
    }
  return all;
}

model::Entity entity_of(model::EntityKind k) {
  model::Entity e;
  e.kind = std::move(k);
  return e;
}

model::Polyline polyline(std::vector<model::Point3> pts, bool closed) {
  model::Polyline p;
  for (const auto& q : pts) p.vertices.push_back({q, 0, 0, 0});
  p.closed = closed;
  return p;
}

TEST(Elements, LineStringsAndShapes) {
  auto r = write({entity_of(polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true)),
                  entity_of(polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, true)),
                  entity_of(polyline({{0, 0, 0}, {1, 0, 0}}, false))});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(encode::get_u32((*r)[0], 0), 0x10000006u);
  EXPECT_EQ(encode::get_u32((*r)[0], 104), 4u);  // the closing vertex added
  EXPECT_EQ(f64((*r)[0], 112 + 3 * 16), 0.0);
  EXPECT_EQ(encode::get_u32((*r)[1], 104), 4u);  // already closed: none added
  EXPECT_EQ(encode::get_u32((*r)[2], 0), 0x10000004u);
  EXPECT_EQ(encode::get_u32((*r)[2], 104), 2u);
}

// Vertex lists around the length kept on the stack, open and closed (the
// closing vertex may be the one past it): every vertex lands in order, in
// UOR, and the range spans them all.
TEST(Elements, LongAndShortVertexListsLandWhole) {
  for (const std::size_t count : {2u, 31u, 32u, 33u, 100u})
    for (const bool closed : {false, true}) {
      if (closed && count < 3) continue;
      SCOPED_TRACE(std::to_string(count) + (closed ? " closed" : " open"));
      std::vector<model::Point3> pts;
      for (std::size_t i = 0; i < count; ++i) {
        const double k = static_cast<double>(i);
        pts.push_back({k, k * k / 100.0, 0});
      }
      auto r = write({entity_of(polyline(pts, closed))});
      ASSERT_TRUE(r.has_value()) << r.error().display();
      ASSERT_EQ(r->size(), 1u);
      const Bytes& rec = r->front();
      const std::size_t n = count + (closed ? 1 : 0);
      ASSERT_EQ(encode::get_u32(rec, 104), n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& p = pts[i % count];
        EXPECT_EQ(f64(rec, 112 + 16 * i), p.x * 1000) << i;
        EXPECT_EQ(f64(rec, 120 + 16 * i), p.y * 1000) << i;
      }
      const auto box = encode::absolute_range(rec);
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(box->second[0], static_cast<std::int64_t>((count - 1) * 1000));
      EXPECT_EQ(box->second[1], static_cast<std::int64_t>(std::ceil(pts.back().y * 1000)));
    }
}

TEST(Elements, ArcsAndEllipses) {
  model::Arc wrap{{0, 0, 0}, 1, 350 * kPi / 180, 10 * kPi / 180, model::kZAxis};
  model::Arc full{{0, 0, 0}, 1, 1, 1, model::kZAxis};
  model::Arc down{{0, 0, 0}, 1, 0, kPi / 2, {0, 0, -1}};
  model::Ellipse whole{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 2 * kPi, model::kZAxis};
  model::Ellipse part{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 2 * kPi - 1e-9, model::kZAxis};
  auto r = write({entity_of(wrap), entity_of(full), entity_of(down), entity_of(whole), entity_of(part)});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_NEAR(f64((*r)[0], 112), 20 * kPi / 180, 1e-12);
  EXPECT_DOUBLE_EQ(f64((*r)[1], 112), 2 * kPi);
  // Downward normal in 2D: start -0, sweep -pi/2, rotation pi.
  EXPECT_TRUE(std::signbit(f64((*r)[2], 104)));
  EXPECT_DOUBLE_EQ(f64((*r)[2], 112), -kPi / 2);
  EXPECT_DOUBLE_EQ(f64((*r)[2], 136), kPi);
  EXPECT_EQ(encode::get_u32((*r)[3], 0) & 0xFFFF, 15u);
  EXPECT_DOUBLE_EQ(f64((*r)[3], 104), 2000);
  EXPECT_DOUBLE_EQ(f64((*r)[3], 112), 1000);
  EXPECT_EQ(encode::get_u32((*r)[4], 0) & 0xFFFF, 16u);
  auto tilted = write({entity_of(model::Circle{{0, 0, 0}, 1, {0, 0, -1}})});
  ASSERT_FALSE(tilted.has_value());
  EXPECT_EQ(tilted.error().text(), "tilted geometry in 2D seed");
}

TEST(Elements, BulgesChainsAndEmptyGroups) {
  model::Polyline neg;
  neg.vertices = {{{0, 0, 0}, -1, 0, 0}, {{2, 0, 0}, 0, 0, 0}};
  model::Polyline zero;
  zero.vertices = {{{0, 0, 0}, 0.5, 0, 0}, {{0, 0, 0}, 0, 0, 0}};
  auto r = write({entity_of(neg)}, true);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  // An arc of normal (0, 0, -1): its rotation quaternion turns z over.
  EXPECT_EQ(encode::get_u32((*r)[1], 0), 0x50000010u);
  auto degenerate = write({entity_of(zero)});
  ASSERT_FALSE(degenerate.has_value());
  EXPECT_EQ(degenerate.error().text(), "degenerate or out-of-plane bulge chord");
  model::Mesh empty;
  auto m = write({entity_of(empty)});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(encode::get_u32((*m)[0], 0), 0x30000002u);
  EXPECT_EQ(encode::get_u32((*m)[0], 104), 0u);
  for (std::size_t at = 56; at < 104; at += 8) EXPECT_EQ(encode::get_u64((*m)[0], at), 0u);
}

TEST(Elements, Refusals) {
  model::Polyline one;
  one.vertices = {{{0, 0, 0}, 0, 0, 0}};
  model::Mesh bad;
  bad.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  bad.faces = {{0, 1, 5}};
  model::MText mt;
  model::Text centre;
  centre.height = 1;
  centre.value = "x";
  centre.halign = model::HAlign::Center;
  model::Text bottom = centre;
  bottom.halign = model::HAlign::Left;
  bottom.valign = model::VAlign::Bottom;
  model::Text fit = centre;
  fit.halign = model::HAlign::Fit;
  model::Ellipse off{{0, 0, 0}, {0, 0, 1}, 0.5, 0, 2 * kPi, model::kZAxis};
  struct Case {
    const char* name;
    model::EntityKind kind;
    ErrorKind error;
    const char* text;
  };
  const Case cases[] = {
      {"one vertex", one, ErrorKind::InvalidData, "too few DGN vertices"},
      {"mesh index", bad, ErrorKind::InvalidData, "mesh index outside vertex array"},
      {"mtext", mt, ErrorKind::Unsupported, "DGN V8 writer: mtext requires explicit conversion"},
      {"centre text", centre, ErrorKind::Unsupported,
       "center/right DGN text needs measured dgn.text_length in drawing units"},
      {"bottom text", bottom, ErrorKind::Unsupported, "DGN descender-relative bottom text alignment"},
      {"fit text", fit, ErrorKind::Unsupported, "DGN fitted/middle text alignment"},
      {"ellipse axis", off, ErrorKind::InvalidData, "ellipse major axis is not in plane"},
      {"radius", model::Circle{{0, 0, 0}, 0, model::kZAxis}, ErrorKind::InvalidData, "invalid DGN ellipse radii"},
      {"z in 2d", model::Point{{0, 0, 3}}, ErrorKind::Unsupported, "nonzero Z cannot be written into a 2D seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = write({entity_of(c.kind)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(Elements, DepthAndVertexLimits) {
  auto nested = [](int depth) {
    model::Entity e = entity_of(model::Point{{0, 0, 0}});
    for (int i = 0; i < depth; ++i) {
      model::Group g;
      g.group_kind = model::GroupKind::Cell;
      g.children.push_back(std::move(e));
      e = entity_of(std::move(g));
    }
    return e;
  };
  EXPECT_TRUE(write({nested(63)}).has_value());
  auto deep = write({nested(64)});
  ASSERT_FALSE(deep.has_value());
  // The export limit check of the document comes first.
  EXPECT_EQ(deep.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(deep.error().text(), "export depth");
  // Groups nested 100000 deep stop at a limit, whatever max_depth allows.
  velmox_dgn::writer::WriteOptions unbounded;
  unbounded.limits.max_depth = UINT32_MAX;
  auto very_deep = write({nested(100000)}, false, unbounded);
  ASSERT_FALSE(very_deep.has_value());
  EXPECT_EQ(very_deep.error().kind(), ErrorKind::LimitExceeded);
  velmox_dgn::writer::WriteOptions o;
  o.limits.max_vertices = 3;
  EXPECT_TRUE(write({entity_of(polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false))}, false, o).has_value());
  auto many = write({entity_of(polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, false))}, false, o);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(many.error().text(), "export entity vertices");
}

TEST(Elements, TextsAndTags) {
  model::Text t;
  t.position = {10, 0, 0};
  t.height = 2;
  t.value = "AB";
  t.halign = model::HAlign::Center;
  t.valign = model::VAlign::Middle;
  model::Entity e = entity_of(t);
  e.props.set("dgn.text_length", model::Value::integer(10));
  model::Attribute shown;
  shown.tag = "T";
  shown.value = model::Value::text("abc");
  shown.position = model::Point3{3, 4, 0};
  shown.display = model::AttributeDisplay{1, 2, std::nullopt, model::HAlign::Left, model::VAlign::Baseline, 0};
  model::Attribute hidden;
  hidden.tag = "H";
  hidden.value = model::Value::integer(-7);
  hidden.invisible = true;
  e.attributes = {shown, hidden};
  auto r = write({e});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 3u);
  const Bytes& text = (*r)[0];
  EXPECT_EQ(text[108], 7);                         // centre-middle
  EXPECT_DOUBLE_EQ(f64(text, 152), 5000);          // moved by -5 along the baseline
  EXPECT_DOUBLE_EQ(f64(text, 160), -1000);         // and by -height/2 upwards
  const Bytes& tag = (*r)[1];
  EXPECT_EQ(encode::get_u32(tag, 0) & 0xFFFF, 37u);
  EXPECT_EQ(encode::get_u32(tag, 12), encode::get_u32(text, 12));
  EXPECT_EQ(tag[154], 11);
  EXPECT_EQ(encode::get_u32(tag, 212), 0x02000000u);
  EXPECT_DOUBLE_EQ(f64(tag, 160), 10000);         // the anchor: the text's position
  EXPECT_DOUBLE_EQ(f64(tag, 184), 3000 - 10000);  // and the offset from it to the tag
  EXPECT_DOUBLE_EQ(f64(tag, 256), -1.0);           // rotation 0 writes w = -1
  EXPECT_DOUBLE_EQ(f64(tag, 248), 1000 / 0.006);
  EXPECT_EQ(encode::get_u32(tag, 312), 10u);  // FF FD, three units, the 0 unit
  // The display box: 3 characters x width 2 long, twice the height high.
  auto box = encode::absolute_range(tag);
  EXPECT_EQ(box->first, (encode::Corner{3000, 4000, 0}));
  EXPECT_EQ(box->second, (encode::Corner{9000, 6000, 0}));
  const Bytes& h = (*r)[2];
  EXPECT_EQ(encode::get_u32(h, 40) & 0x80u, 0x80u);
  EXPECT_EQ(h[154], 3);
  EXPECT_EQ(encode::get_u32(h, 212), 0u);
  EXPECT_EQ(static_cast<std::int32_t>(encode::get_u32(h, 320)), -7);
  // The tags point at the text through their target linkage.
  const std::size_t links = 2 * std::size_t{encode::get_u32(h, 8)};
  EXPECT_EQ(encode::get_u64(h, links + 24 + 20), encode::get_u64(text, 16));
  EXPECT_EQ(h.size(), links + 24 + 56);
}

TEST(Elements, TagsWithoutTargetOrInA2DModel) {
  // A stand-alone tag carries its set dependency and no target linkage.
  model::Attribute a;
  a.tag = "T";
  a.value = model::Value::integer(3);
  model::Entity alone = entity_of(model::Unknown{"dgn.type_37"});
  alone.attributes = {a};
  // A tag's points are three coordinates in any model: a z off the plane
  // is written as it stands in a 2D model, and the anchor keeps its own.
  model::Attribute shown = a;
  shown.position = model::Point3{3, 4, -2e-13};
  shown.display = model::AttributeDisplay{1, 2, std::nullopt, model::HAlign::Left, model::VAlign::Baseline, 0};
  model::Attribute placed = a;
  placed.position = model::Point3{5, 6, 1e-12};
  model::Entity line = entity_of(model::Line{{1, 1, 0}, {2, 2, 0}});
  line.attributes = {shown, placed};
  auto r = write({alone, line});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 4u);  // the line, then the tags in order
  const Bytes& t = (*r)[1];
  EXPECT_EQ(encode::get_u32(t, 0) & 0xFF, 37u);
  EXPECT_EQ(t.size(), 2 * std::size_t{encode::get_u32(t, 8)} + 24);
  const Bytes& s = (*r)[2];
  EXPECT_DOUBLE_EQ(f64(s, 160), 1000);
  EXPECT_DOUBLE_EQ(f64(s, 176), 0);
  EXPECT_DOUBLE_EQ(f64(s, 184), 2000);
  EXPECT_DOUBLE_EQ(f64(s, 200), -2e-10);
  const Bytes& p = (*r)[3];
  EXPECT_DOUBLE_EQ(f64(p, 160), 5000);
  EXPECT_DOUBLE_EQ(f64(p, 176), 1e-9);
  // Geometry off the plane is still refused in a 2D model.
  auto off = write({entity_of(model::Line{{1, 1, 1e-12}, {2, 2, 0}})});
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().text(), "nonzero Z cannot be written into a 2D seed");
}

// A line of an entity without properties is made apart from every other
// element; with a property that changes nothing it takes the general path.
// Both give the same file, or the same error, whatever the line's symbology,
// layer, place in a cell or ends (the cases one of them refuses included),
// and over several pages of lines on many layers in turn.
TEST(Elements, LinesWithoutPropertiesAreMadeAsAnyOther) {
  const auto file = [](std::vector<model::Entity> entities, std::vector<model::Layer> layers, bool is_3d,
                       bool prop) -> velmox_core::Result<Bytes> {
    if (prop) {
      std::vector<model::Entity*> all;
      for (auto& e : entities) all.push_back(&e);
      for (std::size_t i = 0; i < all.size(); ++i) {
        all[i]->props.set("note", model::Value::integer(1));
        if (auto* g = all[i]->kind.get_if<model::Group>())
          for (auto& c : g->children) all.push_back(&c);
      }
    }
    return write_file(std::move(entities), is_3d, {}, std::move(layers));
  };
  model::Layer weighted;
  weighted.name = "weighted";
  weighted.props.set("dgn.weight", model::Value::integer(5));
  weighted.color = model::Color::by_layer();
  model::Layer red;
  red.name = "red";
  red.color = model::Color::aci(1);
  red.lineweight = model::Lineweight::by_layer();
  model::Layer thick;
  thick.name = "thick";
  thick.lineweight = model::Lineweight::millimeters(0.5);
  const std::vector<model::Layer> layers{weighted, red, thick};

  const auto line = [](model::Point3 a, model::Point3 b, const char* layer = nullptr) {
    model::Entity e = entity_of(model::Line{a, b});
    if (layer) e.layer = layer;
    return e;
  };
  const auto with = [](model::Entity e, auto&& change) {
    change(e);
    return e;
  };
  const model::Entity plain = line({1, 2, 0}, {-3, 0.25, 0});
  // Lines on one layer, its name shared by address as a read shares it,
  // whose symbology changes from one line to the next: each line's weight
  // and colour are its own, also after a line with other ones.
  const auto on = [&](const char* layer, std::vector<std::function<void(model::Entity&)>> changes) {
    std::vector<model::Entity> out;
    const model::Entity first = line({0, 0, 0}, {1, 1, 0}, layer);
    for (std::size_t i = 0; i < changes.size(); ++i) {
      model::Entity e = first;
      e.kind = model::Line{{0.5 * static_cast<double>(i), 0, 0}, {1, 2, 0}};
      changes[i](e);
      out.push_back(std::move(e));
    }
    return out;
  };
  const auto same = [](model::Entity&) {};
  const auto aci3 = [](model::Entity& e) { e.color = model::Color::aci(3); };
  const auto by_default = [](model::Entity& e) { e.lineweight = model::Lineweight::default_width(); };
  const auto continuous = [](model::Entity& e) { e.linetype = "Continuous"; };
  const auto dashed = [](model::Entity& e) { e.linetype = "DASHED"; };
  const auto hidden = [](model::Entity& e) { e.visible = false; };
  const auto mm = [](model::Entity& e) { e.lineweight = model::Lineweight::millimeters(0.3); };
  const auto rgb = [](model::Entity& e) { e.color = model::Color::rgb(1, 2, 3); };
  model::Group cell;
  cell.group_kind = model::GroupKind::Cell;
  cell.children = {line({0, 0, 0}, {1, 1, 0}, "red"), line({2, 2, 0}, {0.5, 3, 0})};
  // Lines between elements of other kinds, which take element IDs (and a
  // tag set, its record) of the same counter: a tagged line, a circle, an
  // arc, a line on a layer met for the first time.
  model::Attribute tag;
  tag.tag = "T";
  tag.value = model::Value::integer(3);
  // Layer names shared by address, as a read shares them.
  const model::Entity red_line = line({0, 0, 0}, {1, 1, 0}, "red"), new_line = line({5, 5, 0}, {6, 6, 0}, "new");
  const auto moved = [&](const model::Entity& e, model::Point3 a, model::Point3 b) {
    return with(e, [&](auto& m) { m.kind = model::Line{a, b}; });
  };
  const std::vector<model::Entity> among{
      red_line, with(moved(red_line, {3, 3, 0}, {4, 5, 0}), [&](auto& e) { e.attributes = {tag}; }),
      moved(red_line, {1, 1, 0}, {2, 0, 0}), entity_of(model::Circle{{1, 1, 0}, 2, model::kZAxis}),
      moved(red_line, {5, 5, 0}, {6, 6, 0}), new_line, moved(new_line, {2, 5, 0}, {6, 1, 0}),
      entity_of(model::Arc{{0, 0, 0}, 1, 0.5, 2, model::kZAxis}), moved(red_line, {7, 7, 0}, {8, 9, 0}),
      moved(new_line, {2, 2, 0}, {3, 3, 0})};
  struct Case {
    const char* what;
    std::vector<model::Entity> entities;
  };
  const std::vector<Case> cases = {
      {"plain, point, invisible", {plain, entity_of(model::Point{{4, 5, 0}}),
                                   with(plain, [](auto& e) { e.visible = false; })}},
      {"layers", {line({0, 0, 0}, {1, 1, 0}, "weighted"), line({0, 0, 0}, {1, 1, 0}, "red"),
                  line({0, 0, 0}, {1, 1, 0}, "unknown"), line({0, 0, 0}, {1, 1, 0}, "weighted")}},
      {"colours", {with(plain, [](auto& e) { e.color = model::Color::aci(3); }),
                   with(plain, [](auto& e) { e.color = model::Color::rgb(255, 0, 0); })}},
      {"in a cell", {line({9, 9, 0}, {8, 8, 0}), entity_of(cell), line({7, 7, 0}, {6, 6, 0})}},
      {"by-block colour", {plain, with(plain, [](auto& e) { e.color = model::Color::by_block(); })}},
      {"millimetre weight", {with(plain, [](auto& e) { e.lineweight = model::Lineweight::millimeters(0.3); })}},
      {"layer's millimetre weight", {line({0, 0, 0}, {1, 1, 0}, "thick")}},
      {"custom linetype", {with(plain, [](auto& e) { e.linetype = "DASHED"; }),
                           with(plain, [](auto& e) { e.linetype = "Continuous"; })}},
      {"symbology line to line", on("red", {same, aci3, same, by_default, continuous, same, hidden, aci3, same})},
      {"symbology line to line, no layer", on(nullptr, {same, aci3, by_default, same, continuous, aci3})},
      {"symbology line to line, weighted layer", on("weighted", {same, aci3, same, by_default, same})},
      {"a custom linetype after a known one", on("red", {same, same, dashed})},
      {"a millimetre weight after a known one", on("red", {same, mm})},
      {"a colour out of the palette after a known one", on("weighted", {same, aci3, rgb})},
      {"among other kinds", among},
      {"outside the UOR range", {line({0, 0, 0}, {1e17, 0, 0})}},
      {"extent overflows", {line({-5e15, 0, 0}, {5e15, 0, 0})}},
      {"z in a 2D model", {line({0, 0, 1}, {1, 1, 0})}},
  };
  for (const bool is_3d : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (is_3d ? " 3D" : " 2D"));
      const auto a = file(c.entities, layers, is_3d, false);
      const auto b = file(c.entities, layers, is_3d, true);
      ASSERT_EQ(a.has_value(), b.has_value()) << (a ? b.error().display() : a.error().display());
      if (a) {
        EXPECT_TRUE(*a == *b);
      } else {
        EXPECT_EQ(a.error().display(), b.error().display());
      }
    }
  // Several pages of lines, on more layers than are remembered by address.
  std::vector<model::Entity> many;
  std::vector<model::Layer> named = layers;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "L" + std::to_string(i % 150);
    if (i < 150) {
      named.emplace_back();
      named.back().name = name;
      named.back().color = model::Color::aci(static_cast<std::uint8_t>(1 + i % 7));
    }
    many.push_back(line({i * 0.5, -i * 0.25, 0}, {i * 0.75, i * 1.5, 0}, name.c_str()));
  }
  // Layer names shared by address, as a read makes them.
  for (std::size_t i = 150; i < many.size(); ++i) many[i].layer = many[i % 150].layer;
  const auto a = file(many, named, false, false);
  const auto b = file(many, named, false, true);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(b.has_value()) << b.error().display();
  EXPECT_TRUE(*a == *b);
  auto cf = velmox_dgn::cfb::CompoundFile::parse(*a, true);
  ASSERT_TRUE(cf.has_value());
  std::size_t pages = 0;
  std::vector<Bytes> records;
  for (const auto& p : cf->paths)
    if (cf->path(p).starts_with("Dgn-Md/#0/Dgn^G/$")) {
      ++pages;
      auto r = seed_test::page_records(*cf->read_stream(p.index));
      records.insert(records.end(), r.begin(), r.end());
    }
  EXPECT_GE(pages, 2u);
  // Each line on its own layer's level: one level a layer name.
  ASSERT_EQ(records.size(), many.size());
  std::set<std::uint32_t> levels;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t level = encode::get_u32(records[i], 12);
    if (i < 150) levels.insert(level);
    ASSERT_EQ(level, encode::get_u32(records[i % 150], 12)) << i;
  }
  EXPECT_EQ(levels.size(), 150u);
}

}  // namespace
