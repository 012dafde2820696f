// Text primitives of the SVG renderer: number text, XML escaping, colour
// text and the path-data builder. Every coordinate, size and attribute value
// of the SVG output passes through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/color.h"  // ops::Rgb
#include "core/geom.h"

namespace velmox_core::svg {

using ops::Rgb;

/// Appends `x` in fixed notation with `decimals` digits after the point,
/// correctly rounded (exact ties to even), then trims trailing zeros and a
/// trailing point; "-0" becomes "0" and a non-finite value is written "0".
///   (3, 1.5) -> "1.5"   (2, 1.005) -> "1"   (0, 2.5) -> "2"   (4, -0.00001) -> "0"
void append_num(std::string& out, unsigned decimals, double x);

/// Room that `put_num` may write at its pointer: the longest number text
/// (DBL_MAX in fixed notation with the most decimals), as digits are stored
/// eight bytes at a time.
inline constexpr std::size_t kNumRoom = 368;

/// Writes the number text of `append_num` at `p` and returns its end; up to
/// kNumRoom bytes at `p` may be overwritten.
char* put_num(char* p, unsigned decimals, double x);

/// The number text of `append_num` as a new string.
std::string fmt_num(unsigned decimals, double x);

/// Appends `text` with the five XML specials replaced by their entities,
/// control characters other than tab, line feed and carriage return dropped,
/// U+FFFE and U+FFFF dropped. A byte sequence that is not UTF-8 becomes
/// U+FFFD, so the output is always well-formed UTF-8.
void append_escaped(std::string& out, std::string_view text);

/// The escaped text of `append_escaped` as a new string.
std::string escape(std::string_view text);

/// "#rrggbb" in lower-case hexadecimal digits.
std::string hex(Rgb c);
void append_hex(std::string& out, Rgb c);

/// Builds SVG path data from points already in SVG space: "M", "L" and "A"
/// commands written back to back, numbers separated by single spaces
/// (M0 0L10 0A5 5 0 0 1 20 0). The drawing code appends "Z" to `d` itself.
struct PathBuilder {
  std::optional<std::pair<double, double>> pen;  ///< the current point; absent before the first command
  std::string d;                                 ///< the path data so far
  unsigned decimals = 3;                         ///< digits after the point of every coordinate

  /// Empties the path and forgets the pen, keeping the text's capacity.
  void clear() {
    pen.reset();
    d.clear();
  }

  /// "{x} {y}" in number text.
  std::string pt(double x, double y) const;
  void move_to(double x, double y);
  /// A move when there is no pen yet.
  void line_to(double x, double y);
  /// "A{rx} {ry} {rotation in degrees} {large} {sweep} {x} {y}".
  void arc_cmd(bool large_arc, bool sweep, double rx, double ry, double rotation, double x, double y);
  /// One elliptical arc (x and y only): joined to the pen by a line when it
  /// starts elsewhere, two commands for a full turn, a straight line when
  /// the arc is degenerate.
  void arc(const geom_ops::EllipseArc& a);
  /// Appends "Z" when the path is not empty; the pen stays.
  void close() {
    if (!d.empty()) d += 'Z';
  }

 private:
  /// `command`, then "{x} {y}".
  void append_cmd(char command, double x, double y);
};

}  // namespace velmox_core::svg
