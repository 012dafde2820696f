// Object streams: handle, text and colour readers, the split of one object
// into its data, string and handle streams, and the count guards.
#include "dwg/object/framing.h"

#include <limits>

#include "core/hex.h"
#include "core/saturating.h"
#include "dwg/text.h"

namespace velmox_dwg::object {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

namespace {

// Upper bound used to guard frame.start + bits against wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Kept out of line for the rarely taken path; the message carries the code in hex.
Result<std::uint64_t> Streams::bad_handle_code(std::uint64_t at, std::uint8_t code) {
  return std::unexpected(Error::invalid(at, "invalid handle code 0x" + velmox_core::hex::number(code)));
}

// Before R2007 the text comes from the data stream, through scratch when it is not byte aligned;
// from R2007 it is TU from the string stream, and its absence gives empty text rather than an
// error.
Result<std::string> Streams::tv() {
  if (version < kR2007) {
    auto raw = data.t_view(max_string_bytes, scratch);
    if (!raw) return std::unexpected(std::move(raw).error());
    const auto& enc = encoding ? *encoding : velmox_core::encoding::windows_1252();
    return codepage::finish_owned(codepage::decode(*raw, enc));
  }
  if (!strings) return std::string();
  auto text = strings->tu(max_string_bytes);
  if (!text) return std::unexpected(std::move(text).error());
  return codepage::finish_owned(std::move(*text));
}

// Before R2004 a colour is only the BS index; from R2004 a BL RGB and a flag byte follow, bit 1
// adding a name and bit 2 a book name, each read by tv.
Result<native::CmColor> Streams::cmc() {
  native::CmColor c;
  auto index = data.bs();
  if (!index) return std::unexpected(std::move(index).error());
  // The index is kept signed, so a stored 0xFFFF becomes -1.
  c.index = static_cast<std::int16_t>(*index);
  if (version < kR2004) return c;
  auto rgb = data.bl();
  if (!rgb) return std::unexpected(std::move(rgb).error());
  c.rgb = *rgb;
  auto flags = data.rc();
  if (!flags) return std::unexpected(std::move(flags).error());
  if (*flags & 1) {
    auto name = tv();
    if (!name) return std::unexpected(std::move(name).error());
    c.name = std::move(*name);
  }
  if (*flags & 2) {
    auto book = tv();
    if (!book) return std::unexpected(std::move(book).error());
    c.book_name = std::move(*book);
  }
  return c;
}

// charged grows only after the budget accepts, so it counts accepted bytes; no budget or zero
// bytes charges nothing.
velmox_core::Status Streams::charge(std::uint64_t bytes) {
  if (model == nullptr || bytes == 0) return {};
  VELMOX_TRY(model->charge(bytes));
  charged += bytes;
  return {};
}

void Streams::warn(std::string code, std::string message) {
  warnings.push_back({std::move(code), std::move(message), std::nullopt, handle});
}

// Bit last is the presence flag; when set, the RS 16 bits before it is the size, and a size with
// its top bit set takes 15 more high bits from the RS 16 bits before that. With last = 1000 and
// size 200 the stream is bits 784 to 984; with 0x8005 and then 3 the size is 5 | 3 << 15 = 98309,
// ending at 968.
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> locate_string_stream(const bits::BitReader& reader,
                                                                                     std::uint64_t lower,
                                                                                     std::uint64_t last) {
  using Out = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Converts a bit position to an absolute byte offset for errors, saturating instead of wrapping.
  auto sat = [&](std::uint64_t bit) { return velmox_core::sat::add(reader.base, bit / 8); };
  // A flag at or past the end fails as end of data, naming the bytes missing (at least one).
  if (last > reader.end) return std::unexpected(Error::eof(sat(reader.end), (last - reader.end + 7) / 8));
  if (last == reader.end) return std::unexpected(Error::eof(sat(last), 1));
  const auto before = [&] {
    return std::unexpected(Error::invalid(sat(reader.pos), "string stream size points before the object"));
  };
  bits::BitReader r = reader;
  r.pos = last;
  auto flag = r.b();
  if (!flag) return std::unexpected(std::move(flag).error());
  if (!*flag) return Out{};
  // Every size field and the stream itself must lie at or after lower, the object's first bit.
  if (last < 16 || last - 16 < lower) return before();
  const std::uint64_t p = last - 16;
  r.pos = p;
  auto size = r.rs();
  if (!size) return std::unexpected(std::move(size).error());
  std::uint64_t s = *size;
  std::uint64_t end = p;
  if (s & 0x8000) {
    if (p < 16 || p - 16 < lower) return before();
    end = p - 16;
    r.pos = end;
    auto hi = r.rs();
    if (!hi) return std::unexpected(std::move(hi).error());
    s = (s & 0x7FFF) | (static_cast<std::uint64_t>(*hi) << 15);
  }
  if (s > end || end - s < lower) return before();
  return Out{std::pair{end - s, end}};
}

Status attach_handle_stream(Streams& s, ObjectFrame& frame, std::uint32_t bits) {
  if (frame.start > kMax - bits || frame.start + bits > frame.end) {
    return std::unexpected(s.data.invalid("object data size of " + std::to_string(bits) + " bits exceeds the object"));
  }
  std::uint64_t h = frame.start + bits;
  frame.handle_stream_start = h;
  const std::uint64_t len = s.data.data.size();
  // E is the object end clamped to the buffer's length in bits, so neither stream reaches past the
  // bytes held.
  const std::uint64_t L = velmox_core::sat::mul(len, 8);
  const std::uint64_t E = std::min(L, frame.end);
  bits::BitReader hs = s.data;
  hs.pos = std::min(E, h);
  hs.end = E;
  s.handles = hs;
  // Only from R2007 and with a non-empty data part: the string flag is the last bit before the
  // handle stream.
  if (h > frame.start && s.version >= kR2007) {
    bits::BitReader whole = s.data;
    whole.pos = std::min(E, frame.start);
    whole.end = E;
    auto located = locate_string_stream(whole, frame.start, h - 1);
    if (!located) return std::unexpected(std::move(located).error());
    frame.string_stream = *located;
    if (*located) {
      const auto [st, en] = **located;
      bits::BitReader ss = s.data;
      ss.end = std::min(L, en);
      ss.pos = std::min(st, ss.end);
      s.strings = ss;
      // The data stream will then end where the string stream begins.
      h = st;
    } else {
      // Clears any string stream kept from an earlier object, so tv yields empty text.
      s.strings.reset();
    }
  }
  // The data end moves down to h but never below the current position nor above its old end: end
  // 800, pos 300 and h 500 give 500; h 200 gives 300.
  s.data.end = std::max(std::min(s.data.end, h), std::min(s.data.end, s.data.pos));
  return {};
}

// Each handle takes at least 8 bits, so n must fit the handle stream; without one only n = 0
// passes, and 8 bytes per handle are charged before reserving.
Result<std::vector<std::uint64_t>> read_handles(Streams& s, std::int32_t n, std::string_view what) {
  if (n < 0) return std::unexpected(s.data.invalid("negative " + std::string(what) + " count"));
  const bool exceeds = s.handles ? static_cast<std::uint64_t>(n) * 8 > s.handles->remaining() : n > 0;
  if (exceeds) {
    return std::unexpected(
        s.data.invalid(std::to_string(n) + " " + std::string(what) + " handles exceed the handle stream"));
  }
  VELMOX_TRY(s.charge(static_cast<std::uint64_t>(n) * sizeof(std::uint64_t)));
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    auto v = s.h();
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(*v);
  }
  return out;
}

// Checks in order: sign, the max_vertices limit (a limit error, not invalid data), the saturated
// bits needed against the data left, then the charge.
Result<std::size_t> checked_count(Streams& s, std::int32_t n, std::uint64_t min_bits, std::uint64_t item_bytes) {
  if (n < 0) return std::unexpected(s.data.invalid("negative count " + std::to_string(n)));
  const auto count = static_cast<std::uint64_t>(n);
  if (count > s.max_vertices) return std::unexpected(Error::limit(std::to_string(n) + " items in one object"));
  const std::uint64_t need = velmox_core::sat::mul(count, min_bits);
  if (need > s.data.remaining()) {
    return std::unexpected(s.data.invalid("count " + std::to_string(n) + " exceeds the object data"));
  }
  VELMOX_TRY(s.charge(count * item_bytes));
  return static_cast<std::size_t>(count);
}

std::int32_t spline_degree(Streams& s, std::int32_t degree) {
  // Degrees below 2 become 1 and above 25 become 25; 0 gives 1 with a warning, while 1 passes
  // without one.
  const std::int32_t c = degree < 2 ? 1 : degree > 25 ? 25 : degree;
  if (c != degree) {
    s.warn("dwg.spline_degree_clamped",
           "spline degree " + std::to_string(degree) + " clamped to " + std::to_string(c));
  }
  return c;
}

}  // namespace velmox_dwg::object
