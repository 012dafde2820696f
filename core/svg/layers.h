// The element collector of the SVG renderer and the colour contrast rule.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/svg/path.h"
#include "core/text_store.h"

namespace velmox_core::svg {

/// A text that grows by appending, kept as a list of pieces of about 64 KiB
/// so that growing never copies what is already there: drawings run to
/// hundreds of megabytes, and fresh memory is what costs most.
class ChunkedText {
 public:
  void append(std::string_view s);
  /// Appends the pieces one after the other, as one text: they stay in one
  /// chunk.
  void append(std::initializer_list<std::string_view> pieces);
  bool empty() const { return size_ == 0; }
  std::uint64_t size() const { return size_; }
  /// Appends the whole text to `out`.
  void append_to(std::string& out) const;
  /// The whole text as one string.
  std::string str() const;
  /// The pieces, in order.
  const std::vector<std::string>& parts() const { return parts_; }
  /// True when no byte above 0x7F was appended.
  bool ascii() const { return ascii_bits(high_); }

 private:
  std::vector<std::string> parts_;
  std::uint64_t size_ = 0;
  std::uint64_t high_ = 0;  // the appended bytes OR-ed (core/text_store.h)
};

/// Collects the drawn elements: one text per layer in the order in which
/// layers first received an element, and one text of image outlines.
struct Layers {
  std::vector<std::pair<std::string, ChunkedText>> groups;  ///< (layer name, elements)
  ChunkedText images;                                       ///< image outline elements, in drawing order

  struct Hash {
    using is_transparent = void;
    // Layer names are mostly short: those of up to eight bytes are hashed
    // as one word, one multiplication.
    std::size_t operator()(std::string_view s) const noexcept {
      if (s.size() > 8) return std::hash<std::string_view>{}(s);
      std::uint64_t w = s.size();
      if (!s.empty()) std::memcpy(&w, s.data(), s.size());
      w = (w ^ (s.size() << 59)) * 0x9E3779B97F4A7C15u;
      return static_cast<std::size_t>(w ^ (w >> 29));
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index;  ///< layer name -> position in `groups`
  std::uint64_t bytes = 0;  ///< bytes of all elements pushed (group tags not counted)

  /// Appends one complete element line to the group of `layer`, opening the
  /// group on its first element.
  void push(std::string_view layer, std::string_view element);
  /// `push` of the element made of `pieces` one after the other, without
  /// joining them first.
  void push(std::string_view layer, std::initializer_list<std::string_view> pieces);
  /// Appends one complete element line to the image outlines.
  void push_image(std::string_view element);

  /// The position in `groups` of the group of `layer`, or SIZE_MAX.
  std::size_t find(std::string_view layer) const;
  /// Lets the next `push` try the group at `position` first, skipping the
  /// lookup by name when it is the right one; any value is safe.
  void prefer(std::size_t position) { last_ = position; }

 private:
  std::size_t last_ = SIZE_MAX;  // position of the layer pushed last: drawings run long on one layer
  // The group of `layer`, opened when it has none yet.
  ChunkedText& group(std::string_view layer);
};

/// The colour that the contrast rule measures against: "black", "white",
/// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" (trimmed, any letter case);
/// anything else, or no background, counts as white.
Rgb background_rgb(const std::optional<std::string>& background);

/// Relative luminance of a colour (sRGB channels linearised).
double luminance(Rgb c);

/// `c`, or black or white when `c` would hardly show against a background
/// of luminance `background_luminance` (contrast ratio below 1.25).
Rgb contrast_color(Rgb c, double background_luminance);

}  // namespace velmox_core::svg
