// Images, viewports, faces and the entities mapped to the unknown kind.
#include <gtest/gtest.h>

#include <cmath>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

namespace entity = mapping::entity;
using model::Point3;
using model::Value;
using model::Vec3;

// Each case changes only the image size and checks how image_kind derives the pixel size. 640 by
// 480 passes through, and 640.9 is truncated to 640. A negative width, a width of 4294967296 (one
// past the largest 32-bit value) or a NaN width all leave size_px empty.
TEST(DwgImages, SizeVectorsPathAndClip) {
  struct Case {
    native::Xy size;
    std::optional<std::array<std::uint32_t, 2>> size_px;
  };
  const Case cases[] = {
      {{640, 480}, std::array<std::uint32_t, 2>{640, 480}},
      {{640.9, 480}, std::array<std::uint32_t, 2>{640, 480}},
      {{-1, 480}, std::nullopt},
      {{4294967296.0, 1}, std::nullopt},
      {{std::nan(""), 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size[0]);
    Drawing d;
    native::ImageDef def;
    def.file_path = "photo.png";
    // The image definition at handle 0x70 supplies the path. The image reaches it only through the
    // imagedef handle that is set below.
    d.object(0x70, 501, "IMAGEDEF", def);
    native::Image img;
    img.size = c.size;
    // The u and v vectors are per pixel, and the mapped vectors are expected to be scaled by the
    // size. For example, 0.01 times a width of 640 gives an x of 6.4.
    img.u_vector = {0.01, 0, 0};
    img.v_vector = {0, 0.01, 0};
    img.insertion_point = {1, 2, 3};
    // The display flags are not decoded; they are carried as the integer dwg.image_flags.
    img.display_flags = 7;
    // Clip vertices are present, but clipping stays false, so no dwg.clip_vertices property may
    // appear.
    img.clip_vertices = {{0, 0}, {1, 1}};
    img.imagedef = 0x70;
    model::PropertyMap props;
    const auto k = entity::image_kind(mapper(d.file()), img, props).get<model::Image>();
    EXPECT_EQ(k.size_px, c.size_px);
    EXPECT_EQ(k.path, "photo.png");
    EXPECT_EQ(k.position, (Point3{1, 2, 3}));
    // NaN never compares equal, not even to itself, so the u vector check is skipped for that
    // case.
    if (!std::isnan(c.size[0])) {
      EXPECT_EQ(k.u_vector.x, 0.01 * c.size[0]);  // width -1 flips the vector
    }
    EXPECT_EQ(k.v_vector.y, 0.01 * c.size[1]);
    EXPECT_EQ(*props.find("dwg.image_flags"), Value::integer(7));
    EXPECT_FALSE(props.contains("dwg.clip_vertices"));  // not clipped
  }
  // This image is clipped, and its imagedef handle 0x71 names no object in the drawing. The path
  // is absent, and the clip vertices become a list of two-element real lists.
  Drawing d;
  native::Image clipped;
  clipped.clipping = true;
  clipped.clip_vertices = {{0, 0}, {1, 1}};
  clipped.imagedef = 0x71;
  model::PropertyMap props;
  const auto k = entity::image_kind(mapper(d.file()), clipped, props).get<model::Image>();
  EXPECT_EQ(k.path, std::nullopt);
  EXPECT_EQ(*props.find("dwg.clip_vertices"),
            Value::list({Value::list({Value::real(0), Value::real(0)}), Value::list({Value::real(1), Value::real(1)})}));
}

// WIPEOUT uses the image record but goes through the whole mapping to an Unknown kind named
// "dwg.WIPEOUT". It keeps its type code and geometry as dwg.* properties.
TEST(DwgImages, WipeoutIsAnUnknownWithItsGeometry) {
  Drawing d;
  d.spaces({0x51});
  native::Image w;
  w.insertion_point = {1, 2, 3};
  w.u_vector = {1, 0, 0};
  w.v_vector = {0, 1, 0};
  d.entity(0x51, 502, "WIPEOUT", w, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& e = doc->models.at(0).entities.at(0);
  EXPECT_EQ(e.kind, model::EntityKind(model::Unknown{"dwg.WIPEOUT"}));
  EXPECT_EQ(*prop(e, "dwg.type_code"), Value::integer(502));
  EXPECT_EQ(*prop(e, "dwg.insertion_point"), list3(1, 2, 3));
  EXPECT_EQ(*prop(e, "dwg.u_vector"), list3(1, 0, 0));
  // No clip vertices were set, so the property is present as an empty list rather than left out.
  EXPECT_EQ(*prop(e, "dwg.clip_vertices"), Value::list({}));
  // Unsupported kinds are counted per type name and reported together in one summary warning.
  EXPECT_EQ(doc->warnings.at(0).message, "1 WIPEOUT entities mapped to Unknown");
}

// viewport_kind copies the centre, size and view fields into the model Viewport. The 2D view
// centre (5,6) gains a z of 0.
TEST(DwgViewports, FieldsAndFrozenLayers) {
  Drawing d;
  native::LayerRecord layer;
  layer.entry.name = "HIDDEN";
  d.object(0x10, 51, "LAYER", layer);
  native::entities::Viewport vp;
  vp.center = {10, 20, 0};
  vp.width = 100;
  vp.height = 50;
  vp.view_center = {5, 6};
  vp.view_height = 30;
  vp.view_direction = {0, 0, 1};
  vp.status_flags = 0x8000;
  // Frozen layer handles are resolved to layer names. 0x99 names no layer and is dropped, so only
  // HIDDEN, from 0x10, remains.
  vp.frozen_layers = {0x99, 0x10};
  model::PropertyMap props;
  const auto k = entity::viewport_kind(mapper(d.file()), vp, props).get<model::Viewport>();
  EXPECT_EQ(k, (model::Viewport{{10, 20, 0}, 100, 50, {5, 6, 0}, 30}));
  EXPECT_EQ(*props.find("dwg.viewport_status"), Value::integer(0x8000));
  EXPECT_EQ(*props.find("dwg.view_direction"), list3(0, 0, 1));
  // The view target was never set, yet it is written as the origin. The twist, left at its
  // default, produces no property at all.
  EXPECT_EQ(*props.find("dwg.view_target"), list3(0, 0, 0));
  EXPECT_FALSE(props.contains("dwg.twist"));
  EXPECT_EQ(*props.find("dwg.frozen_layers"), Value::list({Value::text("HIDDEN")}));

  // When no handle resolves, the property is still written, as an empty list.
  vp.frozen_layers = {0x99};
  model::PropertyMap none;
  entity::viewport_kind(mapper(d.file()), vp, none);
  EXPECT_EQ(*none.find("dwg.frozen_layers"), Value::list({}));
}

TEST(DwgFaces, CornerOrderAndFill) {
  struct Case {
    native::FaceKind kind;
    native::Xyz fourth;
    std::vector<Point3> points;
    bool filled;
    const char* type;
  };
  // For SOLID and TRACE, the third and fourth stored corners are swapped so the points walk around
  // the outline. A fourth corner equal to the third collapses the face to a triangle, as the TRACE
  // case with (0,1,0) shows. 3DFACE keeps the stored order and is not filled.
  const Case cases[] = {
      {native::FaceKind::Solid, {1, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true, "SOLID"},
      {native::FaceKind::Trace, {0, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true, "TRACE"},
      {native::FaceKind::Face3d, {1, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, false, "3DFACE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    native::Face f;
    f.kind = c.kind;
    f.corners = {native::Xyz{0, 0, 0}, native::Xyz{1, 0, 0}, native::Xyz{0, 1, 0}, c.fourth};
    model::PropertyMap props;
    const auto k = entity::face_kind(f, props).get<model::Face>();
    EXPECT_EQ(k.points, c.points);
    EXPECT_EQ(k.filled, c.filled);
    EXPECT_EQ(*props.find("dwg.face_type"), Value::text(c.type));
    EXPECT_FALSE(props.contains("dwg.invisible_edges"));
  }
  // Under extrusion (0,0,-1), object coordinates become world ones by negating x and z, so the
  // corner (1,0,5) becomes (-1,0,-5). The repeated last corner again leaves three points, and the
  // thickness is kept only as a property.
  native::Face solid;
  solid.corners = {native::Xyz{1, 0, 5}, native::Xyz{2, 0, 5}, native::Xyz{1, 1, 5}, native::Xyz{1, 1, 5}};
  solid.extrusion = {0, 0, -1};
  solid.thickness = 2;
  model::PropertyMap props;
  const auto k = entity::face_kind(solid, props).get<model::Face>();
  EXPECT_EQ(k.points, (std::vector<Point3>{{-1, 0, -5}, {-2, 0, -5}, {-1, 1, -5}}));
  EXPECT_EQ(*props.find("dwg.thickness"), Value::real(2));
}

// Each of six entity types with no model kind becomes an Unknown whose properties carry its
// geometry. The shape's style handle 0x30 resolves to the record name LTYPESHP.
TEST(DwgUnknowns, ExtraPropertiesKeepTheGeometry) {
  Drawing d;
  d.spaces({0x51, 0x52, 0x53, 0x54, 0x55, 0x56});
  native::TextStyleRecord st;
  st.entry.name = "LTYPESHP";
  d.object(0x30, 53, "STYLE", st);
  d.entity(0x51, 40, "RAY", native::Ray{{1, 2, 3}, {0, 1, 0}}, kModelSpace);
  native::Shape shape;
  shape.insertion_point = {1, 2, 3};
  shape.extrusion = {0, 0, -1};
  shape.scale = 2;
  shape.rotation = 0.5;
  shape.shape_number = 132;
  shape.style = 0x30;
  d.entity(0x52, 33, "SHAPE", shape, kModelSpace);
  native::MLine ml;
  ml.vertices = {{0, 0, 0}, {1, 0, 0}};
  ml.scale = 20;
  ml.open_closed = 1;
  d.entity(0x53, 47, "MLINE", ml, kModelSpace);
  d.entity(0x54, 74, "OLE2FRAME", native::Ole2Frame{.flags = 0, .mode = {}, .data_size = 4096}, kModelSpace);
  d.entity(0x55, 38, "3DSOLID", native::Acis{false, 1, 1234}, kModelSpace);
  native::Tolerance tol;
  tol.text = "{\\Fgdt;j}%%v0.1";
  tol.insertion_point = {5, 5, 0};
  d.entity(0x56, 46, "TOLERANCE", tol, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& es = doc->models.at(0).entities;
  ASSERT_EQ(es.size(), 6u);
  EXPECT_EQ(*prop(es[0], "dwg.point"), list3(1, 2, 3));
  EXPECT_EQ(*prop(es[0], "dwg.direction"), list3(0, 1, 0));
  // The shape's insertion point (1,2,3) is converted from its -Z extrusion to world, giving
  // (-1,2,-3). Its scale is reported as dwg.size.
  EXPECT_EQ(*prop(es[1], "dwg.insertion_point"), list3(-1, 2, -3));
  EXPECT_EQ(*prop(es[1], "dwg.size"), Value::real(2));
  EXPECT_EQ(*prop(es[1], "dwg.shape_index"), Value::integer(132));
  EXPECT_EQ(*prop(es[1], "dwg.style"), Value::text("LTYPESHP"));
  EXPECT_EQ(*prop(es[2], "dwg.vertices"), Value::list({list3(0, 0, 0), list3(1, 0, 0)}));
  // An open_closed value of 1 is read as not closed.
  EXPECT_EQ(*prop(es[2], "dwg.closed"), Value::boolean(false));
  EXPECT_EQ(*prop(es[3], "dwg.ole_data_size"), Value::integer(4096));
  EXPECT_EQ(*prop(es[4], "dwg.acis_version"), Value::integer(1));
  EXPECT_EQ(*prop(es[4], "dwg.acis_sat_bytes"), Value::integer(1234));
  EXPECT_EQ(*prop(es[4], "dwg.acis_empty"), Value::boolean(false));
  EXPECT_EQ(*prop(es[5], "dwg.text"), Value::text("{\\Fgdt;j}%%v0.1"));
  EXPECT_EQ(es[5].kind, model::EntityKind(model::Unknown{"dwg.TOLERANCE"}));
  // There is one warning per distinct unsupported type name, which makes six here.
  EXPECT_EQ(warnings(*doc, "dwg.unsupported_entity").size(), 6u);
}

}  // namespace
}  // namespace dwg_test
