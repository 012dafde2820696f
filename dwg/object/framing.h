// Object framing and streams: where the data, string and handle streams of
// one object lie, and the readers every object decoder uses on top of the bit
// reader (handles with relative codes, text, colours, counted lists).
//
//   Streams s = ...;                         // set up by the object loop
//   VELMOX_TRY(attach_handle_stream(s, frame, data_bits));
//   auto owner = s.h();                      // from the handle stream
//   auto name = s.tv();                      // TV, or TU from the string stream
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "dwg/bit_reader.h"
#include "dwg/native.h"

namespace velmox_dwg::object {

/// Version indices: 0 AC1012 (R13) .. 7 AC1032 (R2018).
inline constexpr std::uint8_t kR13 = 0, kR14 = 1, kR2000 = 2, kR2004 = 3, kR2007 = 4, kR2010 = 5, kR2013 = 6,
                              kR2018 = 7;

/// The decoding state of one object (or of the header section).
struct Streams {
  std::vector<velmox_core::model::Warning> warnings;  ///< decoder warnings; object = `handle`, no offset
  const velmox_core::encoding::Encoding* encoding = nullptr;  ///< 8-bit text before R2007
  std::uint32_t max_string_bytes = 16777216;
  std::uint32_t max_vertices = 10000000;
  std::uint8_t version = 0;
  bits::BitReader data;
  std::optional<bits::BitReader> strings;
  std::optional<bits::BitReader> handles;
  std::uint64_t handle = 0;  ///< own handle: base of relative codes, object of warnings
  /// The read's model budget, or nullptr: the lists of the object are
  /// charged to it as they are decoded, before they are allocated.
  velmox_core::ModelBudget* model = nullptr;
  std::uint64_t charged = 0;  ///< bytes charged to `model` through this object so far
  /// The bytes of an 8-bit text that does not start on a byte, gathered
  /// for `tv` (at most 32 KiB: the length is 15 bits). Kept while the
  /// streams serve one object after another, freed with them.
  std::vector<std::uint8_t> scratch;

  bool at_least(std::uint8_t v) const noexcept { return version >= v; }

  /// A handle from the handle stream (else the data stream), relative codes
  /// 6, 8, 0xA and 0xC resolved against `handle`; other codes above 5 fail
  /// with "invalid handle code 0x{:x}".
  [[nodiscard]] velmox_core::Result<std::uint64_t> h();
  /// An optional handle: absent when the reference resolves to 0.
  [[nodiscard]] velmox_core::Result<std::optional<std::uint64_t>> opt_h();
  /// Text: TV decoded by the file's code page before R2007; TU from the
  /// string stream from R2007 (empty without one); escapes undone.
  [[nodiscard]] velmox_core::Result<std::string> tv();
  /// A colour read as CMC.
  [[nodiscard]] velmox_core::Result<native::CmColor> cmc();
  /// The error of a handle at offset `at` whose code does not resolve.
  [[gnu::cold, gnu::noinline]] static velmox_core::Result<std::uint64_t> bad_handle_code(std::uint64_t at,
                                                                                         std::uint8_t code);
  /// Appends one warning for this object.
  void warn(std::string code, std::string message);
  /// Charges `bytes` about to be held to `model` (when given).
  [[nodiscard]] velmox_core::Status charge(std::uint64_t bytes);

  /// Appends `item` to `list`, charging what the list grows by first: for
  /// lists whose length is not known (or not trusted) up front.
  template <class T, class U>
  [[nodiscard]] velmox_core::Status append(std::vector<T>& list, U&& item) {
    if (list.size() == list.capacity()) {
      const std::size_t more = list.capacity() == 0 ? 1 : list.capacity();
      VELMOX_TRY(charge(more * sizeof(T)));
      list.reserve(list.capacity() + more);
    }
    list.push_back(std::forward<U>(item));
    return {};
  }
};

// Read for every reference of every object: inline, the failure out of line.
[[gnu::always_inline]] inline velmox_core::Result<std::uint64_t> Streams::h() {
  bits::BitReader& r = handles ? *handles : data;
  const std::uint64_t at = r.pos;  // the offset of the reference, for its error
  auto ref = r.handle();
  if (!ref) [[unlikely]] return std::unexpected(std::move(ref).error());
  const std::uint64_t v = ref->value;
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  switch (ref->code) {
    case 0: case 1: case 2: case 3: case 4: case 5: return v;
    case 6:
      if (handle != kTop) return handle + 1;
      break;
    case 8:
      if (handle != 0) return handle - 1;
      break;
    case 10:
      if (v <= kTop - handle) return handle + v;
      break;
    case 12:
      if (v <= handle) return handle - v;
      break;
    default: break;
  }
  bits::BitReader where = r;
  where.pos = at;
  return bad_handle_code(where.offset(), ref->code);
}

[[gnu::always_inline]] inline velmox_core::Result<std::optional<std::uint64_t>> Streams::opt_h() {
  auto v = h();
  if (!v) [[unlikely]] return std::unexpected(std::move(v).error());
  if (*v == 0) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{*v};
}

/// One reference of a run of unchecked reads by `r` (a bit reader or a run
/// over one): the code and value as `h` resolves them against `own`; `bad`
/// set (and 0 given) for a code `h` refuses or a value longer than eight
/// bytes.
template <class Bits>
[[gnu::always_inline]] inline std::uint64_t ref_unchecked(Bits& r, std::uint64_t own, bool& bad) {
  const bits::HandleRef ref = r.handle_unchecked(bad);
  const std::uint64_t v = ref.value;
  constexpr std::uint64_t kTop = ~std::uint64_t{0};
  switch (ref.code) {
    case 0: case 1: case 2: case 3: case 4: case 5: return v;
    case 6: if (own != kTop) return own + 1; break;
    case 8: if (own != 0) return own - 1; break;
    case 10: if (v <= kTop - own) return own + v; break;
    case 12: if (v <= own) return own - v; break;
    default: break;
  }
  bad = true;
  return 0;
}

/// The bit bounds of one object.
struct ObjectFrame {
  std::optional<std::uint64_t> handle_stream_start;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> string_stream;
  std::uint64_t start = 0;  ///< first bit of the type code
  std::uint64_t end = 0;    ///< start + 8 x size
};

/// Points the handle stream at bit frame.start + `bits`, locates the string
/// stream (R2007+), and narrows the data stream to end where they begin.
[[nodiscard]] velmox_core::Status attach_handle_stream(Streams& s, ObjectFrame& frame, std::uint32_t bits);

/// The (start, end) bits of the R2007 string stream whose presence flag is
/// bit `last`, or nothing when the flag is clear.
[[nodiscard]] velmox_core::Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> locate_string_stream(
    const bits::BitReader& reader, std::uint64_t lower, std::uint64_t last);

/// `n` handles; `what` names them in messages ("negative {} count",
/// "{} {} handles exceed the handle stream").
[[nodiscard]] velmox_core::Result<std::vector<std::uint64_t>> read_handles(Streams& s, std::int32_t n,
                                                                           std::string_view what);

/// The guard before every list whose length comes from the file: `n` items
/// of at least `min_bits` bits each must fit the data left and `max_vertices`;
/// then `item_bytes` per item, what the list will hold, is charged.
[[nodiscard]] velmox_core::Result<std::size_t> checked_count(Streams& s, std::int32_t n, std::uint64_t min_bits,
                                                             std::uint64_t item_bytes);

/// A spline degree clamped to 1..25, with "dwg.spline_degree_clamped".
std::int32_t spline_degree(Streams& s, std::int32_t degree);

}  // namespace velmox_dwg::object
