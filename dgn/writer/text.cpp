// Text entities to text elements (type 17).
#include <cmath>

#include "core/geom.h"
#include "core/utf8.h"
#include "dgn/writer/state.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using model::HAlign;
using model::VAlign;

namespace {

using velmox_core::utf8::scalar_count;

// Returns the line length in master units, taken from dgn.text_length if that is an integer or
// real. Otherwise it is width times the scalar count, which is allowed only for left-aligned text
// (fx 0), because centre or right alignment shifts the origin by the true length. For example,
// "ab" with width 2 gives 4. Empty text may have length 0; non-empty text needs a positive finite
// length.
Result<double> text_length(const model::Entity& e, std::string_view text, double w, double fx) {
  double l = 0;
  if (const auto* v = e.props.find("dgn.text_length")) {
    if (const auto i = v->if_int())
      l = static_cast<double>(*i);
    else if (const auto d = v->if_real())
      l = *d;
    else
      return std::unexpected(Error::invalid(0, "DGN text length must be numeric"));
  } else {
    if (fx != 0.0)
      return std::unexpected(
          Error::unsupported("center/right DGN text needs measured dgn.text_length in drawing units"));
    l = w * static_cast<double>(scalar_count(text));
  }
  if (!std::isfinite(l) || l < 0 || (std::signbit(l) && !text.empty()) || (!text.empty() && l <= 0))
    return std::unexpected(Error::invalid(0, "invalid DGN text length"));
  return l;
}

}  // namespace

// Code is 6·col + row, with rows Top 0, Middle 1 and Baseline 2. For example, col 1 with Middle
// gives 7. A dgn.justification of 0..14 replaces the code only if it lies in the same column
// (0..5, 6..8, 9..14) and c%3 equals the row; so for col 0 Baseline, 5 replaces 2. fx and fy then
// follow the final code.
Result<text::Justification> text::justification_code(const model::PropertyMap& props, HAlign h, VAlign v) {
  const auto col = static_cast<unsigned>(h);
  if (col >= 3) return std::unexpected(Error::unsupported("DGN fitted/middle text alignment"));
  unsigned row = 0;
  switch (v) {
    case VAlign::Baseline: row = 2; break;
    case VAlign::Bottom: return std::unexpected(Error::unsupported("DGN descender-relative bottom text alignment"));
    case VAlign::Middle: row = 1; break;
    case VAlign::Top: row = 0; break;
  }
  unsigned code = 6 * col + row;
  if (const auto j = encode::int_prop(props, "dgn.justification"); j && *j >= 0 && *j <= 14) {
    const auto c = static_cast<unsigned>(*j);
    const unsigned jcol = c < 6 ? 0 : c < 9 ? 1 : 2;
    if (jcol == col && c % 3 == row) code = c;
  }
  Justification out;
  out.code = static_cast<std::uint16_t>(code);
  out.fx = code < 6 ? 0.0 : code < 9 ? 0.5 : 1.0;
  out.fy = code % 3 == 0 ? 1.0 : code % 3 == 1 ? 0.5 : 0.0;
  return out;
}

Result<Bytes> State::text_element(const model::Entity& e, const model::Text& t, std::uint64_t id,
                                  std::uint32_t level, std::uint32_t bits, Bytes& linkages) {
  if (t.end_point || t.oblique != 0.0)
    return std::unexpected(
        Error::unsupported("DGN text oblique and fit/aligned endpoints require explicit conversion"));
  // The normal must be finite and nonzero, because arbitrary_axes is built from it.
  const double nl = velmox_core::geom_ops::length(t.normal);
  if (!std::isfinite(t.height) || t.height <= 0 || !std::isfinite(t.width_factor) || t.width_factor <= 0 ||
      !std::isfinite(nl) || nl <= 1e-300)
    return std::unexpected(Error::invalid(0, "invalid text dimensions or normal"));
  auto font = tables.font(e.props, t.style);
  if (!font) return std::unexpected(std::move(font).error());
  auto j = text::justification_code(e.props, t.halign, t.valign);
  if (!j) return std::unexpected(std::move(j).error());
  const double w = t.width_factor * t.height;
  auto len = text_length(e, t.value, w, j->fx);
  if (!len) return std::unexpected(std::move(len).error());
  // u, the baseline direction, is arbitrary_axes' x axis turned toward its y axis by t.rotation. v
  // is perpendicular to u in the same plane.
  const auto ax = velmox_core::geom_ops::arbitrary_axes(t.normal);
  const double cr = std::cos(t.rotation), sr = std::sin(t.rotation);
  const model::Vec3 u{ax.x.x * cr + ax.y.x * sr, ax.x.y * cr + ax.y.y * sr, ax.x.z * cr + ax.y.z * sr};
  const model::Vec3 v{ax.y.x * cr - ax.x.x * sr, ax.y.y * cr - ax.x.y * sr, ax.y.z * cr - ax.x.z * sr};
  // The position is the justification point, so the origin steps back fx of the length along u and
  // fy of the height along v. For example, centre-middle text of length 10 and height 2 has its
  // origin at position - 5u - 1v.
  const double a = j->fy * t.height, b = j->fx * *len;
  const model::Point3 o{t.position.x - a * v.x - b * u.x, t.position.y - a * v.y - b * u.y,
                        t.position.z - a * v.z - b * u.z};
  auto origin = encode::coordinate(o, header);
  if (!origin) return std::unexpected(std::move(origin).error());
  auto bytes = text_bytes(t.value, false);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  const bool is3 = header.is_3d;
  // The fixed part ends at 202 in 3D and 170 in 2D, and the text bytes follow it. The origin sits
  // at 176 or 152 respectively.
  const std::size_t base = is3 ? 202 : 170;
  auto r = make_header(bits | 17u, base + bytes->size(), id, level, e);
  if (!r) return r;
  const double s = header.uor_per_master;
  VELMOX_TRY(encode::u32_at(*r, 104, *font));
  VELMOX_TRY(encode::u16_at(*r, 108, j->code));
  // The byte count is checked before it goes into the 16-bit field at 110.
  if (bytes->size() > 65535) return std::unexpected(Error::limit("DGN text length"));
  VELMOX_TRY(encode::u16_at(*r, 110, static_cast<std::uint16_t>(bytes->size())));
  // The fields at 112 and 120 scale by s and divide by 0.006, while 128 and 136 hold plain UOR
  // length and height.
  VELMOX_TRY(encode::f64_at(*r, 112, w * s / 0.006));
  VELMOX_TRY(encode::f64_at(*r, 120, t.height * s / 0.006));
  VELMOX_TRY(encode::f64_at(*r, 128, *len * s));
  VELMOX_TRY(encode::f64_at(*r, 136, t.height * s));
  VELMOX_TRY(encode::rotation(*r, 144, u, v, ax.z, is3));
  VELMOX_TRY(encode::point(*r, is3 ? 176 : 152, *origin, is3));
  VELMOX_TRY(encode::put(*r, base, *bytes));
  const double ls = *len * s, hs = t.height * s;
  const encode::Uor& p = *origin;
  // The range spans the text box from the origin, running ls along u and hs along v, all in UORs.
  const encode::Uor corners[4] = {
      p,
      {p[0] + ls * u.x, p[1] + ls * u.y, p[2] + ls * u.z},
      {p[0] + hs * v.x, p[1] + hs * v.y, p[2] + hs * v.z},
      {p[0] + ls * u.x + hs * v.x, p[1] + ls * u.y + hs * v.y, p[2] + ls * u.z + hs * v.z}};
  VELMOX_TRY(encode::range(*r, corners));
  auto cp = codepage_link();
  if (!cp) return std::unexpected(std::move(cp).error());
  // The codepage link replaces whatever `linkages` held; it is not appended.
  linkages = std::move(*cp);
  return r;
}

}  // namespace velmox_dgn::writer
