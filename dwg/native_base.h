// Small value types shared by the native DWG record and its object payloads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model.h"

namespace velmox_dwg::native {

using Xy = std::array<double, 2>;   ///< two doubles x, y
using Xyz = std::array<double, 3>;  ///< three doubles x, y, z
using Handle = std::uint64_t;

/// A handle reference that may be absent: absent when the stored reference
/// resolves to 0, so that 0 can stand for "absent" and the reference takes
/// one word where std::optional<Handle> takes two. Reads like that optional;
/// a present reference is never 0.
class OptHandle {
 public:
  constexpr OptHandle() noexcept = default;
  constexpr OptHandle(std::nullopt_t) noexcept {}  // NOLINT: implicit on purpose
  /// The reference `h`; absent when `h` is 0.
  constexpr OptHandle(Handle h) noexcept : h_(h) {}  // NOLINT: implicit on purpose
  constexpr OptHandle(std::optional<Handle> h) noexcept : h_(h.value_or(0)) {}  // NOLINT: implicit on purpose

  constexpr bool has_value() const noexcept { return h_ != 0; }
  constexpr explicit operator bool() const noexcept { return h_ != 0; }
  /// The handle; only meaningful when present.
  constexpr Handle operator*() const noexcept { return h_; }
  Handle value() const { return h_ != 0 ? h_ : throw std::bad_optional_access(); }
  constexpr Handle value_or(Handle fallback) const noexcept { return h_ != 0 ? h_ : fallback; }
  constexpr void reset() noexcept { h_ = 0; }
  constexpr operator std::optional<Handle>() const noexcept {  // NOLINT: implicit on purpose
    return h_ != 0 ? std::optional<Handle>(h_) : std::nullopt;
  }

  friend constexpr bool operator==(OptHandle a, OptHandle b) noexcept { return a.h_ == b.h_; }
  /// Present and equal to `h`, as an optional compares with a value.
  friend constexpr bool operator==(OptHandle a, Handle h) noexcept { return a.h_ != 0 && a.h_ == h; }
  friend constexpr bool operator==(OptHandle a, std::nullopt_t) noexcept { return a.h_ == 0; }
  friend constexpr bool operator==(OptHandle a, const std::optional<Handle>& b) noexcept {
    return b ? a == *b : a.h_ == 0;
  }

 private:
  Handle h_ = 0;
};

/// A colour as stored (CMC, or the entity colour form from R2004).
struct CmColor {
  velmox_core::model::Boxed<std::string> name;       ///< colour name (R2004+ CMC); rare, so held out of line
  velmox_core::model::Boxed<std::string> book_name;  ///< colour book name (R2004+ CMC)
  std::optional<std::uint32_t> rgb;         ///< high byte the colour method, low three bytes the colour
  std::optional<std::uint32_t> transparency;///< entity colours, R2004+
  std::int16_t index = 0;                   ///< colour index as stored; entity colours R2004+ keep 9 bits
  bool has_color_handle = false;            ///< a colour-book object's handle is in the handle stream

  friend bool operator==(const CmColor&, const CmColor&) = default;
};

}  // namespace velmox_dwg::native
