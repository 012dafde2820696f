// SPLINE as `spline`: degree, knots, weights, control and fit points, all
// world coordinates. The lists are kept as read, never checked against
// each other.
#include <algorithm>

#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

using velmox_core::Error;

constexpr std::int64_t kClosed = 1;
constexpr std::int64_t kPeriodic = 2;
constexpr std::int64_t kMaxDegree = 1000;

// Every readable number of `code`, in file order; unreadable ones are left
// out (not read as 0).
std::vector<double> numbers_of(std::span<const native::Pair> pairs, std::int32_t code) {
  std::vector<double> out;
  for (const native::Pair& p : pairs) {
    if (p.code != code) continue;
    if (const auto v = p.value.as_f64()) out.push_back(*v);
  }
  return out;
}

}  // namespace

velmox_core::Result<model::EntityKind> spline(const Input& in, model::PropertyMap& props) {
  const std::int64_t flags = in.body.i64(70).value_or(0);
  props.set("dxf.spline.flags", model::Value::integer(flags));
  const std::uint32_t limit = in.options.limits.max_vertices;

  model::Spline s;
  const auto degree = in.body.i64(71);
  s.degree = degree ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*degree, 0, kMaxDegree)) : 3;
  // The lists grow by one number per group, and the record's groups are
  // already bounded, so the limit is checked once they are read.
  s.knots = numbers_of(in.body.pairs(), 40);
  s.weights = numbers_of(in.body.pairs(), 41);
  if (s.knots.size() > limit) return std::unexpected(Error::limit("knot count exceeds " + std::to_string(limit)));
  if (s.weights.size() > limit) return std::unexpected(Error::limit("weight count exceeds " + std::to_string(limit)));
  auto control = collect_points(in.body.pairs(), 10, in.options);
  if (!control) return std::unexpected(std::move(control).error());
  s.control_points = std::move(*control);
  auto fit = collect_points(in.body.pairs(), 11, in.options);
  if (!fit) return std::unexpected(std::move(fit).error());
  s.fit_points = std::move(*fit);
  s.closed = (flags & (kClosed | kPeriodic)) != 0;
  return s;
}

}  // namespace velmox_dxf::reader::entities
