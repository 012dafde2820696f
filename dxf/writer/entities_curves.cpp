// CIRCLE, ARC, ELLIPSE and SPLINE; in R12 ellipses and splines become 3D
// polylines through the curve approximation.
#include <algorithm>
#include <cmath>

#include "core/geom.h"
#include "dxf/writer/curves.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

using velmox_core::geom_ops::kDegreesPerRadian;
using velmox_core::geom_ops::kTwoPi;
using velmox_core::geom_ops::kHalfPi;
using velmox_core::geom_ops::kFullTurn;

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 unit_normal(const Vec3& n) { return velmox_core::geom_ops::normalized_or(n, {0.0, 0.0, 1.0}); }

}  // namespace

void Writer::circle_part(out::Out& out, std::string_view record_type, const Point3& center, double radius,
                         const Vec3& normal, const entities::Attr& attr) {
  const auto ocs = entities::ocs_of(normal);
  (void)head(out, record_type, attr, "AcDbCircle");
  entities::thickness(out, attr);
  out.point(10, ocs.to_local(center));
  out.real(40, radius);
  entities::ext(out, ocs);
}

bool Writer::circle(out::Out& out, const model::Circle& k, const entities::Attr& attr) {
  circle_part(out, "CIRCLE", k.center, k.radius, k.normal, attr);
  return true;
}

bool Writer::arc(out::Out& out, const model::Arc& k, const entities::Attr& attr) {
  circle_part(out, "ARC", k.center, k.radius, k.normal, attr);
  if (!r12) out.word(100, "AcDbArc");
  out.real(50, k.start_angle * kDegreesPerRadian);
  out.real(51, k.end_angle * kDegreesPerRadian);
  return true;
}

bool Writer::ellipse(out::Out& out, const model::Ellipse& k, const entities::Attr& attr) {
  const bool valid = finite(k.center) && finite(k.major_axis) && std::isfinite(k.start_param) &&
                     std::isfinite(k.end_param) && std::isfinite(k.ratio) && k.ratio > 0.0 &&
                     !(k.major_axis.x == 0.0 && k.major_axis.y == 0.0 && k.major_axis.z == 0.0);
  if (!valid) {
    skip("ELLIPSE", "non-finite value, invalid ratio or zero major axis");
    return false;
  }
  const Vec3 n = unit_normal(k.normal);
  if (r12) {
    const auto points = curves::ellipse_points(k.center, k.major_axis, n, 72, k.ratio, k.start_param, k.end_param);
    polyline3d(out, attr, points, std::fabs(k.end_param - k.start_param) >= kFullTurn);
    return true;
  }
  Vec3 major = k.major_axis;
  double ratio = k.ratio, start = k.start_param, end = k.end_param;
  if (ratio > 1.0) {
    // The minor axis is the longer one: make it the major axis.
    const Vec3& a = k.major_axis;
    major = {(n.y * a.z - n.z * a.y) * ratio, (n.z * a.x - n.x * a.z) * ratio, (n.x * a.y - n.y * a.x) * ratio};
    ratio = 1.0 / ratio;
    start -= kHalfPi;
    end -= kHalfPi;
  }
  double s = std::fmod(start, kTwoPi);
  if (s < 0.0) s += kTwoPi;
  const double shift = s - start;
  (void)head(out, "ELLIPSE", attr, "AcDbEllipse");
  out.point(10, k.center);
  out.vec(11, major);
  out.vec(210, n);
  out.real(40, std::min(ratio, 1.0));
  out.real(41, start + shift);
  out.real(42, end + shift);
  return true;
}

bool Writer::spline(out::Out& out, const model::Spline& k, const model::Entity& e, const entities::Attr& attr) {
  const std::uint32_t p = k.degree;
  const std::size_t nc = k.control_points.size();
  const std::size_t nf = k.fit_points.size();
  const bool valid = p >= 1 && p <= 64 && nc > p;
  std::vector<double> clamped;
  std::span<const double> knots;
  if (k.knots.size() == nc + p + 1) {
    knots = k.knots;
  } else if (valid) {
    clamped = curves::clamped_knots(nc, p);
    knots = clamped;
  }

  if (r12) {
    if (valid) {
      // max(nc, 8) * 8 segments; spline_points caps them at 4096.
      const std::size_t segments = std::min<std::size_t>(std::max<std::size_t>(nc, 8), 4096) * 8;
      const auto points = curves::spline_points(p, knots, k.control_points, k.weights, segments);
      if (points.size() >= 2) {
        polyline3d(out, attr, points, k.closed);
        return true;
      }
    }
    const auto& points = nf > 1 ? k.fit_points : k.control_points;
    if (points.size() < 2) {
      skip("SPLINE", "no usable points");
      return false;
    }
    polyline3d(out, attr, points, k.closed);
    return true;
  }

  if (nf < 2 && !valid) {
    skip("SPLINE", "no usable control or fit points");
    return false;
  }
  std::int64_t flags = entities::prop_int(e.props, "dxf.spline.flags").value_or(0);
  flags &= ~std::int64_t{4 | 16};
  if (k.closed) {
    if ((flags & 3) == 0) flags |= 1;
  } else {
    flags &= ~std::int64_t{1 | 2 | 4 | 16};
  }
  // A spline of fit points alone also gets the control points and knots of
  // the cubic through them: readers that build the curve from its control
  // data refuse a SPLINE without any. The cubic is clamped, with its knots
  // at the fit points' cumulative chord lengths; at each end it follows the
  // stored tangent, and where there is none its second derivative is zero
  // (the natural end condition). The fit points are written as well.
  curves::Interpolated fitted;
  std::optional<Point3> start_tangent, end_tangent;
  if (!valid) {
    start_tangent = entities::prop_point(e.props, "dwg.start_tangent");
    end_tangent = entities::prop_point(e.props, "dwg.end_tangent");
    auto as_vec = [](const std::optional<Point3>& t) {
      return t ? std::optional<Vec3>(Vec3{t->x, t->y, t->z}) : std::nullopt;
    };
    fitted = curves::interpolate_cubic(k.fit_points, as_vec(start_tangent), as_vec(end_tangent));
  }
  const bool has_fitted = !fitted.control_points.empty();
  const std::span<const double> written_knots = valid ? knots : std::span<const double>(fitted.knots);
  const std::span<const Point3> controls =
      valid ? std::span<const Point3>(k.control_points) : std::span<const Point3>(fitted.control_points);
  const bool rational = valid && k.weights.size() == nc;
  (void)head(out, "SPLINE", attr, "AcDbSpline");
  out.integer(70, flags | (rational ? 4 : 0));
  out.integer(71, valid ? p : 3);
  out.integer(72, static_cast<std::int64_t>(written_knots.size()));
  out.integer(73, static_cast<std::int64_t>(controls.size()));
  out.integer(74, static_cast<std::int64_t>(nf));
  out.real(42, 1e-7);
  out.real(43, 1e-7);
  out.real(44, 1e-10);
  if (has_fitted) {
    // The end tangents the curve was fitted with, when the source gave them.
    auto given = [](const std::optional<Point3>& t) {
      return t && std::isfinite(t->x) && std::isfinite(t->y) && std::isfinite(t->z) &&
             (t->x != 0.0 || t->y != 0.0 || t->z != 0.0);
    };
    if (given(start_tangent)) out.point(12, *start_tangent);
    if (given(end_tangent)) out.point(13, *end_tangent);
  }
  for (const double u : written_knots) out.real(40, u);
  if (rational) {
    for (const double w : k.weights) out.real(41, w);
  }
  for (const auto& cp : controls) out.point(10, cp);
  for (const auto& fp : k.fit_points) out.point(11, fp);
  return true;
}

}  // namespace velmox_dxf::writer
