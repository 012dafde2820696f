// Field readers shared by the per-kind object decoders: the bit codes of an
// object's data stream, its handles and text, and the checks that every
// family uses before a list or a skip. Internal to the decoders.
//
//   using namespace fields;
//   VX_SET(line.thickness, bt(s));   // BT in the object's version form
//   VX_SET(layer.linetype, opt_h(s));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dwg/native.h"
#include "dwg/object/decoders.h"
#include "dwg/object/framing.h"

/// Assigns the value of a Result expression, or returns its error.
#define VX_SET(lhs, expr)                                                  \
  do {                                                                     \
    auto vx_set_r_ = (expr);                                               \
    if (!vx_set_r_) return std::unexpected(std::move(vx_set_r_).error()); \
    lhs = std::move(*vx_set_r_);                                           \
  } while (0)

namespace velmox_dwg::object::fields {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;
using P2 = native::Xy;
using P3 = native::Xyz;

// Data-stream codes.
inline Result<bool> b(Streams& s) { return s.data.b(); }
inline Result<std::uint8_t> bb(Streams& s) { return s.data.bb(); }
inline Result<std::uint16_t> bs(Streams& s) { return s.data.bs(); }
inline Result<std::uint32_t> bl(Streams& s) { return s.data.bl(); }
inline Result<double> bd(Streams& s) { return s.data.bd(); }
inline Result<double> dd(Streams& s, double fallback) { return s.data.dd(fallback); }
inline Result<std::uint8_t> rc(Streams& s) { return s.data.rc(); }
inline Result<double> rd(Streams& s) { return s.data.rd(); }
inline Result<P2> rd2(Streams& s) { return s.data.rd2(); }
inline Result<P2> bd2(Streams& s) { return s.data.bd2(); }
inline Result<P3> bd3(Streams& s) { return s.data.bd3(); }
inline Result<P2> dd2(Streams& s, P2 fallback) { return s.data.dd2(fallback); }
/// BT and BE take their compressed form from R2000 on.
inline Result<double> bt(Streams& s) { return s.data.bt(s.version >= kR2000); }
inline Result<P3> be(Streams& s) { return s.data.be(s.version >= kR2000); }

// Handles and text.
inline Result<std::uint64_t> h(Streams& s) { return s.h(); }
inline Result<std::optional<std::uint64_t>> opt_h(Streams& s) { return s.opt_h(); }
inline Result<std::string> tv(Streams& s) { return s.tv(); }
inline Result<native::CmColor> cmc(Streams& s) { return s.cmc(); }

/// Counted lists: bounded by the object and `max_vertices` before use, and
/// `item_bytes` an item charged to the model budget.
inline Result<std::size_t> checked(Streams& s, std::int32_t n, std::uint64_t min_bits, std::uint64_t item_bytes) {
  return checked_count(s, n, min_bits, item_bytes);
}
inline Result<std::vector<std::uint64_t>> handles(Streams& s, std::int32_t n, std::string_view what) {
  return read_handles(s, n, what);
}
inline std::int32_t degree(Streams& s, std::int32_t d) { return spline_degree(s, d); }

/// `n` items read one by one with `Read` (a field reader such as `bd2`) and
/// appended to `out`, with room for all of them made first; `n` bounded
/// before (by `checked`, or a count charged to a budget).
template <auto Read, class T>
Status read_each(Streams& s, std::size_t n, std::vector<T>& out) {
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto v = Read(s);
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(static_cast<T>(*v));
  }
  return {};
}

/// `read_list` of a list that is not empty, kept out of the decoders' own
/// code: most lists it reads are empty.
template <auto Read, class T>
[[gnu::noinline]] Status read_nonempty_list(Streams& s, std::int32_t n, std::uint64_t min_bits, std::vector<T>& out) {
  std::size_t count = 0;
  VX_SET(count, checked(s, n, min_bits, sizeof(T)));
  return read_each<Read>(s, count, out);
}

/// A counted list of `n` items of at least `min_bits` each, checked as
/// `checked` does (an item charged as one `T`), read with `Read` into `out`.
/// A count of 0 passes every check and charges nothing: it reads nothing.
template <auto Read, class T>
[[gnu::always_inline]] inline Status read_list(Streams& s, std::int32_t n, std::uint64_t min_bits,
                                               std::vector<T>& out) {
  if (n == 0) return {};
  return read_nonempty_list<Read>(s, n, min_bits, out);
}

/// Fields of the data stream read by `read(d, bad)` with no check each, `d`
/// a run when the data holds `max_bits` (their longest form) from its
/// position, else the stream itself. True when they end within the data and
/// hold no code the checked reading refuses (`bad`); else false, with the
/// stream back where it was: the caller then reads them checked, for the
/// error, and drops what `read` stored.
template <class Read>
[[gnu::always_inline]] inline bool read_unchecked(Streams& s, std::uint64_t max_bits, Read&& read) {
  const std::uint64_t start = s.data.pos;
  bool bad = false;
  if (bits::BitRun::fits(s.data, max_bits)) {
    bits::BitRun d(s.data);
    read(d, bad);
    if (!bad && d.pos <= d.end) {
      s.data.pos = d.pos;
      return true;
    }
  } else {
    read(s.data, bad);
    if (!bad && s.data.pos <= s.data.end) return true;
  }
  s.data.pos = start;
  return false;
}

/// The invalid-data error at the data stream's current byte.
inline Error invalid_here(const Streams& s, std::string message) { return s.data.invalid(std::move(message)); }

/// Whether `n` handles of at least 8 bits each can still be in the handle
/// stream (none at all without one).
inline bool handle_room(const Streams& s, std::uint64_t n) {
  if (!s.handles) return n == 0;
  return n <= s.handles->remaining() / 8;
}

/// `n` bits of the data stream read and dropped (n <= 64).
inline Status skip_bits(Streams& s, unsigned n) {
  VELMOX_TRY(s.data.bits(n));
  return {};
}

/// Fails with end of data, naming the missing bytes, unless `n` whole bytes
/// are left in the data stream.
inline Status need_bytes(const Streams& s, std::uint64_t n) {
  const std::uint64_t left = s.data.remaining();
  if (n <= left / 8) return {};
  const std::uint64_t missing_bits = n > UINT64_MAX / 8 ? UINT64_MAX : 8 * n - left;
  return std::unexpected(Error::eof(s.data.offset(), missing_bits / 8 + (missing_bits % 8 != 0)));
}

/// `n` bytes of the data stream skipped without being copied.
inline Status skip_bytes(Streams& s, std::uint64_t n) {
  VELMOX_TRY(need_bytes(s, n));
  s.data.pos += 8 * n;
  return {};
}

/// `n` bytes copied out of the data stream; checked before anything is
/// allocated.
inline Result<std::vector<std::uint8_t>> raw_bytes(Streams& s, std::uint64_t n) {
  VELMOX_TRY(need_bytes(s, n));
  return s.data.bytes(n);
}

}  // namespace velmox_dwg::object::fields
