// Byte-level building blocks of DGN V8 element records: coordinates in units
// of resolution, bounds-tested little-endian field writes, the range, the
// rotation, the element prefix and graphic header, the closing step that
// appends linkages and sets the word counts, and the string, dependency and
// tag-target linkages. Every write tests its offset first; only
// `finish_aligned` makes a record longer.
//
//   auto rec = encode::header(word, 136, id, level, entity, time, is_3d, weight);
//   VELMOX_TRY(encode::point(*rec, 104, a, is_3d));
//   auto done = encode::finish_aligned(std::move(*rec), {}, 8);
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/error.h"
#include "core/model.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::writer::encode {

using Record = std::vector<std::uint8_t>;
using Uor = std::array<double, 3>;
using Corner = std::array<std::int64_t, 3>;
using velmox_core::Result;
using velmox_core::Status;

/// The symbology words that name no table entry: the element takes its
/// level's (by level) or its cell's (by cell) colour, weight or style. The
/// reader hands them on as they stand, and they are written back the same way.
inline constexpr std::uint32_t kColorByLevel = 0xFFFFFFFFu;
inline constexpr std::uint32_t kColorByCell = 0xFFFFFFFEu;
inline constexpr std::uint32_t kWeightByLevel = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWeightByCell = 0xFFFFFFFEu;
inline constexpr std::uint32_t kStyleByLevel = 0x7FFFFFFFu;
inline constexpr std::uint32_t kStyleByCell = 0x7FFFFFFEu;

/// The failures of `coordinate`: out of line, so that it stays small
/// enough to be inlined (every vertex takes one).
[[nodiscard, gnu::cold, gnu::noinline]] Result<Uor> outside_uor_failure();
[[nodiscard, gnu::cold, gnu::noinline]] Result<Uor> flat_seed_failure();
/// Whether `v` is finite and converts to a 64-bit integer's range (a NaN
/// or an infinity compares false).
[[nodiscard]] inline bool in_i64(double v) { return std::fabs(v) < 9223372036854775808.0; }

/// The same for a field that holds three coordinates in any model (tag
/// origins): a 2D seed takes its z as it stands.
[[nodiscard]] inline Result<Uor> coordinate_3d(const velmox_core::model::Point3& p, const v8::ModelHeader& h) {
  const double s = h.uor_per_master;
  const Uor out{p.x * s + h.global_origin.x, p.y * s + h.global_origin.y, p.z * s + h.global_origin.z};
  if (!(in_i64(out[0]) && in_i64(out[1]) && in_i64(out[2]))) [[unlikely]]
    return outside_uor_failure();
  return out;
}
/// A document point (drawing units) in UOR: x * scale + origin per axis.
[[nodiscard]] inline Result<Uor> coordinate(const velmox_core::model::Point3& p, const v8::ModelHeader& h) {
  auto out = coordinate_3d(p, h);
  if (out && p.z != 0.0 && !h.is_3d) [[unlikely]]
    return flat_seed_failure();
  return out;
}
/// Both ends of a line as `coordinate` makes each, with every test taken
/// and then one branch; false where either would fail (`coordinate` then
/// gives the error).
[[nodiscard]] inline bool line_coordinates(const velmox_core::model::Point3& a, const velmox_core::model::Point3& b,
                                           const v8::ModelHeader& h, Uor& ua, Uor& ub) {
  const double s = h.uor_per_master;
  const auto& o = h.global_origin;
  ua = {a.x * s + o.x, a.y * s + o.y, a.z * s + o.z};
  ub = {b.x * s + o.x, b.y * s + o.y, b.z * s + o.z};
  const unsigned in = unsigned{in_i64(ua[0])} & unsigned{in_i64(ua[1])} & unsigned{in_i64(ua[2])} &
                      unsigned{in_i64(ub[0])} & unsigned{in_i64(ub[1])} & unsigned{in_i64(ub[2])};
  const unsigned flat = unsigned{h.is_3d} | (unsigned{a.z == 0.0} & unsigned{b.z == 0.0});
  return (in & flat) != 0;
}
/// std::floor and std::ceil of a value that passes in_i64, as the integer,
/// without the library call: the integer part, one step down (up) where it
/// rounded the other way. A value of magnitude 2^52 or more is whole, so
/// the step never leaves the 64-bit range.
[[nodiscard]] inline std::int64_t floor_i64(double v) {
  const auto t = static_cast<std::int64_t>(v);
  return static_cast<double>(t) > v ? t - 1 : t;
}
[[nodiscard]] inline std::int64_t ceil_i64(double v) {
  const auto t = static_cast<std::int64_t>(v);
  return static_cast<double>(t) < v ? t + 1 : t;
}
/// The range of a line written at once into `r`, the first 104 bytes of
/// a record or more, where every extent is whole: its two ends, each made
/// by `coordinate` (so every coordinate converts); false (nothing written)
/// where `range` is to write it, or to give its error. Inline: every line
/// takes one. Its corners are left in `l` and `h` (high = low + extent).
[[nodiscard]] inline bool line_range_fast(std::uint8_t* r, const Uor& a, const Uor& b, Corner& l, Corner& h) {
  if constexpr (std::endian::native != std::endian::little) return false;
  l = {floor_i64(b[0] < a[0] ? b[0] : a[0]), floor_i64(b[1] < a[1] ? b[1] : a[1]),
       floor_i64(b[2] < a[2] ? b[2] : a[2])};
  h = {ceil_i64(b[0] > a[0] ? b[0] : a[0]), ceil_i64(b[1] > a[1] ? b[1] : a[1]),
       ceil_i64(b[2] > a[2] ? b[2] : a[2])};
  const std::uint64_t extent[3] = {static_cast<std::uint64_t>(h[0]) - static_cast<std::uint64_t>(l[0]),
                                   static_cast<std::uint64_t>(h[1]) - static_cast<std::uint64_t>(l[1]),
                                   static_cast<std::uint64_t>(h[2]) - static_cast<std::uint64_t>(l[2])};
  if (((extent[0] | extent[1] | extent[2]) >> 63) != 0) [[unlikely]]
    return false;
  std::memcpy(r + 56, l.data(), 24);
  std::memcpy(r + 80, extent, 24);
  return true;
}
[[nodiscard]] Status range(Record& r, std::span<const Uor> points);
[[nodiscard]] Status put_range(Record& r, const Corner& low, const Corner& high);
/// `absolute_range` with its failures: out of line.
[[nodiscard, gnu::noinline]] Result<std::pair<Corner, Corner>> absolute_range_slow(std::span<const std::uint8_t> r);
/// The box of a record's range fields: low corner and low + extent.
[[nodiscard]] inline Result<std::pair<Corner, Corner>> absolute_range(const Record& r) {
  if constexpr (std::endian::native == std::endian::little) {
    if (r.size() >= 104) [[likely]] {
      std::int64_t low[3], extent[3];
      std::memcpy(low, r.data() + 56, sizeof low);
      std::memcpy(extent, r.data() + 80, sizeof extent);
      Corner lo{}, hi{};
      bool ok = true;
      for (int k = 0; k < 3; ++k) {
        lo[k] = low[k];
        ok = ok && extent[k] >= 0 && !__builtin_add_overflow(low[k], extent[k], &hi[k]);
      }
      if (ok) [[likely]]
        return std::pair{lo, hi};
    }
  }
  return absolute_range_slow(r);
}
[[nodiscard]] Status rotation(Record& r, std::size_t at, const velmox_core::model::Vec3& x,
                              const velmox_core::model::Vec3& y, const velmox_core::model::Vec3& z, bool is_3d);
/// The error of a field of `width` bytes at `at` that does not fit in `r`.
[[nodiscard]] velmox_core::Error field_error(const Record& r, std::size_t at, std::size_t width);
/// The same as a failed status; out of line, so that the writes below stay
/// small enough to be inlined.
[[nodiscard, gnu::cold, gnu::noinline]] Status field_failure(const Record& r, std::size_t at, std::size_t width);
/// The failed status of a value that is not finite.
[[nodiscard, gnu::cold, gnu::noinline]] Status nonfinite_failure();
/// Writes `v` little-endian at `at`; the record is not grown. Inline, as a
/// record takes some twenty of these.
template <class T>
[[nodiscard]] inline Status put_le(Record& r, std::size_t at, T v) {
  if (at > r.size() || sizeof(T) > r.size() - at) [[unlikely]]
    return field_failure(r, at, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(r.data() + at, &v, sizeof(T));
  return {};
}
/// `point` for a field that does not fit whole: each coordinate in turn.
[[nodiscard, gnu::noinline]] Status point_slow(Record& r, std::size_t at, const Uor& p, bool is_3d);
/// Writes the two or three coordinates of `p` at `at`; fails on one that is
/// not finite.
[[nodiscard]] inline Status point(Record& r, std::size_t at, const Uor& p, bool is_3d) {
  const std::size_t n = is_3d ? 3 : 2;
  if constexpr (std::endian::native == std::endian::little) {
    if (at <= r.size() && r.size() - at >= 8 * n) [[likely]] {  // fits: one test for all
      if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && (!is_3d || std::isfinite(p[2])))) [[unlikely]]
        return nonfinite_failure();
      std::memcpy(r.data() + at, p.data(), 8 * n);
      return {};
    }
  }
  return point_slow(r, at, p, is_3d);
}
/// Writes a finite double at `at`; fails on a value that is not finite.
[[nodiscard]] inline Status f64_at(Record& r, std::size_t at, double v) {
  if (!std::isfinite(v)) [[unlikely]]
    return nonfinite_failure();
  return put_le(r, at, std::bit_cast<std::uint64_t>(v));
}
[[nodiscard]] inline Status u16_at(Record& r, std::size_t at, std::uint16_t v) { return put_le(r, at, v); }
[[nodiscard]] inline Status u32_at(Record& r, std::size_t at, std::uint32_t v) { return put_le(r, at, v); }
[[nodiscard]] inline Status u64_at(Record& r, std::size_t at, std::uint64_t v) { return put_le(r, at, v); }
[[nodiscard]] Status put(Record& r, std::size_t at, std::span<const std::uint8_t> bytes);
/// A record of `size` zero bytes with the prefix fields set; made in
/// `storage` (its heap is reused where it has room).
[[nodiscard]] Result<Record> prefix(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                                    double time, Record storage = {});
[[nodiscard]] Result<Record> header(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                                    const velmox_core::model::Entity& entity, double time, bool is_3d,
                                    std::uint32_t weight, Record storage = {});
/// `prefix` and `header` made in `r` itself (its heap reused where it has
/// room); on a failure `r` holds nothing of use.
[[nodiscard]] Status prefix_into(Record& r, std::uint32_t word, std::size_t size, std::uint64_t id,
                                 std::uint32_t level, double time);
[[nodiscard]] Status header_into(Record& r, std::uint32_t word, std::size_t size, std::uint64_t id,
                                 std::uint32_t level, const velmox_core::model::Entity& entity, double time,
                                 bool is_3d, std::uint32_t weight);
[[nodiscard]] Result<Record> finish_aligned(Record r, std::span<const std::uint8_t> linkages, std::uint64_t alignment);
/// `finish_aligned` on `r` itself; on a failure `r` holds nothing of use.
[[nodiscard]] Status finish_aligned_into(Record& r, std::span<const std::uint8_t> linkages, std::uint64_t alignment);
[[nodiscard]] Result<Record> utf16_units(std::string_view text);
[[nodiscard]] Result<Record> string_link_bytes(std::uint32_t id, std::span<const std::uint8_t> data);
[[nodiscard]] Result<Record> string_link(std::uint32_t id, std::string_view text);
/// The name linkage (string link 1) of a named element or tag set; no bytes
/// when there is no name.
[[nodiscard]] Result<Record> name_link(const std::optional<std::string>& name);
[[nodiscard]] Record dependency(std::uint16_t value, std::uint64_t target);
[[nodiscard]] Record tag_target_dependency(std::uint64_t target);

/// Little-endian reads of a record; zero for a value past its end.
[[nodiscard]] inline std::uint16_t get_u16(std::span<const std::uint8_t> r, std::size_t at) {
  return velmox_core::peek_le_or_zero<std::uint16_t>(r, at);
}
[[nodiscard]] inline std::uint32_t get_u32(std::span<const std::uint8_t> r, std::size_t at) {
  return velmox_core::peek_le_or_zero<std::uint32_t>(r, at);
}
[[nodiscard]] inline std::uint64_t get_u64(std::span<const std::uint8_t> r, std::size_t at) {
  return velmox_core::peek_le_or_zero<std::uint64_t>(r, at);
}
/// The element type word of a record (zero for a record shorter than it).
[[nodiscard]] inline std::uint16_t type_of(std::span<const std::uint8_t> r) { return get_u16(r, 0); }

/// The invalid-data error "DGN output field outside record" at `at`.
[[nodiscard]] velmox_core::Error outside(std::size_t at);
/// The integer value of property `key`, when it holds one.
[[nodiscard]] std::optional<std::int64_t> int_prop(const velmox_core::model::PropertyMap& props, std::string_view key);

}  // namespace velmox_dgn::writer::encode
