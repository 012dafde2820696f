// Whole drawings of documents built in code: frame, background, layer
// groups, colours, each entity kind, text, hatches and the two budgets.
#include "core/svg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "tests/core/walk_fixtures.h"
#include "tests/numbers.h"

namespace velmox_core::svg {
namespace {

namespace m = model;
using geom::Point3;
using geom::Vec3;
using walk_fixtures::doc_with;


// An entity of the given kind; with no layer given it has none, and the colour defaults to ACI 7.
m::Entity entity(m::EntityKind kind, std::optional<std::string> layer = std::nullopt,
                 m::Color color = m::Color::aci(7)) {
  m::Entity e;
  e.kind = std::move(kind);
  e.layer = std::move(layer);
  e.color = color;
  return e;
}

m::Line line(Point3 a, Point3 b) { return m::Line{a, b}; }

// The lines of an SVG text, without their line ends.
std::vector<std::string> lines_of(const std::string& svg) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < svg.size()) {
    std::size_t end = svg.find('\n', start);
    if (end == std::string::npos) end = svg.size();
    out.push_back(svg.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The element lines of a drawing: everything that is not frame or group tag.
std::vector<std::string> elements_of(const std::string& svg) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(svg)) {
    if (l.starts_with("<svg") || l.starts_with("</svg") || l.starts_with("<g ") || l == "</g>" ||
        l.starts_with("<rect") || l.starts_with("<!--"))
      continue;
    out.push_back(l);
  }
  return out;
}

// Every drawn path carries this suffix after its stroke colour.
std::string stroke(const char* hex) {
  return std::string(" stroke=\"") + hex + "\" vector-effect=\"non-scaling-stroke\"";
}

// ---- the frame ----

TEST(RenderFrame, OneLineOnLayerA) {
  const auto svg = render(doc_with({entity(line({0, 0, 0}, {100, 0, 0}), "A")}), {});
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"61.54\" viewBox=\"-2 -2 104 4\">\n"
            "<rect x=\"-2\" y=\"-2\" width=\"104\" height=\"4\" fill=\"#ffffff\"/>\n"
            "<g data-layer=\"A\" fill=\"none\" stroke-width=\"1\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\">\n"
            "<path d=\"M0 0L100 0\" stroke=\"#000000\" vector-effect=\"non-scaling-stroke\"/>\n"
            "</g>\n"
            "</svg>\n");
}

// A single point has no extent, so the frame is a 2 by 2 square around it. y is negated, putting
// (3, 4) at (3, -4) and the box at 2 -5. An entity with no layer lands in group "0", and the cross
// arms reach 0.008, which is 0.004 of the 2-wide view.
TEST(RenderFrame, SinglePointHasSquareFrameAndSixDecimals) {
  const auto svg = render(doc_with({entity(m::Point{{3, 4, 0}})}), {});
  const auto lines = lines_of(svg);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1600\" viewBox=\"2 -5 2 2\">");
  EXPECT_EQ(lines[2], "<g data-layer=\"0\" fill=\"none\" stroke-width=\"1\" stroke-linecap=\"round\" "
                      "stroke-linejoin=\"round\">");
  EXPECT_EQ(lines[3], "<path d=\"M2.992 -4L3.008 -4M3 -4.008L3 -3.992\"" + stroke("#000000") + "/>");
}

// With nothing to draw, the frame is 0 0 100 100 at 1600 square. Empty models, hidden-only
// entities, a model index past the end and a document with no models all give it, and resetting
// the background removes the rect.
TEST(RenderFrame, EmptyFrames) {
  struct Row {
    const char* name;
    m::Document doc;
    SvgOptions options;
    const char* svg;
  };
  SvgOptions no_background;
  no_background.background.reset();
  SvgOptions other_model;
  other_model.model = 1;
  m::Entity hidden = entity(m::Point{{1, 1, 0}});
  hidden.visible = false;
  const char* kWhite =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1600\" viewBox=\"0 0 100 100\">\n"
      "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ffffff\"/>\n"
      "</svg>\n";
  const Row rows[] = {
      {"empty model", doc_with({}), {}, kWhite},
      {"only hidden entities", doc_with({hidden}), {}, kWhite},
      {"model index out of range", doc_with({entity(m::Point{})}), other_model, kWhite},
      {"no models", m::Document{}, {}, kWhite},
      {"no background", doc_with({}), no_background,
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1600\" viewBox=\"0 0 100 100\">\n"
       "</svg>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(render(row.doc, row.options), row.svg);
  }
}

TEST(RenderFrame, WidthAndStrokeSanitised) {
  const auto doc = doc_with({entity(line({0, 0, 0}, {100, 0, 0}), "A")});
  // Zero, negative, infinite and NaN width and stroke fall back to 1600 and 1.
  for (double bad : {0.0, -5.0, kInf, kNaN}) {
    SCOPED_TRACE(bad);
    SvgOptions o;
    o.width = bad;
    o.stroke = bad;
    const auto lines = lines_of(render(doc, o));
    EXPECT_TRUE(lines[0].find(" width=\"1600\" height=\"61.54\"") != std::string::npos) << lines[0];
    EXPECT_TRUE(lines[2].find(" stroke-width=\"1\" ") != std::string::npos) << lines[2];
  }
  SvgOptions o;
  // 800.125 is exact in binary, so at two decimals its tie goes to the even 800.12. The height is
  // 800.125 * 4 / 104 = 30.774, written as 30.77, and the stroke is written with three decimals.
  o.width = 800.125;
  o.stroke = 0.3333;
  const auto lines = lines_of(render(doc, o));
  EXPECT_TRUE(lines[0].find(" width=\"800.12\" height=\"30.77\"") != std::string::npos) << lines[0];
  EXPECT_TRUE(lines[2].find(" stroke-width=\"0.333\" ") != std::string::npos) << lines[2];
}

// The smallest subnormal width is written as "0", while the height is kept at least 1.
TEST(RenderFrame, TinyWidthGivesHeightOfAtLeastOne) {
  SvgOptions o;
  o.width = 5e-324;
  const auto svg = render(doc_with({entity(line({0, 0, 0}, {100, 0, 0}))}), o);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"1\" "));
}

// The background text goes verbatim, escaped, into the rect's fill, and is parsed only to choose
// the contrast. "  BLACK " turns ACI 7 white and "#12345" counts as white, while an absent or
// empty background draws no rect and contrasts with white.
TEST(RenderFrame, BackgroundTextAndContrast) {
  struct Row {
    const char* name;
    std::optional<std::string> background;
    m::Color color;
    const char* rect;  // nullptr: no rectangle
    const char* stroke_hex;
  };
  const Row rows[] = {
      {"index 7 on white is black", "#ffffff", m::Color::aci(7), "fill=\"#ffffff\"", "#000000"},
      {"BLACK kept verbatim, index 7 white", "  BLACK ", m::Color::aci(7), "fill=\"  BLACK \"", "#ffffff"},
      {"#000f is black", "#000f", m::Color::aci(7), "fill=\"#000f\"", "#ffffff"},
      {"#12345 counts as white", "#12345", m::Color::aci(7), "fill=\"#12345\"", "#000000"},
      {"yellow on white is black", "#ffffff", m::Color::rgb(255, 255, 0), "fill=\"#ffffff\"", "#000000"},
      {"grey 200 kept", "#ffffff", m::Color::rgb(200, 200, 200), "fill=\"#ffffff\"", "#c8c8c8"},
      {"white entity on white", "white", m::Color::aci(255), "fill=\"white\"", "#000000"},
      {"no background: contrast with white", std::nullopt, m::Color::aci(2), nullptr, "#000000"},
      {"empty background: no rectangle", "", m::Color::aci(1), nullptr, "#ff0000"},
      {"escaped fill", "a<\"b\">", m::Color::aci(1), "fill=\"a&lt;&quot;b&quot;&gt;\"", "#ff0000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SvgOptions o;
    o.background = row.background;
    const auto lines = lines_of(render(doc_with({entity(line({0, 0, 0}, {100, 0, 0}), "A", row.color)}), o));
    // at is the index of the group tag, 1 without a rect and 2 with one, and the path follows it.
    std::size_t at = 1;
    if (row.rect != nullptr) {
      EXPECT_EQ(lines[1], std::string("<rect x=\"-2\" y=\"-2\" width=\"104\" height=\"4\" ") + row.rect + "/>");
      at = 2;
    }
    EXPECT_EQ(lines[at + 1], "<path d=\"M0 0L100 0\"" + stroke(row.stroke_hex) + "/>");
  }
}

// Groups follow the first entity that uses each layer, not the layer table. An entity with no
// layer joins the explicit "0", a declared layer with no entity gets no group, and the name is
// escaped, giving B, A, 0, x&amp;y.
TEST(RenderFrame, LayerGroupsInFirstUseOrder) {
  m::Document doc = doc_with({entity(line({0, 0, 0}, {1, 0, 0}), "B"), entity(line({0, 1, 0}, {1, 1, 0}), "A"),
                            entity(line({0, 2, 0}, {1, 2, 0}), "B"), entity(line({0, 3, 0}, {1, 3, 0}), "0"),
                            entity(line({0, 4, 0}, {1, 4, 0})), entity(line({0, 5, 0}, {1, 5, 0}), "x&y")});
  // Declared in another order, and one declared layer receives nothing.
  for (const char* name : {"Unused", "A", "B", "0", "x&y"}) {
    m::Layer l;
    l.name = name;
    doc.layers.push_back(l);
  }
  std::vector<std::string> groups;
  for (const auto& l : lines_of(render(doc, {}))) {
    // 15 is the length of <g data-layer=", so the substring is the name up to its closing quote.
    if (l.starts_with("<g data-layer=\"")) groups.push_back(l.substr(15, l.find('"', 15) - 15));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"B", "A", "0", "x&amp;y"}));
}

// Images go to one data-kind="images" group and never to a layer group, each drawn as a dashed
// outline of position, u and v. The 100 by 50 extent with margin 2 gives -2 -52 104 54 and height
// 1600 * 54 / 104 = 830.77.
TEST(RenderFrame, ImagesInTheirOwnGroup) {
  m::Image img;
  img.position = {0, 0, 0};
  img.u_vector = {100, 0, 0};
  img.v_vector = {0, 50, 0};
  m::Entity shared = entity(img, "A");
  shared.props.set("dgn.raster_extent_shared", m::Value::integer(1));
  m::Entity text_true = entity(img, "A");
  text_true.props.set("dgn.raster_extent_shared", m::Value::text("true"));
  const auto svg = render(doc_with({entity(img, "A"), shared, text_true}), {});
  const auto lines = lines_of(svg);
  // Only images: measured on the second try, with images included.
  EXPECT_EQ(lines[0], "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"830.77\" "
                      "viewBox=\"-2 -52 104 54\">");
  EXPECT_EQ(lines[2], "<g data-kind=\"images\" fill=\"none\" stroke-width=\"1\">");
  const std::string d = "<path d=\"M0 0L100 0L100 -50L0 -50Z\"" + stroke("#000000");
  EXPECT_EQ(lines[3], d + " stroke-dasharray=\"4 3\"/>");
  // An integer 1 in dgn.raster_extent_shared adds stroke-opacity 0.25; the text "true" in the
  // third image does not.
  EXPECT_EQ(lines[4], d + " stroke-opacity=\"0.25\" stroke-dasharray=\"4 3\"/>");
  EXPECT_EQ(lines[5], d + " stroke-dasharray=\"4 3\"/>");
  EXPECT_EQ(lines[6], "</g>");
  EXPECT_EQ(svg.find("data-layer"), std::string::npos);

  SvgOptions no_images;
  no_images.images = false;
  // With images off, the image is not drawn at all.
  EXPECT_EQ(elements_of(render(doc_with({entity(img)}), no_images)), std::vector<std::string>{});
}

// ---- budgets ----

TEST(RenderBudget, ByteBudgetStopsAtTheNextEntity) {
  // With max_bytes 0 the first line is still drawn and the second is refused. The svg tag then
  // gets data-truncated, and a 70-byte comment follows it.
  const auto doc = doc_with({entity(line({0, 0, 0}, {100, 0, 0})), entity(line({0, 10, 0}, {100, 10, 0}))});
  SvgOptions o;
  o.max_bytes = 0;
  const auto svg = render(doc, o);
  const auto lines = lines_of(svg);
  EXPECT_TRUE(lines[0].ends_with(" data-truncated=\"true\">")) << lines[0];
  EXPECT_EQ(lines[1], "<!-- velmox: drawing truncated, work or output size limit reached -->");
  EXPECT_EQ(lines[1].size() + 1, 70u);
  EXPECT_EQ(elements_of(svg).size(), 1u);

  // A budget the first element just reaches: the second is still drawn.
  const auto first = elements_of(render(doc_with({entity(line({0, 0, 0}, {100, 0, 0}))}), {}));
  ASSERT_EQ(first.size(), 1u);
  // The +1 is the line end that lines_of removed; written bytes equal to the budget do not stop
  // the next entity.
  o.max_bytes = first[0].size() + 1;  // exactly the first element's bytes
  const auto exact = render(doc, o);
  EXPECT_EQ(elements_of(exact).size(), 2u);
  EXPECT_EQ(exact.find("data-truncated"), std::string::npos);

  // One entity only: never reaches a second, so not truncated.
  o.max_bytes = 0;
  // The only entity is drawn, and since no later entity is refused, the drawing is not marked.
  EXPECT_EQ(render(doc_with({entity(line({0, 0, 0}, {100, 0, 0}))}), o).find("data-truncated"),
            std::string::npos);
}

// Each point costs 1 here, so with max_work 2 the third point at x = 20 is not reached. The frame
// covers 0..10 with margin 0.2: viewBox -0.2 -0.2 10.4 0.4, height 1600 * 0.4 / 10.4 = 61.54.
TEST(RenderBudget, WorkBudget) {
  const auto doc = doc_with({entity(m::Point{{0, 0, 0}}), entity(m::Point{{10, 0, 0}}), entity(m::Point{{20, 0, 0}})});
  SvgOptions o;
  o.max_work = 2;  // two points of cost 1
  const auto svg = render(doc, o);
  const auto lines = lines_of(svg);
  // Frame from the two points reached: 0..10.
  EXPECT_EQ(lines[0], "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"61.54\" "
                      "viewBox=\"-0.2 -0.2 10.4 0.4\" data-truncated=\"true\">");
  EXPECT_EQ(lines[1], "<!-- velmox: drawing truncated, work or output size limit reached -->");
  EXPECT_EQ(elements_of(svg).size(), 2u);

  // Zero work measures nothing and gives the empty frame without the truncation mark.
  o.max_work = 0;  // nothing measured: the empty frame, not marked
  EXPECT_EQ(lines_of(render(doc, o))[0],
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1600\" viewBox=\"0 0 100 100\">");

  o.max_work = 3;
  // Three units reach all three points, so nothing is marked.
  EXPECT_EQ(render(doc, o).find("data-truncated"), std::string::npos);
}

// Nesting past depth 32 is dropped without data-truncated. 32 group levels of points, 32 block
// levels of points and the insert met at depth 32, drawn as a cross, make 65 elements.
TEST(RenderBudget, HostileNestingIsCutAtDepth32) {
  // 100000 groups, one inside the other, with a point at every level.
  m::Entity outer = entity(m::Point{{0, 0, 0}});
  {
    m::Entity leaf = entity(m::Point{{100000, 0, 0}});
    // Builds from the innermost outward: each group holds a point at x = i and the chain built so
    // far, so level i carries the point at x = i.
    for (int i = 99999; i >= 0; --i) {
      m::Group g;
      g.children.push_back(entity(m::Point{{static_cast<double>(i), 0, 0}}));
      g.children.push_back(std::move(leaf));
      leaf = entity(std::move(g));
    }
    outer = std::move(leaf);
  }
  // A chain of 100000 blocks, each inserting the next.
  m::Document doc = doc_with({std::move(outer)});
  // Block Bi draws a point and inserts B(i+1); the last name, B100000, is never defined.
  for (int i = 0; i < 100000; ++i) {
    m::Block b;
    b.name = "B" + std::to_string(i);
    b.entities.push_back(entity(m::Point{{0, 1, 0}}));
    m::Insert ins;
    ins.block = "B" + std::to_string(i + 1);
    ins.position = {1, 0, 0};
    b.entities.push_back(entity(ins));
    doc.blocks.push_back(std::move(b));
  }
  m::Insert top;
  top.block = "B0";
  doc.models[0].entities.push_back(entity(top));

  const auto svg = render(doc, {});
  EXPECT_EQ(svg.find("data-truncated"), std::string::npos);
  // Groups: the points of levels 0..31 (deeper groups are left out);
  // blocks: 32 levels of points, then the insert met at depth 32 as a cross.
  EXPECT_EQ(elements_of(svg).size(), 32u + 32u + 1u);
}

// ---- entities ----

// Entities drawn inside a fixed frame: a line from (0,0) to (200,0) on
// layer "frame" makes the decimals 4 and is left out of the result.
std::vector<std::string> drawn(std::vector<m::Entity> entities, SvgOptions o = {}) {
  entities.insert(entities.begin(), entity(line({0, 0, 0}, {200, 0, 0}), "frame"));
  std::vector<std::string> out;
  for (const auto& l : elements_of(render(doc_with(std::move(entities)), o))) {
    if (l != "<path d=\"M0 0L200 0\"" + stroke("#000000") + "/>") out.push_back(l);
  }
  return out;
}

// The frame is 200 wide plus a 4 margin on each side, so the view is 208 and a point's cross arm
// is 0.004 * 208 = 0.832.
TEST(RenderEntities, GeometryByKind) {
  m::Polyline triangle;
  triangle.vertices = {{{0, 0, 0}}, {{10, 0, 0}}, {{10, 10, 0}}};
  triangle.closed = true;
  m::Polyline bulged;
  // A bulge of 1 makes a half circle of radius 1 over the chord from (0, 0) to (2, 0).
  bulged.vertices = {{{0, 0, 0}, 1.0}, {{2, 0, 0}}};
  m::Polyline single_closed;
  single_closed.vertices = {{{5, 5, 0}}};
  single_closed.closed = true;
  // Two fit points give a straight line, and even when closed it gets no Z.
  m::Spline fit_closed;
  fit_closed.fit_points = {{0, 0, 0}, {10, 10, 0}};
  fit_closed.closed = true;
  m::Spline cps_closed;
  // The degree-1 closed spline is sampled in 16 steps per span (10 / 16 = 0.625), and Z joins its
  // last point to the first.
  cps_closed.degree = 1;
  cps_closed.control_points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  cps_closed.closed = true;
  // A last point repeating the third is dropped, and a face with only two distinct points draws
  // nothing.
  m::Face face4{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {10, 10, 0}}, false};
  m::Face face_filled{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, true};
  m::Face face2{{{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}}, false};
  // Face {0, 5, 1} names vertex 5, which does not exist, so only 0 and 1 remain; the single-index
  // face {7} draws nothing.
  m::Mesh mesh{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {{0, 5, 1}, {7}, {0, 1, 2}}};
  // Outer ring and hole each repeat their first point, which stays as an L before Z; both rings
  // share one path filled even-odd.
  m::Polygon polygon{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}}, {{{2, 1, 0}, {8, 1, 0}, {8, 7, 0}, {2, 1, 0}}}};
  m::Ellipse ellipse;
  ellipse.center = {10, 10, 0};
  ellipse.major_axis = {4, 0, 0};
  ellipse.ratio = 0.5;
  m::Ellipse half_ellipse = ellipse;
  // Ratio 0.5 gives ry = 4 * 0.5 = 2. end_param pi draws the half from (14, 10) to (6, 10) with no
  // Z, while the full ellipse is two half arcs with Z.
  half_ellipse.end_param = kPi;
  m::Insert insert;
  // A block that does not exist leaves the insert drawn as a cross at its position.
  insert.block = "missing";
  insert.position = {50, 50, 0};
  m::Dimension dim1;
  dim1.points = {{1, 1, 0}};
  m::Dimension dim2;
  dim2.points = {{1, 1, 0}, {5, 1, 0}};

  struct Row {
    const char* name;
    m::EntityKind kind;
    std::vector<std::string> out;
  };
  const std::string black = stroke("#000000");
  // Circles and closed arcs are two half arcs ending in Z, and equal start and end angles mean a
  // full turn. Dimensions and leaders draw a line through their points only when there are at
  // least two.
  const std::vector<Row> rows = {
      {"point", m::Point{{10, 20, 0}}, {"<path d=\"M9.168 -20L10.832 -20M10 -20.832L10 -19.168\"" + black + "/>"}},
      {"circle r=5", m::Circle{{0, 0, 0}, 5},
       {"<path d=\"M5 0A5 5 0 0 0 -5 0A5 5 0 0 0 5 0Z\"" + black + "/>"}},
      {"arc 0..pi/2: no Z", m::Arc{{0, 0, 0}, 5, 0, kPi / 2}, {"<path d=\"M5 0A5 5 0 0 0 0 -5\"" + black + "/>"}},
      {"arc 0..2pi: closed", m::Arc{{0, 0, 0}, 5, 0, 2 * kPi},
       {"<path d=\"M5 0A5 5 0 0 0 -5 0A5 5 0 0 0 5 0Z\"" + black + "/>"}},
      {"arc 1..1: closed", m::Arc{{0, 0, 0}, 5, 1, 1},
       {"<path d=\"M2.7015 -4.2074A5 5 0 0 0 -2.7015 4.2074A5 5 0 0 0 2.7015 -4.2074Z\"" + black + "/>"}},
      {"closed triangle", triangle, {"<path d=\"M0 0L10 0L10 -10L0 0Z\"" + black + "/>"}},
      {"bulge 1", bulged, {"<path d=\"M0 0A1 1 0 0 0 2 0\"" + black + "/>"}},
      {"single closed vertex", single_closed, {"<path d=\"M5 -5L5 -5Z\"" + black + "/>"}},
      {"empty polyline", m::Polyline{}, {}},
      {"ellipse", ellipse, {"<path d=\"M14 -10A4 2 0 0 0 6 -10A4 2 0 0 0 14 -10Z\"" + black + "/>"}},
      {"half ellipse", half_ellipse, {"<path d=\"M14 -10A4 2 0 0 0 6 -10\"" + black + "/>"}},
      {"spline two fit points closed: no Z", fit_closed, {"<path d=\"M0 0L10 -10\"" + black + "/>"}},
      {"spline degree 1 closed", cps_closed,
       {"<path d=\"M0 0L0.625 0L1.25 0L1.875 0L2.5 0L3.125 0L3.75 0L4.375 0L5 0L5.625 0L6.25 0L6.875 0L7.5 0L8.125 "
        "0L8.75 0L9.375 0L10 0L10 -0.625L10 -1.25L10 -1.875L10 -2.5L10 -3.125L10 -3.75L10 -4.375L10 -5L10 "
        "-5.625L10 -6.25L10 -6.875L10 -7.5L10 -8.125L10 -8.75L10 -9.375L10 -10Z\"" +
        black + "/>"}},
      {"empty spline", m::Spline{}, {}},
      {"unexpanded insert", insert, {"<path d=\"M49.168 -50L50.832 -50M50 -50.832L50 -49.168\"" + black + "/>"}},
      {"dimension one point", dim1, {}},
      {"dimension two points", dim2, {"<path d=\"M1 -1L5 -1\"" + black + "/>"}},
      {"leader one point", m::Leader{{{1, 1, 0}}, true}, {}},
      {"leader", m::Leader{{{1, 1, 0}, {2, 2, 0}, {3, 1, 0}}, true},
       {"<path d=\"M1 -1L2 -2L3 -1\"" + black + "/>"}},
      {"face with repeated last point", face4, {"<path d=\"M0 0L10 0L10 -10Z\"" + black + "/>"}},
      {"filled face", face_filled, {"<path d=\"M0 0L10 0L10 -10Z\" fill=\"#000000\"" + black + "/>"}},
      {"face of two distinct points", face2, {}},
      {"mesh", mesh, {"<path d=\"M0 0L10 0ZM0 0L10 0L10 -10Z\"" + black + "/>"}},
      {"polygon with hole", polygon,
       {"<path d=\"M0 0L10 0L10 -10L0 0ZM2 -1L8 -1L8 -7L2 -1Z\" fill=\"#000000\" fill-rule=\"evenodd\"" + black +
        "/>"}},
      {"viewport", m::Viewport{{1, 1, 0}, 10, 10, {0, 0, 0}, 5}, {}},
      {"unknown", m::Unknown{"PROXY"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row is on layer L, so its element is the only one beside the frame.
    EXPECT_EQ(drawn({entity(row.kind, "L")}), row.out);
  }
}

// A block "B" holding one entity, and an insert of it.
m::Document with_block(m::Entity inner, m::Insert insert, std::optional<std::string> insert_layer,
                       m::Color insert_color) {
  m::Block b;
  b.name = "B";
  b.entities.push_back(std::move(inner));
  insert.block = "B";
  m::Document d = doc_with({entity(line({0, 0, 0}, {200, 0, 0}), "frame"), entity(insert, insert_layer, insert_color)});
  d.blocks.push_back(std::move(b));
  return d;
}

// An entity on "0" with a by-block colour sits inside an insert on layer A of ACI 5, so only the
// frame and A groups appear and the point is blue. The point (1, 1), scaled by 10 and moved by
// (100, 0), lands at (110, 10), written with y -10 and the same 0.832 arm.
TEST(RenderEntities, InsideInserts) {
  m::Insert scaled;
  scaled.position = {100, 0, 0};
  scaled.scale = {10, 10, 10};
  m::Insert plain;
  plain.position = {100, 0, 0};

  // Layer "0" and by-block inside an insert on layer A of colour 5.
  auto svg = render(with_block(entity(m::Point{{1, 1, 0}}, "0", m::Color::by_block()), scaled, "A",
                               m::Color::aci(5)),
                    {});
  auto lines = lines_of(svg);
  std::vector<std::string> groups;
  for (const auto& l : lines) {
    if (l.starts_with("<g data-layer=\"")) groups.push_back(l.substr(15, l.find('"', 15) - 15));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"frame", "A"}));
  // The cross keeps its size (0.004 of the view) at the transformed place.
  EXPECT_EQ(elements_of(svg).back(), "<path d=\"M109.168 -10L110.832 -10M110 -10.832L110 -9.168\"" +
                                         stroke("#0000ff") + "/>");

  // By block at top level is black.
  EXPECT_EQ(drawn({entity(m::Point{{10, 20, 0}}, "L", m::Color::by_block())}).back(),
            "<path d=\"M9.168 -20L10.832 -20M10 -20.832L10 -19.168\"" + stroke("#000000") + "/>");

  // Expansion switched off: the insert is a cross.
  SvgOptions o;
  // With expand_blocks off, the insert is a cross at (100, 0) in its own colour, ACI 1 red.
  o.expand_blocks = false;
  svg = render(with_block(entity(m::Point{{1, 1, 0}}), plain, "A", m::Color::aci(1)), o);
  EXPECT_EQ(elements_of(svg).back(),
            "<path d=\"M99.168 0L100.832 0M100 -0.832L100 0.832\"" + stroke("#ff0000") + "/>");
}

// A by-layer colour takes the layer's colour, ACI 1 red for R; a layer absent from the table gives
// black.
TEST(RenderEntities, ByLayerColours) {
  m::Document doc = doc_with({entity(line({0, 0, 0}, {200, 0, 0}), "frame"),
                            entity(line({0, 1, 0}, {1, 1, 0}), "R", m::Color::by_layer()),
                            entity(line({0, 2, 0}, {1, 2, 0}), "missing", m::Color::by_layer())});
  m::Layer red;
  red.name = "R";
  red.color = m::Color::aci(1);
  doc.layers.push_back(red);
  const auto els = elements_of(render(doc, {}));
  ASSERT_EQ(els.size(), 3u);
  // els[0] is the frame line.
  EXPECT_EQ(els[1], "<path d=\"M0 -1L1 -1\"" + stroke("#ff0000") + "/>");
  EXPECT_EQ(els[2], "<path d=\"M0 -2L1 -2\"" + stroke("#000000") + "/>");
}

// ---- text ----

m::Text text_at(Point3 p, double height, double rotation, std::string value) {
  m::Text t;
  t.position = p;
  t.height = height;
  t.rotation = rotation;
  t.value = std::move(value);
  return t;
}

// "abc" at (10, 20), 2.5 high, aligned by `h` and `v`.
m::Text abc_aligned(m::HAlign h, m::VAlign v) {
  m::Text t = text_at({10, 20, 0}, 2.5, 0, "abc");
  t.halign = h;
  t.valign = v;
  return t;
}

// Positions are y-negated, and rotation pi/6 becomes rotate(-30 ...) in degrees with the sign
// flipped. The value is escaped, while codes such as \P and %% stay literal. Middle and Center
// both anchor middle with a central baseline, Right with Top gives end and hanging, and Fit with
// no end point falls back to plain start.
TEST(RenderText, SingleLine) {
  m::Text plain = text_at({10, 20, 0}, 2.5, 0, "abc");
  m::Text rotated = text_at({10, 20, 0}, 2.5, kPi / 6, "abc");
  m::Text specials = text_at({10, 20, 0}, 2.5, 0, "a<b>&\\P%%c");
  m::Text aligned = text_at({0, 0, 0}, 2.5, 0, "0123456789");
  aligned.halign = m::HAlign::Aligned;
  aligned.end_point = Point3{30, 0, 0};
  // Aligned fits the 30-wide span through the font size, giving 5, while Fit keeps 2.5 and
  // stretches with textLength 30. A coincident end point, zero height or negative height draws
  // nothing.
  m::Text fit = aligned;
  fit.halign = m::HAlign::Fit;
  m::Text aligned_same = aligned;
  aligned_same.end_point = Point3{0, 0, 0};

  struct Row {
    const char* name;
    m::Text text;
    std::vector<std::string> out;
  };
  const std::vector<Row> rows = {
      {"left baseline", plain,
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"start\" fill=\"#000000\">abc</text>"}},
      {"rotated pi/6", rotated,
       {"<text x=\"10\" y=\"-20\" transform=\"rotate(-30 10 -20)\" font-size=\"2.5\" text-anchor=\"start\" "
        "fill=\"#000000\">abc</text>"}},
      {"escaped, codes kept", specials,
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"start\" fill=\"#000000\">"
        "a&lt;b&gt;&amp;\\P%%c</text>"}},
      {"middle bottom", abc_aligned(m::HAlign::Middle, m::VAlign::Bottom),
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"middle\" dominant-baseline=\"central\" "
        "fill=\"#000000\">abc</text>"}},
      {"right top", abc_aligned(m::HAlign::Right, m::VAlign::Top),
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"end\" dominant-baseline=\"hanging\" "
        "fill=\"#000000\">abc</text>"}},
      {"center middle", abc_aligned(m::HAlign::Center, m::VAlign::Middle),
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"middle\" dominant-baseline=\"central\" "
        "fill=\"#000000\">abc</text>"}},
      {"fit without end point", abc_aligned(m::HAlign::Fit, m::VAlign::Top),
       {"<text x=\"10\" y=\"-20\" font-size=\"2.5\" text-anchor=\"start\" fill=\"#000000\">abc</text>"}},
      {"aligned", aligned,
       {"<text x=\"0\" y=\"0\" font-size=\"5\" text-anchor=\"start\" fill=\"#000000\">0123456789</text>"}},
      {"fit", fit,
       {"<text x=\"0\" y=\"0\" font-size=\"2.5\" text-anchor=\"start\" textLength=\"30\" "
        "lengthAdjust=\"spacingAndGlyphs\" fill=\"#000000\">0123456789</text>"}},
      {"aligned, points coincide", aligned_same, {}},
      {"height 0", text_at({10, 20, 0}, 0, 0, "abc"), {}},
      {"negative height", text_at({10, 20, 0}, -1, 0, "abc"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(drawn({entity(row.text, "T")}), row.out);
  }

  SvgOptions no_text;
  no_text.text = false;
  // With text off, nothing is drawn.
  EXPECT_EQ(drawn({entity(plain, "T")}, no_text), std::vector<std::string>{});
}

// The insert scales and moves (1, 1) to (102, 2), written with y negated, and doubles the size
// from 2.5 to 5.
TEST(RenderText, ScaledByInsert) {
  m::Insert twice;
  twice.position = {100, 0, 0};
  twice.scale = {2, 2, 2};
  const auto svg =
      render(with_block(entity(text_at({1, 1, 0}, 2.5, 0, "abc")), twice, "A", m::Color::aci(7)), {});
  EXPECT_EQ(elements_of(svg).back(),
            "<text x=\"102\" y=\"-2\" font-size=\"5\" text-anchor=\"start\" fill=\"#000000\">abc</text>");
}

// Lines are 2.5 * 5 / 3 = 4.1667 apart, and each further line steps 4.1667. The first tspan's dy
// is minus the stacked height for a bottom attachment (-4.1667 for two lines), half that for
// middle and 0 for top. A non-empty plain replaces the value and is split at CR LF; the value is
// split at \P.
TEST(RenderText, MultiLine) {
  auto mtext = [](m::Attachment a, std::string value, std::string plain) {
    m::MText t;
    t.position = {10, 20, 0};
    t.height = 2.5;
    t.attachment = a;
    t.value = std::move(value);
    t.plain = std::move(plain);
    return t;
  };
  struct Row {
    const char* name;
    m::MText text;
    std::string out;
  };
  const std::string head = "<text x=\"10\" y=\"-20\" font-size=\"2.5\" ";
  const std::vector<Row> rows = {
      {"bottom left", mtext(m::Attachment::BottomLeft, "one\\Ptwo", ""),
       head + "text-anchor=\"start\" fill=\"#000000\"><tspan x=\"10\" dy=\"-4.1667\">one</tspan>"
              "<tspan x=\"10\" dy=\"4.1667\">two</tspan></text>"},
      {"middle left", mtext(m::Attachment::MiddleLeft, "one\\Ptwo", ""),
       head + "text-anchor=\"start\" dominant-baseline=\"central\" fill=\"#000000\">"
              "<tspan x=\"10\" dy=\"-2.0833\">one</tspan><tspan x=\"10\" dy=\"4.1667\">two</tspan></text>"},
      {"top left", mtext(m::Attachment::TopLeft, "one\\Ptwo", ""),
       head + "text-anchor=\"start\" dominant-baseline=\"hanging\" fill=\"#000000\">"
              "<tspan x=\"10\" dy=\"0\">one</tspan><tspan x=\"10\" dy=\"4.1667\">two</tspan></text>"},
      {"plain text wins, escaped", mtext(m::Attachment::TopRight, "{\\fArial;x}", "a<b\r\nc"),
       head + "text-anchor=\"end\" dominant-baseline=\"hanging\" fill=\"#000000\">"
              "<tspan x=\"10\" dy=\"0\">a&lt;b</tspan><tspan x=\"10\" dy=\"4.1667\">c</tspan></text>"},
      {"bottom center, one line", mtext(m::Attachment::BottomCenter, "x", ""),
       head + "text-anchor=\"middle\" fill=\"#000000\"><tspan x=\"10\" dy=\"0\">x</tspan></text>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(drawn({entity(row.text, "T")}), std::vector<std::string>{row.out});
  }
}

// ---- hatches ----

m::HatchEdge edge_line(Point3 a, Point3 b) { return {m::LineEdge{a, b}}; }

// A square loop traced counter-clockwise from (lo, lo) as four line edges, each ending where the
// next starts.
m::HatchLoop square(double lo, double hi) {
  m::HatchLoop l;
  l.edges = {edge_line({lo, lo, 0}, {hi, lo, 0}), edge_line({hi, lo, 0}, {hi, hi, 0}),
             edge_line({hi, hi, 0}, {lo, hi, 0}), edge_line({lo, hi, 0}, {lo, lo, 0})};
  return l;
}

// A solid hatch is filled even-odd with no stroke; a patterned one draws only its stroked outline.
TEST(RenderHatch, Loops) {
  m::Hatch holed;
  holed.solid = true;
  holed.loops = {square(0, 10), square(2, 8)};
  m::Hatch outline = holed;
  outline.solid = false;
  outline.pattern = "ANSI31";

  m::Hatch gap;
  gap.loops.resize(1);
  // The second edge starts 1 away from the first one's end and is joined to it by a line to (10,
  // 1); the third starts 1e-9 from the second one's end and adds nothing.
  gap.loops[0].edges = {edge_line({0, 0, 0}, {10, 0, 0}), edge_line({10, 1, 0}, {10, 10, 0}),
                        edge_line({10, 10.000000001, 0}, {0, 0, 0})};

  m::Hatch cw;
  cw.loops.resize(1);
  // With ccw false, the arc runs clockwise from 0 to pi/2, turning 3pi/2, so large-arc and sweep
  // are both 1.
  cw.loops[0].edges = {{m::ArcEdge{{0, 0, 0}, 5, 0, kPi / 2, false}}};
  m::Hatch full;
  full.loops.resize(1);
  full.loops[0].edges = {{m::ArcEdge{{0, 0, 0}, 5, 1, 1, true}}};
  m::Hatch ellipse;
  ellipse.loops.resize(1);
  ellipse.loops[0].edges = {{m::EllipseEdge{{0, 0, 0}, {4, 0, 0}, 0.5, 0, kPi, true}}, edge_line({-4, 0, 0}, {4, 0, 0})};
  m::Hatch poly;
  poly.loops.resize(1);
  poly.loops[0].edges = {{m::PolylineEdge{{{{0, 0, 0}, 1.0}, {{2, 0, 0}}}, true}}};
  m::Hatch spline;
  spline.loops.resize(1);
  // A degree-1 edge of two control points is sampled in 16 steps (1 / 16 = 0.0625); a degree-3
  // edge with one control point adds just that point, and one with none adds nothing.
  spline.loops[0].edges = {{m::SplineEdge{1, {}, {{0, 0, 0}, {1, 0, 0}}, {}}},
                           {m::SplineEdge{3, {}, {{1, 1, 0}}, {}}},
                           {m::SplineEdge{3, {}, {}, {}}}};
  m::Hatch empty;
  // Two loops with no edges give no points and no element.
  empty.loops.resize(2);

  const std::string black = stroke("#000000");
  struct Row {
    const char* name;
    m::Hatch hatch;
    std::vector<std::string> out;
  };
  const std::vector<Row> rows = {
      {"solid square with a hole", holed,
       {"<path d=\"M0 0L10 0L10 -10L0 -10L0 0ZM2 -2L8 -2L8 -8L2 -8L2 -2Z\" fill=\"#000000\" "
        "fill-rule=\"evenodd\" stroke=\"none\"/>"}},
      {"pattern: outline only", outline,
       {"<path d=\"M0 0L10 0L10 -10L0 -10L0 0ZM2 -2L8 -2L8 -8L2 -8L2 -2Z\" fill-rule=\"evenodd\"" + black +
        "/>"}},
      {"gap bridged by a line, tiny gap ignored", gap,
       {"<path d=\"M0 0L10 0L10 -1L10 -10L0 0Z\" fill-rule=\"evenodd\"" + black + "/>"}},
      {"clockwise arc: large arc", cw, {"<path d=\"M5 0A5 5 0 1 1 0 -5Z\" fill-rule=\"evenodd\"" + black + "/>"}},
      {"equal angles: full circle", full,
       {"<path d=\"M2.7015 -4.2074A5 5 0 0 0 -2.7015 4.2074A5 5 0 0 0 2.7015 -4.2074Z\" fill-rule=\"evenodd\"" +
        black + "/>"}},
      {"half ellipse and its chord", ellipse,
       {"<path d=\"M4 0A4 2 0 0 0 -4 0L4 0Z\" fill-rule=\"evenodd\"" + black + "/>"}},
      {"bulged polyline edge", poly, {"<path d=\"M0 0A1 1 0 0 0 2 0L0 0Z\" fill-rule=\"evenodd\"" + black + "/>"}},
      {"spline edges", spline,
       {"<path d=\"M0 0L0.0625 0L0.125 0L0.1875 0L0.25 0L0.3125 0L0.375 0L0.4375 0L0.5 0L0.5625 0L0.625 0L0.6875 "
        "0L0.75 0L0.8125 0L0.875 0L0.9375 0L1 0L1 -1Z\" fill-rule=\"evenodd\"" +
        black + "/>"}},
      {"no points", empty, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(drawn({entity(row.hatch, "H")}), row.out);
  }
}

}  // namespace
}  // namespace velmox_core::svg
