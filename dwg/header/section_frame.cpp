/*
 * Frames the header-style sections. frame checks the start sentinel and reads the byte size and,
 * from R2007, the bit size that places a string stream at the data's end. It then runs the kind's
 * preamble, building bit readers over one byte span. open_section turns a framing failure into a
 * warning. close_section runs after the caller's walk: it reports an early stop and checks the
 * trailer that starts at Framed::end.
 */
#include "dwg/header/section_frame.h"

#include <algorithm>

#include "dwg/container/checksums.h"

namespace velmox_dwg::header {

using velmox_core::Error;
using velmox_core::Result;

namespace {

// The file offset warnings of a file slice carry; none for an assembled
// section, whose offsets are its own.
std::optional<std::uint64_t> warning_offset(const container::Section& section) {
  // Assembled sections have their own offsets, so their warnings carry none; file slices report
  // their base.
  return section.owned() ? std::nullopt : std::optional<std::uint64_t>(section.base);
}

}  // namespace

Result<Framed> frame(std::span<const std::uint8_t> bytes, std::uint64_t base, std::uint8_t version,
                     std::uint8_t maintenance, const FrameKind& kind) {
  // The error gives the missing byte count: 10 bytes give 6.
  if (bytes.size() < 16) return std::unexpected(Error::eof(base, 16 - bytes.size()));
  if (!std::equal(kind.start.begin(), kind.start.end(), bytes.begin())) {
    return std::unexpected(Error::invalid(base, "sentinel mismatch"));
  }
  bits::BitReader r = bits::BitReader::over(bytes, base);
  r.pos = 128;
  auto size = r.rl();
  if (!size) return std::unexpected(std::move(size).error());
  // The second size word is read only to move past it.
  if (version == object::kR2018 || (version >= object::kR2010 && maintenance >= 4)) {
    auto high = r.rl();
    if (!high) return std::unexpected(std::move(high).error());
  }
  const std::uint64_t p0 = r.pos;
  // Size counts bytes from p0: with p0 at bit 160 and size 100, the data ends at bit 960.
  const std::uint64_t end = p0 + 8ULL * *size;  // size < 2^32: no overflow
  if (end > r.end) {
    return std::unexpected(Error::invalid(
        base + 16, std::string(kind.size_name) + " size " + std::to_string(*size) + " exceeds the section"));
  }
  Framed f;
  f.end = end;
  object::Streams& s = f.streams;
  s.version = version;
  s.data = r;
  s.data.end = end;
  if (version >= object::kR2007) {
    // The bit size counts from p0 to the string stream's presence flag.
    auto bits = s.data.rl();
    if (!bits) return std::unexpected(std::move(bits).error());
    const std::uint64_t sbits = *bits;
    // Otherwise last is the presence flag's bit: p0 160 and 500 bits give last 659 and bits_end
    // 660.
    if (sbits < 2 || p0 + sbits > end) {
      return std::unexpected(s.data.invalid(std::string(kind.bits_name) + " bit size " + std::to_string(sbits)));
    }
    const std::uint64_t last = p0 + sbits - 1;
    bits::BitReader whole = s.data;
    whole.pos = p0;
    auto located = object::locate_string_stream(whole, p0, last);
    if (!located) return std::unexpected(std::move(located).error());
    if (*located) {
      const auto [st, en] = **located;
      bits::BitReader strings = r;
      strings.pos = st;
      strings.end = en;
      s.strings = strings;
      // max keeps data.end from falling behind the reader, which has already passed the bit size.
      s.data.end = std::max(st, s.data.pos);
    } else {
      s.data.end = std::max(last, s.data.pos);
    }
    f.bits_end = p0 + sbits;
  }
  // The preamble advances the same data reader, so the caller's first record starts after it.
  if (kind.preamble != nullptr) {
    auto read = kind.preamble(s);
    if (!read) return std::unexpected(std::move(read).error());
  }
  return f;
}

std::optional<Framed> open_section(const container::Section& section, std::uint8_t version,
                                   std::uint8_t maintenance, const FrameKind& kind, reader::Warnings& sink) {
  auto framed = frame(section.bytes(), section.base, version, maintenance, kind);
  if (framed) return std::move(*framed);
  const Error e = container::in_section(section.owned_name(), std::move(framed).error());
  sink.push({std::string(kind.error_code), std::string(kind.label) + ": " + e.display(), warning_offset(section),
             std::nullopt});
  return std::nullopt;
}

std::optional<bool> close_section(const container::Section& section, const Framed& framed, const FrameKind& kind,
                                  const std::optional<std::string>& stop, reader::Warnings& sink) {
  const std::optional<std::uint64_t> where = warning_offset(section);
  const std::optional<bool> trailer = trailer_ok(section.bytes(), framed.end, kind.end);
  // The incomplete warning always comes before any CRC warning; an empty trailer result pushes no
  // CRC warning.
  if (stop) {
    sink.push({std::string(kind.incomplete_code), std::string(kind.label) + ": " + *stop + section.offsets_note(),
               where, std::nullopt});
  }
  if (trailer == false) sink.push({"dwg.crc_mismatch", std::string(kind.crc_message), where, std::nullopt});
  return trailer;
}

std::optional<bool> trailer_ok(std::span<const std::uint8_t> data, std::uint64_t bit_end,
                               const std::array<std::uint8_t, 16>& sentinel) {
  // Rounds up to whole bytes: bit_end 1000 gives c 125, 1001 gives 126, and the CRC covers bytes
  // 16 to c-1.
  const std::uint64_t c = bit_end / 8 + (bit_end % 8 != 0 ? 1 : 0);
  // From c on, 18 bytes are needed: two for the little-endian CRC, then the 16-byte sentinel.
  if (c < 16 || c > data.size() || data.size() - c < 18) return std::nullopt;
  const std::uint16_t crc = container::checksums::crc16(data.subspan(16, c - 16), 0xC0C1);
  const std::uint16_t stored = static_cast<std::uint16_t>(data[c] | (data[c + 1] << 8));
  // The sentinel is compared only after the CRC matches, so false means either check failed.
  if (crc != stored) return false;
  return std::equal(sentinel.begin(), sentinel.end(), data.begin() + static_cast<std::ptrdiff_t>(c + 2));
}

}  // namespace velmox_dwg::header
