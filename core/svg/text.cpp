// Text and multi-line text as SVG text elements. No font metrics: the only
// size estimate is 0.6 x font size per character.
#include <cmath>

#include "core/geom.h"
#include "core/svg/renderer.h"
#include "core/text.h"

namespace velmox_core::svg {
namespace {

using geom::Point3;
using geom::Vec3;

using velmox_core::geom_ops::kDegreesPerRadian;

// ` transform="rotate(deg x y)"` unless the angle is about zero.
void append_rotation(std::string& out, double phi, double x, double y, unsigned decimals) {
  const double degrees = phi * kDegreesPerRadian;
  // The negated test also returns for a NaN angle, so no rotate() is written for it; any turn of a
  // millionth of a degree or less counts as none.
  if (!(std::fabs(degrees) > 1e-6)) return;
  out += " transform=\"rotate(";
  append_num(out, 3, degrees);
  out += ' ';
  append_num(out, decimals, x);
  out += ' ';
  append_num(out, decimals, y);
  out += ")\"";
}

// `out` set to the start of a text element at (x, y), turned by `phi` about
// that point, of font size `size`: up to the font size's closing quote.
void open_text(std::string& out, double x, double y, double phi, double size, unsigned decimals) {
  // assign rather than append: the scratch string still holds the previous entity's element.
  out.assign("<text x=\"");
  append_num(out, decimals, x);
  out += "\" y=\"";
  append_num(out, decimals, y);
  out += '"';
  // The turn is about the anchor point itself, so rotated text stays where it is placed.
  append_rotation(out, phi, x, y, decimals);
  out += " font-size=\"";
  append_num(out, decimals, size);
  out += '"';
}

}  // namespace

void Renderer::text(std::string_view layer, Rgb c, const Transform& t, const Point3& position, double height,
                    double rotation, const Vec3& normal, const TextContent& content, int halign, int valign) {
  // The text's baseline and up directions lie in the plane given by the normal: the rotation, in
  // radians, turns the plane's x and y axes.
  const auto axes = geom_ops::arbitrary_axes(normal);
  // The position is a world point, used as stored.
  const Point3 a = t.apply(position);
  const double cr = std::cos(rotation), sr = std::sin(rotation);
  const Vec3 dir{cr * axes.x.x + sr * axes.y.x, cr * axes.x.y + sr * axes.y.y, cr * axes.x.z + sr * axes.y.z};
  const Vec3 up{-sr * axes.x.x + cr * axes.y.x, -sr * axes.x.y + cr * axes.y.y, -sr * axes.x.z + cr * axes.y.z};
  const Vec3 d2 = t.apply(dir);
  const Vec3 u2 = t.apply(up);
  // The angle of the baseline once mapped through t, measured in SVG's plane.
  const double phi = std::atan2(d2.y, d2.x);
  // k is how much t stretches the up direction in the plane, which scales the height into the font
  // size: height 2.5 with up stretched to length 2 gives a font size of 5.
  const double k = std::hypot(u2.x, u2.y);
  const double f = height * k;
  // Negated comparisons also reject NaN, so a degenerate size or position draws nothing.
  if (!std::isfinite(f) || !(f > 0.0) || !std::isfinite(a.x) || !std::isfinite(a.y)) return;

  const char* anchor = "start";
  if (halign == 2) anchor = "end";
  if (halign == 1 || halign == 4) anchor = "middle";
  const char* baseline = nullptr;
  // halign 4 centres both ways; halign 3 and 5 keep the default baseline whatever valign says.
  if (halign == 4) {
    baseline = "central";
  } else if (halign != 3 && halign != 5) {
    if (valign == 3) baseline = "hanging";
    if (valign == 2) baseline = "central";
  }

  open_text(element, a.x, a.y, phi, f, decimals);
  element += " text-anchor=\"";
  element += anchor;
  element += '"';
  if (baseline != nullptr) {
    element += " dominant-baseline=\"";
    element += baseline;
    element += '"';
  }
  element += " fill=\"";
  append_hex(element, c);
  element += "\">";
  if (!content.multiline) {
    append_escaped(element, content.single);
  } else if (!content.lines.empty()) {
    // The first tspan's dy moves the block so that, by default, the last line sits on the
    // position; valign 2 centres the block and valign 3 starts it there. For 3 lines with step 5:
    // offsets -10, -5 and 0.
    const double step = k * content.line_height;
    const double n = static_cast<double>(content.lines.size());
    double offset = -(n - 1.0) * step;
    if (valign == 2) offset = -(n - 1.0) * step / 2.0;
    if (valign == 3) offset = 0.0;
    bool first = true;
    for (std::string_view line : content.lines) {
      element += "<tspan x=\"";
      // Each line restarts at the anchor's x, so the lines stack under one another.
      append_num(element, decimals, a.x);
      element += "\" dy=\"";
      append_num(element, decimals, first ? offset : step);
      element += "\">";
      append_escaped(element, line);
      element += "</tspan>";
      first = false;
    }
  }
  element += "</text>\n";
  layers.push(layer, element);
}

void Renderer::text_between(std::string_view layer, Rgb c, const Transform& t, const Point3& position,
                            const Point3& end_point, double height, double width_factor, const Vec3& normal,
                            std::string_view value, bool fit) {
  const Point3 a = t.apply(position);
  const Point3 e = t.apply(end_point);
  const double span = std::hypot(e.x - a.x, e.y - a.y);
  // A baseline of about zero length gives no direction to lay the text along.
  if (!std::isfinite(span) || !(span > 1e-12)) return;

  // Up is perpendicular to the baseline within the normal's plane; +y is the fallback when the
  // cross product cannot be normalized.
  const Vec3 up = geom_ops::normalized_or(
      geom_ops::cross(normal, {end_point.x - position.x, end_point.y - position.y, end_point.z - position.z}),
      {0.0, 1.0, 0.0});
  const Vec3 u2 = t.apply(up);
  const double k = std::hypot(u2.x, u2.y);
  const double f = height * k;
  if (!std::isfinite(f) || !(f > 0.0)) return;

  const double w = std::isfinite(width_factor) && width_factor > 0.0 ? width_factor : 1.0;
  const std::size_t chars = ops::char_count(value);
  // An empty value counts as one character, so the estimate stays above zero.
  const double advance = w * 0.6 * f * static_cast<double>(chars == 0 ? 1 : chars);
  if (!(advance > 0.0)) return;
  // Without fit the font size is scaled so the estimated width fills the span: f 2, five
  // characters, factor 1 gives advance 6, and a span of 12 gives size 4. With fit the size stays f
  // and textLength stretches the glyphs instead.
  const double size = fit ? f : f * span / advance;
  const double phi = std::atan2(e.y - a.y, e.x - a.x);

  open_text(element, a.x, a.y, phi, size, decimals);
  element += " text-anchor=\"start\"";
  if (fit) {
    element += " textLength=\"";
    append_num(element, decimals, span);
    element += "\" lengthAdjust=\"spacingAndGlyphs\"";
  }
  element += " fill=\"";
  append_hex(element, c);
  element += "\">";
  append_escaped(element, value);
  element += "</text>\n";
  layers.push(layer, element);
}

}  // namespace velmox_core::svg
