/*
 * Turns a stored rotation into its row-major 3 x 3 form. An angle becomes a turn about z, and a
 * held matrix is returned as it is. A quaternion is normalised and expanded, while identity or an
 * unusable quaternion gives the unit matrix.
 */
#include "dgn/element.h"

#include <cmath>

namespace velmox_dgn::element {

Matrix3 Rotation::matrix() const {
  constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (const auto* a = std::get_if<Angle>(&value)) {
    const double s = std::sin(a->radians);
    const double c = std::cos(a->radians);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
  }
  if (const auto* m = std::get_if<Matrix>(&value)) return m->value();
  if (const auto* q = std::get_if<Quaternion>(&value)) {
    const auto& v = q->q;
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // A NaN or infinite norm, or one below 1e-12, would leave the division meaningless, so these
    // fall back to the unit matrix.
    if (!std::isfinite(n) || n < 1e-12) return kIdentity;
    const double a = v[0] / n, b = v[1] / n, c = v[2] / n, d = v[3] / n;
    return {a * a + b * b - c * c - d * d, 2 * (a * d + b * c),         2 * (b * d - a * c),
            2 * (b * c - a * d),         a * a - b * b + c * c - d * d, 2 * (a * b + c * d),
            2 * (a * c + b * d),         2 * (c * d - a * b),         a * a - b * b - c * c + d * d};
  }
  return kIdentity;
}

}  // namespace velmox_dgn::element
