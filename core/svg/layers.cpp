/*
 * Collects SVG element text per layer and decides on colours that stay visible. ChunkedText
 * appends into pieces of at least 64 KiB, opening a new piece only when the last one lacks room,
 * so stored text is never moved; it also keeps the total size and the OR of all bytes. Layers
 * finds a layer's ChunkedText through `index`, trying the last used position first, and counts
 * every pushed byte in `bytes`. background_rgb parses the background colour, luminance linearises
 * it, and contrast_color replaces a drawing colour by black or white when the contrast ratio is
 * below 1.25.
 */
#include "core/svg/layers.h"

#include "core/ascii.h"
#include "core/hex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace velmox_core::svg {

namespace {
// Below the C library's default threshold for mapping blocks of their own,
// so that pieces come from (and return to) the ordinary heap.
constexpr std::size_t kChunkBytes = 65536;
}  // namespace

void ChunkedText::append(std::string_view s) {
  size_ += s.size();
  high_ |= high_bits(s);
  // A text longer than a chunk gets a piece of its own size: 70000 bytes reserve 70000, not 65536.
  if (parts_.empty() || parts_.back().capacity() - parts_.back().size() < s.size()) {
    parts_.emplace_back();
    parts_.back().reserve(std::max(kChunkBytes, s.size()));
  }
  parts_.back() += s;
}

void ChunkedText::append(std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view s : pieces) {
    total += s.size();
    high_ |= high_bits(s);
  }
  size_ += total;
  if (parts_.empty() || parts_.back().capacity() - parts_.back().size() < total) {
    parts_.emplace_back();
    parts_.back().reserve(std::max(kChunkBytes, total));
  }
  // One size change for all pieces; the room was made above.
  std::string& part = parts_.back();
  const std::size_t at = part.size();
  part.resize_and_overwrite(at + total, [&](char* p, std::size_t) {
    char* q = p + at;
    for (std::string_view s : pieces) {
      // Empty pieces are skipped because an empty string_view may have a null data pointer, which
      // memcpy must not receive.
      if (!s.empty()) std::memcpy(q, s.data(), s.size());
      q += s.size();
    }
    return at + total;
  });
}

void ChunkedText::append_to(std::string& out) const {
  for (const std::string& p : parts_) out += p;
}

std::string ChunkedText::str() const {
  std::string s;
  s.reserve(static_cast<std::size_t>(size_));
  append_to(s);
  return s;
}

ChunkedText& Layers::group(std::string_view layer) {
  // The cached position is checked against the size first, so any value from `prefer` or the
  // initial SIZE_MAX falls through to the lookup by name.
  if (last_ >= groups.size() || groups[last_].first != layer) {
    if (auto it = index.find(layer); it != index.end()) {
      last_ = it->second;
    } else {
      // A new group takes the next position, so groups keep the order in which layers first
      // received an element.
      last_ = groups.size();
      groups.emplace_back(std::string(layer), ChunkedText{});
      index.emplace(std::string(layer), last_);
    }
  }
  return groups[last_].second;
}

void Layers::push(std::string_view layer, std::string_view element) {
  bytes += element.size();
  group(layer).append(element);
}

void Layers::push(std::string_view layer, std::initializer_list<std::string_view> pieces) {
  for (std::string_view s : pieces) bytes += s.size();
  group(layer).append(pieces);
}

std::size_t Layers::find(std::string_view layer) const {
  const auto it = index.find(layer);
  return it == index.end() ? SIZE_MAX : it->second;
}

void Layers::push_image(std::string_view element) {
  bytes += element.size();
  images.append(element);
}

Rgb background_rgb(const std::optional<std::string>& background) {
  constexpr Rgb kWhite{255, 255, 255};
  if (!background) return kWhite;
  const std::string t = ascii::lower(ascii::trim(*background));
  if (t == "black") return {0, 0, 0};
  if (t.empty() || t == "white" || t[0] != '#') return kWhite;
  std::string_view digits = std::string_view(t).substr(1);
  int v[8] = {};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const int d = hex::value(digits[i]);
    if (d < 0) return kWhite;
    // Digits past the eighth are still checked for validity but not stored; their count then
    // matches no case below and gives white.
    if (i < 8) v[i] = d;
  }
  switch (digits.size()) {
    case 3:
    case 4:  // a fourth digit is alpha, which does not count
      // Each short digit is doubled by multiplying by 17: "#f80" gives 15*17 = 255, 8*17 = 136, 0.
      return {static_cast<std::uint8_t>(v[0] * 17), static_cast<std::uint8_t>(v[1] * 17),
              static_cast<std::uint8_t>(v[2] * 17)};
    case 6:
    case 8:
      // Pairs form bytes: "#1a2b3c" gives 26, 43, 60; the last pair of an eight-digit value is
      // alpha and is ignored.
      return {static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
              static_cast<std::uint8_t>(v[4] * 16 + v[5])};
    default:
      return kWhite;
  }
}

double luminance(Rgb c) {
  // Linearised sRGB channels, computed once: every drawn entity asks.
  static const std::array<double, 256> kLinear = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) {
      const double x = v / 255.0;
      // The table maps 0 to 0 and 255 to 1.0, with a straight segment below x = 0.03928 and a
      // power curve above it.
      t[v] = x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return 0.2126 * kLinear[c.r] + 0.7152 * kLinear[c.g] + 0.0722 * kLinear[c.b];
}

Rgb contrast_color(Rgb c, double background_luminance) {
  const double le = luminance(c);
  const double lb = background_luminance;
  // With white on a white background both luminances are 1.0, so the ratio is 1.05 / 1.05 = 1 and
  // the colour is replaced.
  const double ratio = (std::max(lb, le) + 0.05) / (std::min(lb, le) + 0.05);
  if (ratio >= 1.25) return c;
  // A background brighter than 0.179 gets black and a darker one gets white.
  return lb > 0.179 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
}

}  // namespace velmox_core::svg
