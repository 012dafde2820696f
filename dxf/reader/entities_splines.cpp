// SPLINE as `spline`: degree, knots, weights, control and fit points, all
// world coordinates. The lists are kept as read, never checked against
// each other.
#include <algorithm>

#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

using velmox_core::Error;

constexpr std::int64_t kSplineClosed = 1;
constexpr std::int64_t kPeriodic = 2;
constexpr std::int64_t kMaxDegree = 1000;

// How many groups of each repeated code the record holds, so that every
// list is sized once.
struct Counts {
  std::size_t knots = 0;    // 40
  std::size_t weights = 0;  // 41
  std::size_t control = 0;  // 10
  std::size_t fit = 0;      // 11
};

Counts count(std::span<const native::Pair> pairs) {
  Counts c;
  for (const native::Pair& p : pairs) {
    switch (p.code) {
      case 40: ++c.knots; break;
      case 41: ++c.weights; break;
      case 10: ++c.control; break;
      case 11: ++c.fit; break;
      default: break;
    }
  }
  return c;
}

}  // namespace

velmox_core::Result<model::EntityKind> spline(const Input& in, model::PropertyMap& props) {
  const std::int64_t flags = in.body.i64(70).value_or(0);
  props.set("dxf.spline.flags", model::Value::integer(flags));
  const std::uint32_t limit = in.options.limits.max_vertices;

  model::Spline s;
  const auto degree = in.body.i64(71);
  s.degree = degree ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*degree, 0, kMaxDegree)) : 3;
  // One pass reads every list. Knots and weights: every readable number in
  // file order; unreadable ones are left out (not read as 0). Control
  // (10/20/30) and fit (11/21/31) points: 10 or 11 starts a point, the
  // others fill the last one; unreadable numbers count as 0. The lists hold
  // no more entries than the record has groups, which are bounded already;
  // the limits are checked once all are read, knots first.
  const std::span<const native::Pair> pairs = in.body.pairs();
  const Counts n = count(pairs);
  s.knots.reserve(std::min<std::size_t>(n.knots, limit));
  s.weights.reserve(std::min<std::size_t>(n.weights, limit));
  s.control_points.reserve(std::min<std::size_t>(n.control, limit));
  s.fit_points.reserve(std::min<std::size_t>(n.fit, limit));
  auto number = [](const native::Pair& p) { return records::Group::number(&p).value_or(0.0); };
  bool too_many_points = false;
  for (const native::Pair& p : pairs) {
    const std::int32_t c = p.code;
    switch (c) {
      case 40:
      case 41:
        if (const auto v = records::Group::number(&p)) (c == 40 ? s.knots : s.weights).push_back(*v);
        break;
      case 10:
      case 11: {
        std::vector<model::Point3>& points = c == 10 ? s.control_points : s.fit_points;
        if (points.size() >= limit) {
          too_many_points = true;
        } else {
          points.push_back({number(p), 0.0, 0.0});
        }
        break;
      }
      case 20:
      case 21:
      case 30:
      case 31: {
        std::vector<model::Point3>& points = (c & 1) == 0 ? s.control_points : s.fit_points;
        if (!points.empty()) (c < 30 ? points.back().y : points.back().z) = number(p);
        break;
      }
      default: break;
    }
  }
  if (s.knots.size() > limit) return std::unexpected(Error::limit("knot count exceeds " + std::to_string(limit)));
  if (s.weights.size() > limit) return std::unexpected(Error::limit("weight count exceeds " + std::to_string(limit)));
  if (too_many_points) return std::unexpected(Error::limit("point count exceeds " + std::to_string(limit)));
  s.closed = (flags & (kSplineClosed | kPeriodic)) != 0;
  return s;
}

}  // namespace velmox_dxf::reader::entities
