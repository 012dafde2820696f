// Element record fields, range, rotation, header and linkages.
#include "dgn/writer/encode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/encoding/encoding.h"

namespace velmox_dgn::writer::encode {

using velmox_core::Error;
using velmox_core::model::Entity;
using velmox_core::model::PropertyMap;
using velmox_core::model::Value;
using velmox_core::model::Vec3;

namespace {

// Checks that [at, at + width) lies inside `r`; a sum that would overflow gives a limit error
// instead of wrapping around and passing.
Status field(const Record& r, std::size_t at, std::size_t width) {
  if (at > std::numeric_limits<std::size_t>::max() - width) return std::unexpected(Error::limit("DGN field offset"));
  if (at + width > r.size()) return std::unexpected(outside(at));
  return {};
}

// Writes the low `width` bytes of `v` least significant first, with no bounds check. Callers must
// already know the field fits; on little-endian machines the first `width` bytes of `v` are
// exactly those bytes.
void raw_put(Record& r, std::size_t at, std::uint64_t v, std::size_t width) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(r.data() + at, &v, width);
  } else {
    for (std::size_t i = 0; i < width; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace

Error outside(std::size_t at) { return Error::invalid(at, "DGN output field outside record"); }

// Always returns an error: the overflow error where `at + width` wraps, and otherwise the
// out-of-record error, even when the field would fit.
Error field_error(const Record& r, std::size_t at, std::size_t width) {
  auto fits = field(r, at, width);
  return fits ? outside(at) : std::move(fits).error();
}

// Empty where the key is missing or its value is not an integer.
std::optional<std::int64_t> int_prop(const PropertyMap& props, std::string_view key) {
  const Value* v = props.find(key);
  return v ? v->if_int() : std::nullopt;
}


Result<Uor> outside_uor_failure() { return std::unexpected(Error::invalid(0, "DGN coordinate outside UOR range")); }

Result<Uor> flat_seed_failure() {
  return std::unexpected(Error::unsupported("nonzero Z cannot be written into a 2D seed"));
}

Status field_failure(const Record& r, std::size_t at, std::size_t width) {
  return std::unexpected(field_error(r, at, width));
}

Status nonfinite_failure() { return std::unexpected(Error::invalid(0, "non-finite DGN output value")); }

// Bounds are checked first, so an empty span passes at any `at` up to the record size.
Status put(Record& r, std::size_t at, std::span<const std::uint8_t> bytes) {
  VELMOX_TRY(field(r, at, bytes.size()));
  if (!bytes.empty()) std::memcpy(r.data() + at, bytes.data(), bytes.size());
  return {};
}

// Writes two doubles, or three in 3D, at at, at + 8 and at + 16, each through the checked f64_at,
// so a non-finite or out-of-record coordinate gives its error.
Status point_slow(Record& r, std::size_t at, const Uor& p, bool is_3d) {
  const int n = is_3d ? 3 : 2;
  for (int k = 0; k < n; ++k) VELMOX_TRY(f64_at(r, at + 8 * k, p[k]));
  return {};
}

namespace {

// The range of `points` written at once into `r`, the first 104 bytes
// of a record or more, where every coordinate converts and every extent
// is whole; false (nothing written) where `range` is to write it, or to
// give its error.
bool range_fast(std::uint8_t* r, std::span<const Uor> points) {
  // A big-endian machine always takes the slow path, since the corners are copied with their
  // native byte order.
  if constexpr (std::endian::native != std::endian::little) return false;
  // No points leaves the work to `range`, which writes a zero range.
  if (points.empty()) return false;
  // The axes one by one and unrolled: a line or a short list takes a few
  // dozen instructions, not loops over loops. A NaN is passed over.
  double lo0 = points[0][0], lo1 = points[0][1], lo2 = points[0][2], hi0 = lo0, hi1 = lo1, hi2 = lo2;
  for (const auto& p : points.subspan(1)) {
    lo0 = p[0] < lo0 ? p[0] : lo0;
    lo1 = p[1] < lo1 ? p[1] : lo1;
    lo2 = p[2] < lo2 ? p[2] : lo2;
    hi0 = p[0] > hi0 ? p[0] : hi0;
    hi1 = p[1] > hi1 ? p[1] : hi1;
    hi2 = p[2] > hi2 ? p[2] : hi2;
  }
  // Every test taken, then one branch.
  const unsigned in = unsigned{in_i64(lo0)} & unsigned{in_i64(hi0)} & unsigned{in_i64(lo1)} & unsigned{in_i64(hi1)} &
                      unsigned{in_i64(lo2)} & unsigned{in_i64(hi2)};
  if (in == 0) [[unlikely]]
    return false;
  // The low corner is floored and the high one ceiled: x running from 1.2 to 3.7 gives low 1 and
  // extent 4 - 1 = 3.
  const Corner l{floor_i64(lo0), floor_i64(lo1), floor_i64(lo2)};
  const Corner h{ceil_i64(hi0), ceil_i64(hi1), ceil_i64(hi2)};
  // The high corner is never below the low one, so an extent taken modulo
  // 2^64 is the true one, and it overflows where its top bit is set.
  std::uint64_t extent[3];
  for (int k = 0; k < 3; ++k) extent[k] = static_cast<std::uint64_t>(h[k]) - static_cast<std::uint64_t>(l[k]);
  // For example, a low of -2^63 and a high of 2^63 - 1 give 2^64 - 1, whose top bit is set, so the
  // fast path gives up.
  if (((extent[0] | extent[1] | extent[2]) >> 63) != 0) [[unlikely]]
    return false;
  // The low corner takes bytes 56 to 79 and the extents bytes 80 to 103, matching what put_range
  // writes.
  std::memcpy(r + 56, l.data(), 24);
  std::memcpy(r + 80, extent, 24);
  return true;
}

[[gnu::cold, gnu::noinline]] Status range_overflow_failure() {
  return std::unexpected(Error::invalid(0, "DGN range overflow"));
}

}  // namespace

// Writes the integer box of `points` as a low corner plus per-axis extents. The fast path handles
// the common case, and the code below reproduces its results or reports why it cannot.
Status range(Record& r, std::span<const Uor> points) {
  if (r.size() >= 104 && range_fast(r.data(), points)) [[likely]]
    return {};
  // The rest: no points, a coordinate out of range, an extent that
  // overflows, or a record too short for the fields.
  if (points.empty()) return put_range(r, {0, 0, 0}, {0, 0, 0});
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starting at +inf and -inf lets the first point set every bound; a NaN coordinate fails both
  // comparisons and so leaves the bounds as they were.
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (const auto& p : points)
    for (int k = 0; k < 3; ++k) {
      lo[k] = p[k] < lo[k] ? p[k] : lo[k];
      hi[k] = p[k] > hi[k] ? p[k] : hi[k];
    }
  // Any bound out of 64-bit range is a range overflow, checked before anything is written.
  for (int k = 0; k < 3; ++k)
    if (!in_i64(lo[k]) || !in_i64(hi[k])) return range_overflow_failure();
  return put_range(r, {floor_i64(lo[0]), floor_i64(lo[1]), floor_i64(lo[2])},
                   {ceil_i64(hi[0]), ceil_i64(hi[1]), ceil_i64(hi[2])});
}

// Each extent is high minus low. It must neither overflow nor be negative, so a low of 5 and a
// high of 2 on any axis is refused.
Status put_range(Record& r, const Corner& low, const Corner& high) {
  std::int64_t extent[3] = {};
  for (int k = 0; k < 3; ++k)
    if (__builtin_sub_overflow(high[k], low[k], &extent[k]) || extent[k] < 0) {
      // The error of the first axis in turn: a field outside the record
      // comes before a bad extent of a later axis.
      for (int j = 0; j < k; ++j) {
        VELMOX_TRY(u64_at(r, 56 + 8 * j, static_cast<std::uint64_t>(low[j])));
        VELMOX_TRY(u64_at(r, 80 + 8 * j, static_cast<std::uint64_t>(extent[j])));
      }
      return std::unexpected(Error::invalid(0, "DGN range extent is negative or overflows"));
    }
  if (r.size() >= 104) {  // every field fits: no test each
    for (int k = 0; k < 3; ++k) {
      raw_put(r, 56 + 8 * k, static_cast<std::uint64_t>(low[k]), 8);
      raw_put(r, 80 + 8 * k, static_cast<std::uint64_t>(extent[k]), 8);
    }
    return {};
  }
  // The record is shorter than 104 bytes, so each field is checked and the first one that does not
  // fit gives its error.
  for (int k = 0; k < 3; ++k) {
    VELMOX_TRY(u64_at(r, 56 + 8 * k, static_cast<std::uint64_t>(low[k])));
    VELMOX_TRY(u64_at(r, 80 + 8 * k, static_cast<std::uint64_t>(extent[k])));
  }
  return {};
}

// Reads the range back as low and high corners, with high = low + extent on each axis: a low of -5
// and an extent of 10 give 5. Axis k needs the record to reach byte 88 + 8k, and a negative extent
// or an overflowing sum is an error.
Result<std::pair<Corner, Corner>> absolute_range_slow(std::span<const std::uint8_t> r) {
  Corner lo{}, hi{};
  for (int k = 0; k < 3; ++k) {
    if (r.size() < std::size_t{88} + 8 * k) return std::unexpected(Error::invalid(0, "short DGN record range"));
    const auto extent = static_cast<std::int64_t>(get_u64(r, 80 + 8 * k));
    const auto low = static_cast<std::int64_t>(get_u64(r, 56 + 8 * k));
    if (extent < 0) return std::unexpected(Error::invalid(0, "negative DGN range extent"));
    std::int64_t high = 0;
    if (__builtin_add_overflow(low, extent, &high)) return std::unexpected(Error::invalid(0, "DGN range high overflow"));
    lo[k] = low;
    hi[k] = high;
  }
  return std::pair{lo, hi};
}

// x, y and z are the rows of the rotation. A 2D seed takes only a turn about Z, written as one
// angle: x = (0, 1, 0) gives atan2(1, 0) = pi/2. Any z.z below 0.999999 counts as tilted and is
// refused.
Status rotation(Record& r, std::size_t at, const Vec3& x, const Vec3& y, const Vec3& z, bool is_3d) {
  if (!is_3d) {
    if (z.z < 0.999999) return std::unexpected(Error::unsupported("tilted geometry in 2D seed"));
    return f64_at(r, at, std::atan2(x.y, x.x));
  }
  const double m00 = x.x, m01 = x.y, m02 = x.z, m10 = y.x, m11 = y.y, m12 = y.z, m20 = z.x, m21 = z.y, m22 = z.z;
  // In 3D, four doubles are written, the scalar part first, by the usual branch on the trace or
  // the largest diagonal entry. The identity gives t = 3 and s = 4, so q = (1, 0, 0, 0). In the
  // three non-trace branches every component comes out with the opposite sign of the trace
  // branch's formula, which stands for the same rotation.
  const double t = m00 + m11 + m22;
  double q[4];
  if (t > 0) {
    const double s = 2 * std::sqrt(t + 1);
    q[0] = s / 4, q[1] = (m21 - m12) / s, q[2] = (m02 - m20) / s, q[3] = (m10 - m01) / s;
  } else if (m00 > m11 && m00 > m22) {
    const double s = 2 * std::sqrt(1 + m00 - m11 - m22);
    q[0] = (m12 - m21) / s, q[1] = -s / 4, q[2] = -(m01 + m10) / s, q[3] = -(m02 + m20) / s;
  } else if (m11 > m22) {
    const double s = 2 * std::sqrt(1 + m11 - m00 - m22);
    q[0] = (m20 - m02) / s, q[1] = -(m01 + m10) / s, q[2] = -s / 4, q[3] = -(m12 + m21) / s;
  } else {
    const double s = 2 * std::sqrt(1 + m22 - m00 - m11);
    q[0] = (m01 - m10) / s, q[1] = -(m02 + m20) / s, q[2] = -(m12 + m21) / s, q[3] = -s / 4;
  }
  for (int k = 0; k < 4; ++k) VELMOX_TRY(f64_at(r, at + 8 * k, q[k]));
  return {};
}

// `r` is refilled with `size` zero bytes, reusing its storage. The word goes at 0, the level at
// 12, the ID at 16 and the time as a double at 24. On the checked path a field that does not fit
// is reported before a non-finite time is.
Status prefix_into(Record& r, std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                   double time) {
  r.assign(size, 0);
  if (size >= 32 && std::isfinite(time)) {  // every field fits: no test each
    raw_put(r, 0, word, 4);
    raw_put(r, 12, level, 4);
    raw_put(r, 16, id, 8);
    raw_put(r, 24, std::bit_cast<std::uint64_t>(time), 8);
    return {};
  }
  VELMOX_TRY(u32_at(r, 0, word));
  VELMOX_TRY(u32_at(r, 12, level));
  VELMOX_TRY(u64_at(r, 16, id));
  if (!std::isfinite(time)) return std::unexpected(Error::invalid(0, "non-finite DGN output value"));
  return f64_at(r, 24, time);
}

// `storage` is moved in so that its capacity is reused for the new record.
Result<Record> prefix(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level, double time,
                      Record storage) {
  Record r = std::move(storage);
  VELMOX_TRY(prefix_into(r, word, size, id, level, time));
  return r;
}

// Builds on the prefix and always sets bit 0x10000000 of the word. Bytes 40, 48 and 52 take the
// properties, the weight and the color, and bytes 32 and 44 take the graphic group and style when
// those are given. Properties get 0x800 in 3D and 0x80 for an invisible entity.
Status header_into(Record& r, std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                   const Entity& entity, double time, bool is_3d, std::uint32_t weight) {
  std::uint32_t properties = is_3d ? 0x800u : 0u;
  if (!entity.visible) properties |= 0x80u;
  const auto& props = entity.props;
  if (props.empty()) {  // most entities have no properties: no lookups then
    VELMOX_TRY(prefix_into(r, word | 0x10000000u, size, id, level, time));
    if (size >= 56) {  // every field fits: no test each
      raw_put(r, 40, properties, 4);
      raw_put(r, 52, 0, 4);
      raw_put(r, 48, weight, 4);
      return {};
    }
    VELMOX_TRY(u32_at(r, 40, properties));
    VELMOX_TRY(u32_at(r, 52, 0));
    return u32_at(r, 48, weight);
  }
  // Only bits 0x40 and 0x80 of the flags survive the shift and mask: 0xC0 becomes 0xC00000, while
  // 0x3F adds nothing. A value out of 32-bit range is passed over instead of being refused.
  if (const auto f = int_prop(props, "dgn.type_flags"); f && *f >= 0 && *f <= 0xFFFFFFFFLL)
    word |= static_cast<std::uint32_t>((static_cast<std::uint64_t>(*f) << 16) & 0xC00000u);
  word |= 0x10000000u;
  VELMOX_TRY(prefix_into(r, word, size, id, level, time));
  std::uint32_t color = 0;
  if (const Value* h = props.find("dgn.hole"); h && h->if_bool() && h->as_bool()) properties |= 0x8000u;
  // Only the 0x600 bits of the property value are kept, and an out-of-range value is passed over.
  if (const auto p = int_prop(props, "dgn.properties"); p && *p >= 0 && *p <= 0xFFFFFFFFLL)
    properties |= static_cast<std::uint32_t>(*p) & 0x600u;
  VELMOX_TRY(u32_at(r, 40, properties));
  // Unlike the flags above, an out-of-range graphic group, color or style ends the write with an
  // error.
  if (const auto g = int_prop(props, "dgn.graphic_group")) {
    if (*g < 0 || *g > 0xFFFFFFFFLL) return std::unexpected(Error::invalid(0, "DGN graphic group"));
    VELMOX_TRY(u32_at(r, 32, static_cast<std::uint32_t>(*g)));
  }
  if (const auto c = int_prop(props, "dgn.color_index")) {
    if (*c < 0 || *c > 0xFFFFFFFFLL) return std::unexpected(Error::invalid(0, "negative DGN color"));
    // Above 255 only the by-level and by-cell codes are written; the other
    // values name entries of a file's extended colour table.
    if (*c > 255 && *c != kColorByLevel && *c != kColorByCell)
      return std::unexpected(Error::unsupported("extended DGN color table entries"));
    color = static_cast<std::uint32_t>(*c);
  }
  // The color is 0 where the entity gives none.
  VELMOX_TRY(u32_at(r, 52, color));
  if (const auto s = int_prop(props, "dgn.style")) {
    if (*s < 0 || *s > 0xFFFFFFFFLL) return std::unexpected(Error::invalid(0, "DGN style"));
    VELMOX_TRY(u32_at(r, 44, static_cast<std::uint32_t>(*s)));
  }
  return u32_at(r, 48, weight);
}

Result<Record> header(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                      const Entity& entity, double time, bool is_3d, std::uint32_t weight, Record storage) {
  Record r = std::move(storage);
  VELMOX_TRY(header_into(r, word, size, id, level, entity, time, is_3d, weight));
  return r;
}

// Pads the record to `alignment` and writes half its padded length at byte 8. It then appends the
// linkages, pads again, and writes half the total at byte 4. For example, 50 bytes with 24 bytes
// of linkages and alignment 8 give a = 56 (28 at byte 8) and b = 80 (40 at byte 4). An alignment
// of 0 or 1 pads nothing.
Status finish_aligned_into(Record& r, std::span<const std::uint8_t> linkages, std::uint64_t alignment) {
  // A record already aligned, without linkages (a line): both word counts
  // are its own length.
  if (const std::uint64_t n = r.size(); linkages.empty() && alignment == 8 && n % 8 == 0 && n >= 12 &&
                                          n < (std::uint64_t{1} << 33)) [[likely]] {
    raw_put(r, 8, n / 2, 4);
    raw_put(r, 4, n / 2, 4);
    return {};
  }
  const std::uint64_t mask = alignment == 0 ? 0 : alignment - 1;
  const std::uint64_t pos = r.size();
  if (pos > UINT64_MAX - mask) return std::unexpected(Error::limit("DGN record bytes"));
  const std::uint64_t a = (pos + mask) & ~mask;
  // Lengths below 2^33 keep both halved word counts within 32 bits.
  if (a >= (std::uint64_t{1} << 33)) return std::unexpected(Error::limit("DGN attribute offset"));
  // The word count at byte 8 needs at least 12 bytes of record.
  if (a < 12) return std::unexpected(outside(8));
  if (a != pos) r.resize(static_cast<std::size_t>(a), 0);
  raw_put(r, 8, a / 2, 4);
  if (!linkages.empty()) r.insert(r.end(), linkages.begin(), linkages.end());
  const std::uint64_t len = r.size();
  if (len > UINT64_MAX - mask) return std::unexpected(Error::limit("DGN record bytes"));
  const std::uint64_t b = (len + mask) & ~mask;
  if (b > 0x1FFFFFFFFull) return std::unexpected(Error::limit("DGN record bytes"));
  if (b != len) r.resize(static_cast<std::size_t>(b), 0);
  raw_put(r, 4, b / 2, 4);
  return {};
}

Result<Record> finish_aligned(Record r, std::span<const std::uint8_t> linkages, std::uint64_t alignment) {
  VELMOX_TRY(finish_aligned_into(r, linkages, alignment));
  return r;
}

// Two fixed lead bytes followed by the UTF-16LE code units of `text`; a NUL inside the text is
// refused.
Result<Record> utf16_units(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(Error::invalid(0, "embedded NUL in DGN string"));
  static const auto* enc = velmox_core::encoding::for_label("utf-16le");
  Record out{0xFF, 0xFD};
  const auto units = velmox_core::encoding::encode(*enc, text);
  if (units) out.insert(out.end(), units->begin(), units->end());
  return out;
}

// The 12-byte head plus the data is rounded up to a multiple of 8: 10 data bytes give 24. Byte 0
// holds half the total minus one (11 for 24), followed by byte 0x10, tag 0x56D2, the id at 4 and
// the data length at 8. The 512-byte cap allows at most 500 data bytes.
Result<Record> string_link_bytes(std::uint32_t id, std::span<const std::uint8_t> data) {
  const std::uint64_t total = (static_cast<std::uint64_t>(data.size()) + 19) & ~std::uint64_t{7};
  if (total > 512) return std::unexpected(Error::limit("DGN string linkage exceeds 512 bytes"));
  Record l(static_cast<std::size_t>(total), 0);
  l[0] = static_cast<std::uint8_t>(total / 2 - 1);
  l[1] = 0x10;
  raw_put(l, 2, 0x56D2, 2);
  raw_put(l, 4, id, 4);
  raw_put(l, 8, data.size(), 4);
  if (!data.empty()) std::memcpy(l.data() + 12, data.data(), data.size());
  return l;
}

Result<Record> string_link(std::uint32_t id, std::string_view text) {
  auto units = utf16_units(text);
  if (!units) return units;
  return string_link_bytes(id, *units);
}

// A missing name gives an empty record, so no linkage is appended.
Result<Record> name_link(const std::optional<std::string>& name) {
  if (!name) return Record{};
  return string_link(1, *name);
}

// A 24-byte linkage whose byte 0 is 11, half its length minus one as in string_link_bytes. It
// carries the tag 0x56D0, `value` at 4, byte 9 set to 2, a 1 at 10, and the target ID at 12.
Record dependency(std::uint16_t value, std::uint64_t target) {
  Record l(24, 0);
  l[0] = 11;
  l[1] = 0x10;
  raw_put(l, 2, 0x56D0, 2);
  raw_put(l, 4, value, 2);
  l[9] = 2;
  raw_put(l, 10, 1, 2);
  raw_put(l, 12, target, 8);
  return l;
}

// A fixed 20-byte head padded with zeros to 56 bytes, with the target ID written at bytes 20 to
// 27.
Record tag_target_dependency(std::uint64_t target) {
  Record l{0x1B, 0x10, 0xD0, 0x56, 0x10, 0x27, 0x01, 0x00, 0x02, 0x09, 0x01, 0x00,
           0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  l.resize(56, 0);
  raw_put(l, 20, target, 8);
  return l;
}

}  // namespace velmox_dgn::writer::encode
