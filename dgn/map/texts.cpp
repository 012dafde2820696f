// Texts: the position is the justification point, shifted from the stored
// origin by the text's length and height.
#include <cmath>
#include <string>

#include "dgn/map/geometry.h"

namespace velmox_dgn::map {

using model::Value;
using namespace detail;

namespace {

// Maps text elements to text entities. Mapper::text turns justification into alignment and shifts
// the stored origin to the justification point along the text's unit axes. It uses the stored
// width or, without one, the length multiplier times the number of UTF-8 code points that
// scalar_count finds by skipping continuation bytes. The style name is cached while consecutive
// texts share a font. The font, justification, origin, encoding and length go out as extra
// properties.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view form_name(TextForm f) {
  switch (f) {
    case TextForm::Utf16: return "utf-16le";
    case TextForm::MarkedCodepage: return "marked-codepage";
    case TextForm::Codepage: break;
  }
  return "codepage";
}

}  // namespace

void Mapper::text(const element::Text& t, const UorTransform& tr, Built& b) {
  used_fonts.insert(t.font);
  const Matrix3 m = t.rotation.matrix();
  const Vec3 c0 = col(m, 0), c1 = col(m, 1);
  const Vec3 n = normal_of(c0, c1);
  const double rotation = ocs_angle(c0, n);
  const unsigned j = t.justification;
  model::HAlign h = model::HAlign::Left;
  model::VAlign v = model::VAlign::Baseline;
  double fh = 0.0, fv = 0.0;
  if (j <= 14) {
    // Justifications 6-8 center and 9-14 right-align; j modulo 3 gives top for 0 and middle for 1,
    // leaving baseline for 2.
    if (j >= 6 && j <= 8) h = model::HAlign::Center, fh = 0.5;
    if (j >= 9) h = model::HAlign::Right, fh = 1.0;
    switch (j % 3) {
      case 0: v = model::VAlign::Top, fv = 1.0; break;
      case 1: v = model::VAlign::Middle, fv = 0.5; break;
      default: break;
    }
  }
  const bool estimated = !t.width.has_value();
  // Without a width, five code points at a length multiplier of 2 give an estimated length of 10.
  const double text_length =
      t.width ? *t.width : std::fabs(t.length_mult) * static_cast<double>(scalar_count(t.text));
  const double l0 = length(c0), l1 = length(c1);
  // A degenerate column falls back to the matching world axis.
  const Vec3 x = usable(l0) ? scaled(c0, 1.0 / l0) : Vec3{1, 0, 0};
  const Vec3 y = usable(l1) ? scaled(c1, 1.0 / l1) : Vec3{0, 1, 0};
  const double hh = std::fabs(t.height_mult);
  const double along = fh * text_length;
  const double up = fv * hh;
  // A right-aligned text (fh 1) of length 10 moves 10 along x; a top-aligned one moves its full
  // height along y.
  const Point3 shifted{t.origin.x + along * x.x + up * y.x, t.origin.y + along * x.y + up * y.y,
                       t.origin.z + along * x.z + up * y.z};
  double width_factor = 1.0;
  if (t.height_mult != 0.0) {
    // Ratio of the length to the height multiplier; zero, infinite or NaN results fall back to 1.
    width_factor = std::fabs(t.length_mult / t.height_mult);
    if (!(std::isfinite(width_factor) && width_factor > 0.0)) width_factor = 1.0;
  }
  model::Text out;
  out.position = tr.point(shifted);
  out.height = t.height_mult * tr.scale;
  out.rotation = rotation;
  out.width_factor = width_factor;
  out.value = t.text;
  // Texts of one font follow one another: its style name is made once a run.
  if (!last_font_ || *last_font_ != t.font) {
    last_font_ = t.font;
    last_font_style_ = font_style_name(t.font);
  }
  out.style = last_font_style_;
  out.halign = h;
  out.valign = v;
  out.normal = n;
  b.kind = std::move(out);
  // The properties below, made room for once, in the order of their keys,
  // which the shell's sort then moves the least.
  b.extra.reserve(6);
  const Point3 o = tr.point(t.origin);
  b.extra.emplace_back(model::literal_key("dgn.font_number"), Value::integer(t.font));
  b.extra.emplace_back(model::literal_key("dgn.justification"), Value::integer(j));
  b.extra.emplace_back(model::literal_key("dgn.origin"), Value::list({Value::real(o.x), Value::real(o.y), Value::real(o.z)}));
  b.extra.emplace_back(model::literal_key("dgn.text_encoding"), Value::text(std::string(form_name(t.form))));
  b.extra.emplace_back(model::literal_key("dgn.text_length"), Value::real(text_length * tr.scale));
  if (estimated) b.extra.emplace_back(model::literal_key("dgn.text_length_estimated"), Value::boolean(true));
  b.own_map = true;
}

}  // namespace velmox_dgn::map
