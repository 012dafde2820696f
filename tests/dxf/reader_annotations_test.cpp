// SPLINE, TEXT, MTEXT, INSERT with ATTRIB, ATTDEF, DIMENSION, LEADER,
// IMAGE and VIEWPORT.
#include <gtest/gtest.h>

#include <cmath>

#include "dxf/reader.h"
#include "entity_fixtures.h"
#include "tests/numbers.h"

namespace {

using namespace dxf_test;  // the fixtures; `model` and its point, vector and value types

// Extrusion (0, 0, -1). The tests below expect object-frame points under it to map (x, y) to world
// (-x, y), for example TEXT at 10=2 lands at x = -2.
const std::string kFlipped = ascii({{210, "0"}, {220, "0"}, {230, "-1"}});

// ---- SPLINE ----

TEST(Spline, DegreeKnotsWeightsPointsAndClosed) {
  struct Row {
    std::string name;
    std::string groups;
    std::uint32_t degree;
    std::vector<double> knots;
    std::vector<double> weights;
    bool closed;
    std::int64_t flags;
  };
  // Degree comes from 71, clamped to 0..1000 and left at 3 when unreadable. Unreadable 40 and 41
  // values are dropped, so seven knot groups give six knots. Closed is set for 70 = 2 and 11 but
  // not for 8. The flags property keeps 70 as written, or 0 when it is absent.
  const Row rows[] = {
      {"no 71 is cubic", "", 3, {}, {}, false, 0},
      {"71 = 5000 clamps", ascii({{71, "5000"}}), 1000, {}, {}, false, 0},
      {"71 = -2 clamps", ascii({{71, "-2"}}), 0, {}, {}, false, 0},
      {"71 text is cubic", ascii({{71, "x"}}), 3, {}, {}, false, 0},
      {"unreadable knot left out",
       ascii({{40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "abc"}, {40, "1"}, {40, "1"}}), 3,
       {0, 0, 0, 1, 1, 1}, {}, false, 0},
      {"weights as read", ascii({{41, "1"}, {41, "x"}, {41, "0.5"}}), 3, {}, {1, 0.5}, false, 0},
      {"planar 8 is open", ascii({{70, "8"}}), 3, {}, {}, false, 8},
      {"periodic 2 is closed", ascii({{70, "2"}}), 3, {}, {}, true, 2},
      {"closed 1", ascii({{70, "11"}}), 3, {}, {}, true, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The entity header and the row's groups join into one record, which is the first and only
    // record converted.
    const model::Entity e = entity_of(ascii({{0, "SPLINE"}}) + row.groups);
    const auto& s = e.kind.get<model::Spline>();
    EXPECT_EQ(s.degree, row.degree);
    EXPECT_EQ(s.knots, row.knots);
    EXPECT_EQ(s.weights, row.weights);
    EXPECT_EQ(s.closed, row.closed);
    EXPECT_EQ(prop(e, "dxf.spline.flags"), Value::integer(row.flags));
  }
}

// The lone 20=9 before any 10 opens no point and is dropped. Control points come from 10/20/30 and
// fit points from 11/21/31, in file order, and the flipped extrusion leaves both in world
// coordinates.
TEST(Spline, ControlAndFitPointsInFileOrderIgnoringExtrusion) {
  const auto s = kind_of<model::Spline>(ascii({{0, "SPLINE"}, {20, "9"}, {10, "1"}, {20, "2"}, {30, "3"}, {11, "7"},
                                               {21, "8"}, {31, "9"}, {10, "4"}, {20, "5"}, {30, "6"}}) +
                                        kFlipped);
  EXPECT_EQ(s.control_points, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(s.fit_points, (std::vector<Point3>{{7, 8, 9}}));
}

TEST(Spline, KnotsAndWeightsInterleavedSkipUnreadableNumbers) {
  // Knots (40) and weights (41) are collected separately even when interleaved, and "x" and "y"
  // are skipped. An unreadable 10 still opens a point with x = 0, and the later 20 fills its y
  // even with a 40 between them.
  const auto s = kind_of<model::Spline>(ascii({{0, "SPLINE"}, {40, "1"}, {41, "x"}, {40, "y"}, {41, "2"}, {10, "z"},
                                               {40, "3"}, {20, "4"}, {41, "5"}}));
  EXPECT_EQ(s.knots, (std::vector<double>{1, 3}));
  EXPECT_EQ(s.weights, (std::vector<double>{2, 5}));
  EXPECT_EQ(s.control_points, (std::vector<Point3>{{0, 4, 0}}));
}

TEST(Spline, ListLimitsAtTheEdge) {
  auto repeat = [](int code, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += ascii({{code, "1"}});
    return out;
  };
  const std::string head = ascii({{0, "SPLINE"}});
  struct Row {
    std::string name;
    std::string groups;
    std::string error;
  };
  // Each list is capped on its own, so three control and three fit points pass a limit of 3. When
  // knots overflow, the knot error is reported even if weights or points came first in the file.
  const Row rows[] = {
      {"three of each", repeat(40, 3) + repeat(41, 3) + repeat(10, 3) + repeat(11, 3), ""},
      {"four knots, no points", repeat(40, 4), "limit exceeded: knot count exceeds 3"},
      {"knots before weights", repeat(41, 4) + repeat(40, 4), "limit exceeded: knot count exceeds 3"},
      {"four weights", repeat(41, 4), "limit exceeded: weight count exceeds 3"},
      {"four control points", repeat(10, 4), "limit exceeded: point count exceeds 3"},
      {"four fit points", repeat(11, 4), "limit exceeded: point count exceeds 3"},
      {"fit points before control points", repeat(11, 4) + repeat(10, 4), "limit exceeded: point count exceeds 3"},
      {"points before knots", repeat(10, 4) + repeat(40, 4), "limit exceeded: knot count exceeds 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // error_of yields "" on success, so the first row checks that exactly the limit is accepted.
    EXPECT_EQ(error_of(head + row.groups, max_vertices(3)), row.error);
  }
}

// ---- TEXT and MTEXT ----

TEST(Text, AlignmentChoosesThePlacingPoint) {
  using H = model::HAlign;
  using V = model::VAlign;
  struct Row {
    std::string name;
    std::string groups;
    H halign;
    V valign;
    Point3 position;
    std::optional<Point3> end_point;
  };
  const std::string p10 = ascii({{10, "0"}, {20, "0"}});
  const std::string p11 = ascii({{11, "5"}, {21, "0"}});
  // 72 selects the horizontal and 73 the vertical alignment. Any alignment other than
  // left-baseline places the text at 11, and falls back to 10 when 11 is absent. Fit (5) and
  // aligned (3) keep 10 as the position and take 11 as end_point. Out-of-range 72=7 and 73=4 act
  // as left and baseline.
  const Row rows[] = {
      {"72=1 with 11", ascii({{72, "1"}}) + p10 + p11, H::Center, V::Baseline, {5, 0, 0}, std::nullopt},
      {"72=1 without 11", ascii({{72, "1"}}) + p10, H::Center, V::Baseline, {0, 0, 0}, std::nullopt},
      {"72=0 73=2 with 11", ascii({{72, "0"}, {73, "2"}}) + p10 + p11, H::Left, V::Middle, {5, 0, 0}, std::nullopt},
      {"72=0 73=0 ignores 11", ascii({{72, "0"}, {73, "0"}}) + p10 + p11, H::Left, V::Baseline, {0, 0, 0},
       std::nullopt},
      {"72=5 fit", ascii({{72, "5"}}) + p10 + p11, H::Fit, V::Baseline, {0, 0, 0}, Point3{5, 0, 0}},
      {"72=3 aligned without 11", ascii({{72, "3"}}) + p10, H::Aligned, V::Baseline, {0, 0, 0}, std::nullopt},
      {"72=4 middle", ascii({{72, "4"}}) + p10 + p11, H::Middle, V::Baseline, {5, 0, 0}, std::nullopt},
      {"72=7 is left", ascii({{72, "7"}}) + p10 + p11, H::Left, V::Baseline, {0, 0, 0}, std::nullopt},
      {"73=4 is baseline", ascii({{73, "4"}}) + p10 + p11, H::Left, V::Baseline, {0, 0, 0}, std::nullopt},
      {"no points", "", H::Left, V::Baseline, {0, 0, 0}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto t = kind_of<model::Text>(ascii({{0, "TEXT"}}) + row.groups);
    EXPECT_EQ(t.halign, row.halign);
    EXPECT_EQ(t.valign, row.valign);
    EXPECT_EQ(t.position, row.position);
    EXPECT_EQ(t.end_point, row.end_point);
  }
}

TEST(Text, AnglesValueStyleAndFrame) {
  // 50 and 51 are degrees and become radians, so 15 gives about 0.2618. The empty 7 yields a
  // present empty style, unlike the bare TEXT whose style is absent. The position (2, 3) in the
  // object frame maps to world (-2, 3, 0), while the rotation stays as written.
  const auto t = kind_of<model::Text>(ascii({{0, "TEXT"}, {1, "Hi"}, {7, ""}, {40, "2.5"}, {50, "90"}, {51, "15"},
                                             {10, "2"}, {20, "3"}}) +
                                      kFlipped);
  EXPECT_DOUBLE_EQ(t.rotation, kPi / 2);
  EXPECT_NEAR(t.oblique, 0.2618, 1e-4);
  EXPECT_EQ(t.value, "Hi");
  EXPECT_EQ(t.style, "");
  EXPECT_EQ(t.height, 2.5);
  EXPECT_EQ(t.width_factor, 1.0);
  EXPECT_EQ(t.position, (Point3{-2, 3, 0}));
  EXPECT_EQ(t.normal, (Vec3{0, 0, -1}));

  const auto bare = kind_of<model::Text>(ascii({{0, "TEXT"}}));
  EXPECT_EQ(bare.value, "");
  EXPECT_EQ(bare.style, std::nullopt);
}

TEST(MText, ValueRotationAttachmentAndSpacing) {
  using A = model::Attachment;
  struct Row {
    std::string name;
    std::string groups;
    std::string value;
    double rotation;
    A attachment;
    double line_spacing;
  };
  // The value joins every 3 chunk in order and then the first 1, giving "abc" + "def" + "ghi"; a
  // second 1 is ignored. An 11 direction (0, 1, 0) outranks 50 and gives pi/2. 71 values 1 to 9
  // pick the attachment, and 0 or 10 fall back to top-left. Line spacing defaults to 1.
  const Row rows[] = {
      {"3 abc, 1 ghi, 3 def", ascii({{3, "abc"}, {1, "ghi"}, {3, "def"}}), "abcdefghi", 0, A::TopLeft, 1},
      {"second 1 not used", ascii({{1, "a"}, {1, "b"}}), "a", 0, A::TopLeft, 1},
      {"11 direction beats 50", ascii({{11, "0"}, {21, "1"}, {31, "0"}, {50, "45"}}), "", kPi / 2, A::TopLeft, 1},
      {"50 alone", ascii({{50, "180"}}), "", kPi, A::TopLeft, 1},
      {"71=5", ascii({{71, "5"}}), "", 0, A::MiddleCenter, 1},
      {"71=9", ascii({{71, "9"}}), "", 0, A::BottomRight, 1},
      {"71=0", ascii({{71, "0"}}), "", 0, A::TopLeft, 1},
      {"71=10", ascii({{71, "10"}}), "", 0, A::TopLeft, 1},
      {"44 spacing", ascii({{44, "1.5"}}), "", 0, A::TopLeft, 1.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto t = kind_of<model::MText>(ascii({{0, "MTEXT"}}) + row.groups);
    EXPECT_EQ(t.value, row.value);
    EXPECT_DOUBLE_EQ(t.rotation, row.rotation);
    EXPECT_EQ(t.attachment, row.attachment);
    EXPECT_EQ(t.line_spacing, row.line_spacing);
  }
}

TEST(MText, PlainTextWorldPositionAndDirectionInThePlane) {
  // The plain text drops the braced font override and turns \P into a newline, so it reads
  // "Hello\nWorld".
  const auto t = kind_of<model::MText>(ascii({{0, "MTEXT"}, {1, "{\\fArial|b1;Hello}\\PWorld"}, {10, "2"}, {20, "3"},
                                              {40, "2"}, {41, "30"}, {11, "-1"}, {21, "0"}}) +
                                       kFlipped);
  EXPECT_EQ(t.plain, "Hello\nWorld");
  EXPECT_EQ(t.position, (Point3{2, 3, 0}));  // world coordinates, not mapped
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.width, 30);
  // With the flipped OCS the world direction (-1, 0, 0) is the OCS x axis.
  EXPECT_DOUBLE_EQ(t.rotation, 0.0);
  EXPECT_EQ(t.normal, (Vec3{0, 0, -1}));
}

// ---- INSERT, ATTRIB, ATTDEF ----

TEST(Insert, ScaleArrayAndDefaults) {
  struct Row {
    std::string name;
    std::string groups;
    std::string block;
    Vec3 scale;
    std::uint32_t columns, rows;
    double column_spacing;
  };
  // Defaults are an empty block name, unit scale, a 1 x 1 grid and zero spacing. Counts of 0 or
  // less become 1, and counts past 32 bits clamp to 4294967295. An unreadable 43 keeps its scale
  // at 1, while a negative 42 is kept.
  const Row rows[] = {
      {"defaults", "", "", {1, 1, 1}, 1, 1, 0},
      {"70=0", ascii({{2, "DOOR"}, {70, "0"}}), "DOOR", {1, 1, 1}, 1, 1, 0},
      {"70=-3", ascii({{70, "-3"}, {71, "-1"}}), "", {1, 1, 1}, 1, 1, 0},
      {"70=5 44=2.5", ascii({{70, "5"}, {44, "2.5"}, {71, "2"}}), "", {1, 1, 1}, 5, 2, 2.5},
      {"70 too large", ascii({{70, "99999999999"}}), "", {1, 1, 1}, 4294967295u, 1, 0},
      {"scales", ascii({{41, "2"}, {42, "-1"}, {43, "x"}}), "", {2, -1, 1}, 1, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto ins = kind_of<model::Insert>(ascii({{0, "INSERT"}}) + row.groups);
    EXPECT_EQ(ins.block, row.block);
    EXPECT_EQ(ins.scale, row.scale);
    EXPECT_EQ(ins.columns, row.columns);
    EXPECT_EQ(ins.rows, row.rows);
    EXPECT_EQ(ins.column_spacing, row.column_spacing);
  }
  // Under the flipped extrusion the insertion point (1, 2) becomes world (-1, 2, 0). The 90 degree
  // rotation becomes pi/2 unchanged.
  const auto flipped = kind_of<model::Insert>(ascii({{0, "INSERT"}, {10, "1"}, {20, "2"}, {50, "90"}}) + kFlipped);
  EXPECT_EQ(flipped.position, (Point3{-1, 2, 0}));
  EXPECT_DOUBLE_EQ(flipped.rotation, kPi / 2);
  EXPECT_EQ(flipped.normal, (Vec3{0, 0, -1}));
}

TEST(Insert, AttributesFromAttribSubRecords) {
  // The INSERT has 66=1, so the ATTRIB records after it become attributes and the VERTEX among
  // them is skipped. The second ATTRIB has its own flipped extrusion. After its 101 "Embedded
  // Object" marker the value is rebuilt from 3 plus the first following 1, and the 1 "never" is
  // not used.
  const model::Entity e = entity_of(
      ascii({{0, "INSERT"}, {66, "1"}, {2, "B"}, {210, "0"}, {220, "1"}, {230, "0"}}) +
      ascii({{0, "ATTRIB"}, {2, "A"}, {1, "one"}, {70, "1"}, {10, "1"}, {20, "1"}}) + ascii({{0, "VERTEX"}}) +
      ascii({{0, "ATTRIB"}, {2, "B"}, {1, "old"}, {70, "8"}, {10, "1"}, {20, "1"}, {30, "0"}, {210, "0"}, {220, "0"},
             {230, "-1"}, {101, "Embedded Object"}, {3, "Part one"}, {1, "and two"}, {1, "never"}}) +
      ascii({{0, "ATTRIB"}, {1, "old"}, {101, "Embedded Object"}, {70, "1"}}) +
      ascii({{0, "ATTRIB"}, {1, "kept"}, {1001, "APP"}, {101, "x"}, {1, "not embedded"}}));
  // Four ATTRIB sub-records give four attributes; the VERTEX adds none.
  ASSERT_EQ(e.attributes.size(), 4u);
  const model::Attribute& a = e.attributes[0];
  EXPECT_EQ(a.tag, "A");
  EXPECT_EQ(a.value, Value::text("one"));
  // Bit 1 of 70 (value 1) marks the attribute invisible, and 8 in the second ATTRIB does not.
  EXPECT_TRUE(a.invisible);
  // The ATTRIB's own (absent) extrusion, not the INSERT's.
  EXPECT_EQ(a.position, (Point3{1, 1, 0}));
  EXPECT_EQ(a.set, std::nullopt);
  EXPECT_EQ(a.layer, std::nullopt);
  EXPECT_EQ(a.display, std::nullopt);
  EXPECT_TRUE(a.props.empty());

  const model::Attribute& b = e.attributes[1];
  EXPECT_EQ(b.value, Value::text("Part oneand two"));
  EXPECT_FALSE(b.invisible);
  EXPECT_EQ(b.position, (Point3{-1, 1, 0}));

  EXPECT_EQ(e.attributes[2].tag, "");
  EXPECT_EQ(e.attributes[2].value, Value::text("old"));  // embedded object without text
  EXPECT_FALSE(e.attributes[2].invisible);                // its 70 is past the body
  EXPECT_EQ(e.attributes[3].value, Value::text("kept"));  // a 101 in extended data is no object
}

TEST(Insert, AttributesThroughAWholeRead) {
  // The first INSERT has 66 and its ATTRIB sequence ends at SEQEND. The second INSERT has no 66,
  // so its ATTRIB must neither attach to it nor stand as an entity of its own.
  const std::string text =
      ascii({{0, "SECTION"}, {2, "ENTITIES"}, {0, "INSERT"}, {66, "1"}, {2, "B"}, {0, "ATTRIB"}, {2, "T"}, {1, "v"},
             {0, "SEQEND"}, {0, "INSERT"}, {2, "C"}, {0, "ATTRIB"}, {2, "U"}, {0, "ENDSEC"}, {0, "EOF"}});
  auto doc = velmox_dxf::reader::read(dxf_test::bytes(text), {});
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  ASSERT_EQ(doc->models.size(), 1u);
  const auto& ents = doc->models[0].entities;
  ASSERT_EQ(ents.size(), 2u);  // the ATTRIB after an INSERT without 66 yields nothing
  ASSERT_EQ(ents[0].attributes.size(), 1u);
  EXPECT_EQ(ents[0].attributes[0].tag, "T");
  EXPECT_TRUE(ents[1].attributes.empty());
}

TEST(Attdef, UnknownKindWithDefinitionProperties) {
  // ATTDEF gets no model kind of its own. It becomes an Unknown named "dxf.ATTDEF" that carries
  // its definition groups as properties, with no dump of raw codes and no warning. Its position is
  // mapped through the flipped extrusion into a list of three reals.
  const auto c = dxf_test::convert_text(ascii({{0, "ATTDEF"}, {8, "L"}, {2, "TAG"}, {3, "Prompt?"}, {1, "def"},
                                               {10, "1"}, {20, "2"}, {40, "2.5"}, {70, "9"}, {7, ""}}) +
                                        kFlipped);
  ASSERT_TRUE(c.result.has_value() && c.result->has_value());
  const model::Entity& e = (*c.result)->entity;
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_EQ(e.kind.get<model::Unknown>().type_name, "dxf.ATTDEF");
  EXPECT_EQ(e.layer, "L");
  EXPECT_FALSE(e.props.contains("dxf.codes"));
  EXPECT_EQ(prop(e, "dxf.attdef.tag"), Value::text("TAG"));
  EXPECT_EQ(prop(e, "dxf.attdef.prompt"), Value::text("Prompt?"));
  EXPECT_EQ(prop(e, "dxf.attdef.default"), Value::text("def"));
  EXPECT_EQ(prop(e, "dxf.attdef.position"), Value::list({Value::real(-1), Value::real(2), Value::real(0)}));
  EXPECT_EQ(prop(e, "dxf.attdef.height"), Value::real(2.5));
  EXPECT_EQ(prop(e, "dxf.attdef.flags"), Value::integer(9));
  EXPECT_EQ(prop(e, "dxf.attdef.style"), Value::text(""));

  // Without 2 the tag is "", the default text is the 1 after the embedded-object marker, the flags
  // are 0, and with no 7 the style property is absent.
  const model::Entity bare = entity_of(ascii({{0, "ATTDEF"}, {101, "Embedded Object"}, {1, "mtext"}}));
  EXPECT_EQ(prop(bare, "dxf.attdef.tag"), Value::text(""));
  EXPECT_EQ(prop(bare, "dxf.attdef.default"), Value::text("mtext"));
  EXPECT_EQ(prop(bare, "dxf.attdef.flags"), Value::integer(0));
  EXPECT_FALSE(bare.props.contains("dxf.attdef.style"));
}

// ---- DIMENSION and LEADER ----

TEST(Dimension, TypesFromTheLowFlagBits) {
  using T = model::DimensionType;
  // The type comes from the low three bits of 70: 33 gives 1, 160 gives 0, and -1 gives 7. The
  // flags property keeps the full value as written, including -1.
  const std::pair<std::string, T> rows[] = {
      {"0", T::Linear},       {"33", T::Aligned},  {"2", T::Angular},  {"3", T::Diameter},
      {"4", T::Radius},       {"5", T::Angular3Point}, {"6", T::Ordinate}, {"7", T::ArcLength},
      {"160", T::Linear},     {"-1", T::ArcLength},
  };
  for (const auto& [flags, type] : rows) {
    SCOPED_TRACE("flags " + flags);
    const model::Entity e = entity_of(ascii({{0, "DIMENSION"}, {70, flags}}));
    EXPECT_EQ(e.kind.get<model::Dimension>().dimension_type, type);
    EXPECT_EQ(prop(e, "dxf.dim.flags"), Value::integer(std::stoll(flags)));
  }
}

TEST(Dimension, NoGroupsGivesTheOriginAsRoleTen) {
  // With no groups the only point is the origin under role "10". The only two properties are the
  // roles and the flags.
  const model::Entity e = entity_of(ascii({{0, "DIMENSION"}}));
  const auto& d = e.kind.get<model::Dimension>();
  EXPECT_EQ(d.points, (std::vector<Point3>{{0, 0, 0}}));
  EXPECT_EQ(prop(e, "dxf.dim.roles"), Value::list({Value::text("10")}));
  EXPECT_EQ(prop(e, "dxf.dim.flags"), Value::integer(0));
  EXPECT_EQ(d.dimension_type, model::DimensionType::Linear);
  EXPECT_EQ(e.props.size(), 2u);  // no optional property
  EXPECT_EQ(d.text_position, std::nullopt);
  EXPECT_EQ(d.measurement, std::nullopt);
  EXPECT_EQ(d.text, std::nullopt);
  EXPECT_EQ(d.block, std::nullopt);
  EXPECT_EQ(d.style, std::nullopt);
}

TEST(Dimension, RolesInFixedOrderAndObjectFramePoints) {
  // Points are ordered by role 10, 13, 14, 15, 16, 12, whatever the file order. 10, 13, 14 and 15
  // stay in world coordinates, while 16, 12 and the text position 11 go through the flipped
  // extrusion, so 16 at x=2 becomes -2.
  const model::Entity e = entity_of(ascii({{0, "DIMENSION"}, {12, "1"}, {22, "0"}, {14, "4"}, {24, "0"}, {13, "1"},
                                           {23, "0"}, {10, "7"}, {20, "0"}, {16, "2"}, {26, "0"}, {15, "5"},
                                           {25, "0"}, {11, "3"}, {21, "3"}}) +
                                    kFlipped);
  const auto& d = e.kind.get<model::Dimension>();
  EXPECT_EQ(d.points, (std::vector<Point3>{{7, 0, 0}, {1, 0, 0}, {4, 0, 0}, {5, 0, 0}, {-2, 0, 0}, {-1, 0, 0}}));
  EXPECT_EQ(prop(e, "dxf.dim.roles"), Value::list({Value::text("10"), Value::text("13"), Value::text("14"),
                                                   Value::text("15"), Value::text("16"), Value::text("12")}));
  EXPECT_EQ(d.text_position, (Point3{-3, 3, 0}));
}

TEST(Dimension, TextMeasurementBlockStyleAndOptionalProperties) {
  struct Row {
    std::string name;
    std::string groups;
    std::optional<std::string> text;
    std::optional<double> measurement;
  };
  // An empty 1 means no override text, while "<>" is kept literally. A 42 that is not a number
  // leaves the measurement absent.
  const Row rows[] = {
      {"empty text", ascii({{1, ""}, {42, "12.5"}}), std::nullopt, 12.5},
      {"<> kept", ascii({{1, "<>"}}), "<>", std::nullopt},
      {"42 abc", ascii({{42, "abc"}}), std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto d = kind_of<model::Dimension>(ascii({{0, "DIMENSION"}}) + row.groups);
    EXPECT_EQ(d.text, row.text);
    EXPECT_EQ(d.measurement, row.measurement);
  }
  // An empty 2 still gives a present empty block name. The angles 50, 52 and 53 are kept in
  // degrees as written, not converted.
  const model::Entity e = entity_of(ascii({{0, "DIMENSION"}, {2, ""}, {3, "Standard"}, {50, "30"}, {52, "5"},
                                           {53, "45"}, {41, "1.5"}, {71, "5"}}));
  const auto& d = e.kind.get<model::Dimension>();
  EXPECT_EQ(d.block, "");
  EXPECT_EQ(d.style, "Standard");
  EXPECT_EQ(prop(e, "dxf.dim.rotation"), Value::real(30));
  EXPECT_EQ(prop(e, "dxf.dim.oblique"), Value::real(5));
  EXPECT_EQ(prop(e, "dxf.dim.text_rotation"), Value::real(45));
  EXPECT_EQ(prop(e, "dxf.dim.line_spacing"), Value::real(1.5));
  EXPECT_EQ(prop(e, "dxf.dim.attachment"), Value::integer(5));
}

TEST(Leader, VerticesArrowheadAndProperties) {
  struct Row {
    std::string name;
    std::string groups;
    bool arrowhead;
  };
  // The arrowhead is on unless 71 is 0, including when 71 is absent.
  const Row rows[] = {
      {"71=0 without arrowhead", ascii({{71, "0"}}), false},
      {"71=1", ascii({{71, "1"}}), true},
      {"no 71", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(kind_of<model::Leader>(ascii({{0, "LEADER"}}) + row.groups).arrowhead, row.arrowhead);
  }
  // The vertices are not mapped by the extrusion, so (2, 0, 5) stays as written. With max_vertices
  // the three vertices pass at a limit of 3 and fail at 2.
  const std::string three = ascii({{0, "LEADER"}, {3, "Standard"}, {72, "1"}, {10, "0"}, {20, "0"}, {30, "0"},
                                   {10, "1"}, {20, "1"}, {30, "0"}, {10, "2"}, {20, "0"}, {30, "5"}}) +
                            kFlipped;
  const model::Entity e = entity_of(three);
  EXPECT_EQ(e.kind.get<model::Leader>().vertices, (std::vector<Point3>{{0, 0, 0}, {1, 1, 0}, {2, 0, 5}}));
  EXPECT_EQ(prop(e, "dxf.leader.dimstyle"), Value::text("Standard"));
  EXPECT_EQ(prop(e, "dxf.leader.path_type"), Value::integer(1));
  EXPECT_EQ(error_of(three, max_vertices(3)), "");
  EXPECT_EQ(error_of(three, max_vertices(2)), "limit exceeded: point count exceeds 2");
}

// ---- IMAGE and VIEWPORT ----

TEST(Image, VectorsSpanTheImageAndSizeInPixels) {
  using Size = std::optional<std::array<std::uint32_t, 2>>;
  struct Row {
    std::string name;
    std::string groups;
    Vec3 u, v;
    Size size;
  };
  const std::string pixels = ascii({{11, "0.5"}, {21, "0"}, {12, "0"}, {22, "0.5"}});
  // The u and v vectors are the 11 and 12 pixel vectors scaled by the 13 and 23 sizes, so 0.5 *
  // 640 gives 320. Fractional sizes scale the vectors exactly (320.35) but drop the fraction in
  // size_px. A negative width or one past 32 bits leaves size_px absent while still scaling.
  // Without 11 and 12 the pixel vectors default to the unit axes.
  const Row rows[] = {
      {"640 x 480", pixels + ascii({{13, "640"}, {23, "480"}}), {320, 0, 0}, {0, 240, 0}, Size({640, 480})},
      {"no size", pixels, {0.5, 0, 0}, {0, 0.5, 0}, std::nullopt},
      {"fractional size", pixels + ascii({{13, "640.7"}, {23, "480.2"}}), {320.35, 0, 0}, {0, 240.1, 0},
       Size({640, 480})},
      {"negative width", pixels + ascii({{13, "-2"}, {23, "4"}}), {-1, 0, 0}, {0, 2, 0}, std::nullopt},
      {"width past 32 bits", pixels + ascii({{13, "4294967296"}, {23, "4"}}), {2147483648, 0, 0}, {0, 2, 0},
       std::nullopt},
      {"default pixel vectors", ascii({{13, "2"}, {23, "3"}}), {2, 0, 0}, {0, 3, 0}, Size({2, 3})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto img = kind_of<model::Image>(ascii({{0, "IMAGE"}, {10, "1"}, {20, "2"}}) + row.groups);
    EXPECT_EQ(img.position, (Point3{1, 2, 0}));
    EXPECT_EQ(img.u_vector, row.u);
    EXPECT_EQ(img.v_vector, row.v);
    EXPECT_EQ(img.size_px, row.size);
    EXPECT_EQ(img.path, std::nullopt);
  }
}

TEST(Image, DefinitionHandleAndDisplayFlags) {
  // The 340 handle is kept as text. With neither 340 nor 70 the image gets no properties at all.
  const model::Entity e = entity_of(ascii({{0, "IMAGE"}, {340, "2F"}, {70, "7"}}));
  EXPECT_EQ(prop(e, "dxf.imagedef"), Value::text("2F"));
  EXPECT_EQ(prop(e, "dxf.image.display_flags"), Value::integer(7));
  const model::Entity bare = entity_of(ascii({{0, "IMAGE"}}));
  EXPECT_TRUE(bare.props.empty());
}

TEST(Image, PathFromItsDefinitionInAWholeRead) {
  // The path is found by matching each IMAGE's 340 to the handle (5) of an IMAGEDEF in OBJECTS,
  // even though OBJECTS comes after ENTITIES. Handle 30 has no definition, so that image gets no
  // path.
  const std::string text = ascii({{0, "SECTION"}, {2, "ENTITIES"}, {0, "IMAGE"}, {340, "2F"}, {0, "IMAGE"},
                                  {340, "30"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "IMAGEDEF"},
                                  {5, "2F"}, {1, "photo.png"}, {0, "ENDSEC"}, {0, "EOF"}});
  auto doc = velmox_dxf::reader::read(dxf_test::bytes(text), {});
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  const auto& ents = doc->models.at(0).entities;
  ASSERT_EQ(ents.size(), 2u);
  EXPECT_EQ(ents[0].kind.get<model::Image>().path, "photo.png");
  EXPECT_EQ(ents[1].kind.get<model::Image>().path, std::nullopt);
}

TEST(Viewport, FieldsAndPropertiesAsWritten) {
  // 10 and 12 give the centre and view centre, 40, 41 and 45 the sizes, 69 the id and 68 the
  // status. 16/26/36 and 17/27/37 become lists of three reals, with the absent 37 read as 0.
  const model::Entity e = entity_of(ascii({{0, "VIEWPORT"}, {10, "5"}, {20, "6"}, {40, "100"}, {41, "50"},
                                           {12, "7"}, {22, "8"}, {45, "25"}, {69, "1"}, {68, "0"}, {51, "30"},
                                           {16, "0"}, {26, "0"}, {36, "1"}, {17, "1"}, {27, "2"}}));
  const auto& vp = e.kind.get<model::Viewport>();
  EXPECT_EQ(vp.center, (Point3{5, 6, 0}));
  EXPECT_EQ(vp.width, 100);
  EXPECT_EQ(vp.height, 50);
  EXPECT_EQ(vp.view_center, (Point3{7, 8, 0}));
  EXPECT_EQ(vp.view_height, 25);
  EXPECT_EQ(prop(e, "dxf.viewport.id"), Value::integer(1));
  EXPECT_EQ(prop(e, "dxf.viewport.status"), Value::integer(0));
  EXPECT_EQ(prop(e, "dxf.viewport.twist"), Value::real(30));  // degrees, as written
  EXPECT_EQ(prop(e, "dxf.viewport.view_direction"), Value::list({Value::real(0), Value::real(0), Value::real(1)}));
  EXPECT_EQ(prop(e, "dxf.viewport.view_target"), Value::list({Value::real(1), Value::real(2), Value::real(0)}));

  const model::Entity bare = entity_of(ascii({{0, "VIEWPORT"}}));
  EXPECT_TRUE(bare.props.empty());
  // A bare VIEWPORT equals a default-constructed Viewport and has no properties.
  EXPECT_EQ(bare.kind.get<model::Viewport>(), model::Viewport{});
}

}  // namespace
