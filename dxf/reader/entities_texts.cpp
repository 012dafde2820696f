// TEXT as `text` and MTEXT as `m_text`. TEXT writes its points in object
// coordinates; MTEXT its insertion point and x direction in world
// coordinates. Values arrive decoded by the tokenizer.
#include <cmath>

#include "core/geom.h"
#include "core/text.h"
#include "dxf/reader/common.h"
#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

// Group 72 of TEXT: left 0, center 1, right 2, aligned 3, middle 4, fit 5.
constexpr std::int64_t kAligned = 3;
constexpr std::int64_t kFit = 5;

using velmox_core::geom_ops::dot;

}  // namespace

velmox_core::Result<model::EntityKind> text(const Input& in, model::PropertyMap&) {
  const std::int64_t h72 = in.body.i64_or(72, 0);
  const std::int64_t v73 = in.body.i64_or(73, 0);
  const std::int64_t h = h72 >= 0 && h72 <= 5 ? h72 : 0;
  const std::int64_t v = v73 >= 0 && v73 <= 3 ? v73 : 0;

  const model::Point3 first = in.ocs.to_world(in.body.point_or(10, model::Point3{}));
  std::optional<model::Point3> second;
  if (model::Point3 p; in.body.point_to(11, p)) second = in.ocs.to_world(p);

  model::Text t;
  t.halign = static_cast<model::HAlign>(h);
  t.valign = static_cast<model::VAlign>(v);
  // Left-baseline text is placed by its first point; aligned and fit text
  // span from the first to the second; any other alignment is placed by
  // the second point when there is one.
  t.position = first;
  if (h == kAligned || h == kFit) {
    t.end_point = second;
  } else if ((h != 0 || v != 0) && second) {
    t.position = *second;
  }
  t.height = in.body.f64_or(40, 0.0);
  t.rotation = in.body.f64_or(50, 0.0) * kDegToRad;
  t.width_factor = in.body.f64_or(41, 1.0);
  t.oblique = in.body.f64_or(51, 0.0) * kDegToRad;
  if (const native::Pair* value = in.body.find(1); value != nullptr && value->value.text() != nullptr) {
    t.value = *value->value.text();
  }
  if (const native::Pair* style = in.body.find(7); style != nullptr && style->value.text() != nullptr) {
    common::assign_text(t.style, *style->value.text());
  }
  t.normal = in.ocs.az;
  return t;
}

velmox_core::Result<model::EntityKind> mtext(const Input& in, model::PropertyMap&) {
  model::MText t;
  // Long texts are split into 3 groups ahead of the final 1 group; the 1
  // group goes last wherever it stands.
  const native::Pair* last = nullptr;
  for (const native::Pair& p : in.body.pairs()) {
    if (p.code == 3) {
      if (const std::string* s = p.value.text()) t.value += *s;
    } else if (p.code == 1 && last == nullptr) {
      last = &p;
    }
  }
  if (last != nullptr && last->value.text() != nullptr) t.value += *last->value.text();

  // The x direction, when given, wins over the angle.
  if (const auto d = in.body.point(11)) {
    t.rotation = std::atan2(dot(in.ocs.ay, *d), dot(in.ocs.ax, *d));
  } else {
    t.rotation = in.body.f64_or(50, 0.0) * kDegToRad;
  }
  t.position = in.body.point(10).value_or(model::Point3{});
  t.height = in.body.f64_or(40, 0.0);
  t.width = in.body.f64_or(41, 0.0);
  t.plain = velmox_core::text::plain_text_in(t.value);
  t.style = in.body.string(7);
  const auto a = in.body.i64(71);
  t.attachment = a && *a >= 1 && *a <= 9 ? static_cast<model::Attachment>(*a - 1) : model::Attachment::TopLeft;
  t.line_spacing = in.body.f64_or(44, 1.0);
  t.normal = in.ocs.az;
  return t;
}

}  // namespace velmox_dxf::reader::entities
