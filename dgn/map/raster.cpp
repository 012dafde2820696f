// Raster frames to images: placed by their pixel transform when it is
// usable and agrees with the element range, else by the range.
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "core/byte_cursor.h"
#include "dgn/map/geometry.h"

namespace velmox_dgn::map {

using model::Value;
using namespace detail;

namespace {

// Turns a raster frame element into an image entity. The frame's matrix gives two pixel-step
// columns and an origin. When the extents are positive and finite and the columns are usable and
// not parallel, the image spans those extents from that origin. Otherwise, or when a corner falls
// more than 4 units outside the element range, range_placement fits the image to the range and the
// pixel size is dropped; with neither, the entity stays unknown. Range, matrix, dpi, rotation,
// skew and attachment names follow as extra properties.
struct Placement {
  Point3 position;
  Vec3 u;
  Vec3 v;
};

// Without usable directions the image is the range's xy rectangle from its lower corner. With
// them, lengths a and b along the unit directions are solved so the parallelogram's xy bounding
// box equals the range's: |u.x|a + |v.x|b = dx and |u.y|a + |v.y|b = dy. Example: u=(1,0),
// v=(0.6,0.8), dx=10, dy=8 gives c=0.8, a=4, b=10, so u=(4,0) and v=(6,8), spanning 4+6=10 by 8.
Placement range_placement(const Range& range, const std::optional<std::pair<Vec3, Vec3>>& dirs) {
  const Point3& lo = range.first;
  const Point3& hi = range.second;
  const double dx = std::fabs(hi.x - lo.x), dy = std::fabs(hi.y - lo.y);
  const double mx = std::fmin(lo.x, hi.x), my = std::fmin(lo.y, hi.y);
  Placement p{{mx, my, lo.z}, {dx, 0, 0}, {0, dy, 0}};
  if (!dirs) return p;
  const double l0 = length(dirs->first), l1 = length(dirs->second);
  if (!usable(l0) || !usable(l1)) return p;
  const Vec3 u = scaled(dirs->first, 1.0 / l0), v = scaled(dirs->second, 1.0 / l1);
  // Determinant of that system; near zero the directions cannot fit the box, so the rectangle is
  // kept.
  const double c = std::fabs(u.x) * std::fabs(v.y) - std::fabs(u.y) * std::fabs(v.x);
  if (!std::isfinite(c) || std::fabs(c) < 1e-9) return p;
  const double a = (std::fabs(v.y) * dx - std::fabs(v.x) * dy) / c;
  const double b = (std::fabs(u.x) * dy - std::fabs(u.y) * dx) / c;
  if (!(std::isfinite(a) && a > 0 && std::isfinite(b) && b > 0)) return p;
  p.u = scaled(u, a);
  p.v = scaled(v, b);
  // Shifts the origin by every negative component so the parallelogram's lowest x and y land on
  // the range's minimum corner.
  p.position = {mx - std::fmin(p.u.x, 0.0) - std::fmin(p.v.x, 0.0), my - std::fmin(p.u.y, 0.0) - std::fmin(p.v.y, 0.0),
                lo.z};
  return p;
}

// Gives nothing when the bytes at that offset cannot be read or hold an infinite or NaN value.
std::optional<double> raw_double(std::span<const std::uint8_t> raw, std::size_t at) {
  auto v = velmox_core::peek_le<double>(raw, at);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace

void Mapper::raster(const Item& item, const element::RasterFrameData& f, const UorTransform& tr, Built& b) {
  const Element& e = item.element;
  const auto& m = f.values;
  // The matrix is read as three rows of four: its first two columns are the pixel steps and the
  // fourth is the origin.
  const Vec3 c0{m[0], m[4], m[8]}, c1{m[1], m[5], m[9]};
  const Point3 t{m[3], m[7], m[11]};
  const double l0 = length(c0), l1 = length(c1);
  bool usable_transform = f.extra && std::isfinite(f.extra->first) && f.extra->first > 0 &&
                          std::isfinite(f.extra->second) && f.extra->second > 0 && usable(l0) && usable(l1) &&
                          std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z);
  Vec3 uh, vh;
  if (usable_transform) {
    uh = scaled(c0, 1.0 / l0);
    vh = scaled(c1, 1.0 / l1);
    usable_transform = length(cross(uh, vh)) > 1e-9;
  }
  const std::pair<Vec3, Vec3> dirs{c0, c1};
  std::optional<Placement> place;
  std::optional<std::array<std::uint32_t, 2>> size_px;
  if (usable_transform) {
    place = Placement{t, scaled(uh, f.extra->first), scaled(vh, f.extra->second)};
    // Pixel counts are extent over step length, rounded: an extent of 100 with steps of 0.5 gives
    // 200. Counts under 1 or beyond 32 bits leave the size unset.
    const double px = std::round(f.extra->first / l0), py = std::round(f.extra->second / l1);
    if (std::isfinite(px) && std::isfinite(py) && px >= 1 && py >= 1 && px <= 4294967295.0 && py <= 4294967295.0) {
      size_px = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
    }
    if (e.range) {
      const Point3& a = e.range->first;
      const Point3& c = e.range->second;
      const Point3 lo{std::fmin(a.x, c.x), std::fmin(a.y, c.y), std::fmin(a.z, c.z)};
      const Point3 hi{std::fmax(a.x, c.x), std::fmax(a.y, c.y), std::fmax(a.z, c.z)};
      // Allows 4 units of slack beyond every side of the range.
      const auto inside = [&](const Vec3& q) {
        return q.x >= lo.x - 4 && q.x <= hi.x + 4 && q.y >= lo.y - 4 && q.y <= hi.y + 4 && q.z >= lo.z - 4 &&
               q.z <= hi.z + 4;
      };
      const Vec3 o{t.x, t.y, t.z};
      const Vec3 u = place->u, v = place->v;
      const Vec3 corners[4] = {o, {o.x + u.x, o.y + u.y, o.z + u.z}, {o.x + v.x, o.y + v.y, o.z + v.z},
                               {o.x + u.x + v.x, o.y + u.y + v.y, o.z + u.z + v.z}};
      bool ok = true;
      for (const Vec3& q : corners) ok = ok && inside(q);
      if (!ok) {
        note("dgn.raster_outside_range", [] {
          return std::string("raster transform places the image outside its element range; the range was used");
        });
        place = range_placement(*e.range, dirs);
        // The pixel size came from the transform, so it no longer matches the range-based
        // placement.
        size_px.reset();
      }
    }
  } else if (e.range) {
    note("dgn.raster_range_placement",
         [] { return std::string("raster frame placed from its range (no usable transform)"); });
    place = range_placement(*e.range, dirs);
  }
  const auto att = raster_attachments.find(e.id().value_or(0));
  if (!place) {
    b.kind = model::Unknown{"dgn.type_94"};
  } else {
    model::Image img;
    // The second name of the attachment wins over the first when both are present.
    if (att != raster_attachments.end()) img.path = att->second.second ? att->second.second : att->second.first;
    if (!img.path) {
      note("dgn.raster_unlinked", [] { return std::string("raster frame without a resolvable attachment"); });
    }
    img.position = tr.point(place->position);
    img.u_vector = plus_zero(scaled(place->u, tr.scale));
    img.v_vector = plus_zero(scaled(place->v, tr.scale));
    img.size_px = size_px;
    b.kind = std::move(img);
  }
  if (e.range) {
    const Point3 a = tr.point(e.range->first), c = tr.point(e.range->second);
    b.extra.emplace_back("dgn.range", Value::list({Value::real(a.x), Value::real(a.y), Value::real(a.z),
                                                   Value::real(c.x), Value::real(c.y), Value::real(c.z)}));
  }
  model::ValueList mv;
  for (double v : m) mv.push_back(Value::real(v));
  b.extra.emplace_back(model::literal_key("dgn.raster_matrix"), Value::list(std::move(mv)));
  // The horizontal dpi sits at byte 280 and needs the record to reach 288 bytes; the vertical one
  // follows at 288.
  const auto dpi = item.raw.size() >= 288 ? raw_double(item.raw, 280) : std::nullopt;
  if (dpi) b.extra.emplace_back("dgn.raster_dpi", Value::real(*dpi));
  if (item.raw.size() >= 296) {
    if (auto y = raw_double(item.raw, 288); y && (!dpi || *dpi != *y)) {
      b.extra.emplace_back(model::literal_key("dgn.raster_dpi_y"), Value::real(*y));
    }
  }
  if (usable(l0) && usable(l1)) {
    const double r = std::atan2(m[4], m[0]);
    const double a = std::atan2(m[5], m[1]);
    // Skew is how far the second column's angle departs from a quarter turn past the first,
    // wrapped into (-pi, pi] by atan2 of sine and cosine: columns at 0 and 100 degrees give a skew
    // of 10 degrees.
    const double k = a - r - std::numbers::pi / 2;
    const double skew = std::atan2(std::sin(k), std::cos(k));
    if (std::isfinite(r) && std::isfinite(skew)) {
      b.extra.emplace_back(model::literal_key("dgn.raster_rotation"), Value::real(r));
      b.extra.emplace_back("dgn.raster_skew", Value::real(skew));
    }
  }
  // File names are only recorded for frames that became images.
  if (att != raster_attachments.end() && place) {
    if (att->second.first) b.extra.emplace_back("dgn.raster_file", Value::text(*att->second.first));
    if (att->second.second) b.extra.emplace_back("dgn.raster_path", Value::text(*att->second.second));
  }
}

}  // namespace velmox_dgn::map
