// The header variables section: sentinels, sizes, the R2007+ stream split,
// the trailer check, then the walk of dwg/header/sequence.cpp.
#include "dwg/header/header.h"

#include <algorithm>
#include <limits>

#include "dwg/container/checksums.h"

namespace velmox_dwg::header {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::array<std::uint8_t, 16> kStart = {0xCF, 0x7B, 0x1F, 0x23, 0xFD, 0xDE, 0x38, 0xA9,
                                                 0x5F, 0x7C, 0x68, 0xB8, 0x4E, 0x6D, 0x33, 0x5F};
constexpr std::array<std::uint8_t, 16> kEnd = {0x30, 0x84, 0xE0, 0xDC, 0x02, 0x21, 0xC7, 0x56,
                                               0xA0, 0x83, 0x97, 0x47, 0xB1, 0x92, 0xCC, 0xA0};

struct Framed {
  object::Streams streams;
  std::uint64_t data_end = 0;  // bit e: where the variable data ends
};

Result<Framed> frame(std::span<const std::uint8_t> bytes, std::uint64_t base, std::uint8_t version,
                     std::uint8_t maintenance) {
  if (bytes.size() < 16) return std::unexpected(Error::eof(base, 16 - bytes.size()));
  if (!std::equal(kStart.begin(), kStart.end(), bytes.begin())) {
    return std::unexpected(Error::invalid(base, "sentinel mismatch"));
  }
  bits::BitReader r = bits::BitReader::over(bytes, base);
  r.pos = 128;
  auto size = r.rl();
  if (!size) return std::unexpected(std::move(size).error());
  if (version == object::kR2018 || (version >= object::kR2010 && maintenance >= 4)) {
    auto high = r.rl();
    if (!high) return std::unexpected(std::move(high).error());
  }
  const std::uint64_t p0 = r.pos;
  const std::uint64_t e = p0 + 8ULL * *size;  // size < 2^32: no overflow
  if (e > r.end) {
    return std::unexpected(Error::invalid(base + 16, "header size " + std::to_string(*size) + " exceeds the section"));
  }
  Framed f;
  f.data_end = e;
  object::Streams& s = f.streams;
  s.version = version;
  s.data = r;
  s.data.pos = p0;
  s.data.end = e;
  if (version >= object::kR2007) {
    auto bits = s.data.rl();
    if (!bits) return std::unexpected(std::move(bits).error());
    const std::uint64_t sbits = *bits;
    if (sbits < 2 || p0 + sbits > e) {
      return std::unexpected(Error::invalid(base + (p0 + 32) / 8, "header bit size " + std::to_string(sbits)));
    }
    const std::uint64_t last = p0 + sbits - 1;
    bits::BitReader whole = r;
    whole.pos = p0;
    whole.end = e;
    auto located = object::locate_string_stream(whole, p0, last);
    if (!located) return std::unexpected(std::move(located).error());
    const std::uint64_t data_start = p0 + 32;
    if (*located) {
      const auto [st, en] = **located;
      bits::BitReader strings = r;
      strings.pos = st;
      strings.end = en;
      s.strings = strings;
      s.data.end = std::max(st, data_start);
    } else {
      s.data.end = std::max(last, data_start);
    }
    bits::BitReader handles = r;
    handles.pos = p0 + sbits;
    handles.end = e;
    s.handles = handles;
  }
  return f;
}

}  // namespace

std::optional<bool> trailer_ok(std::span<const std::uint8_t> data, std::uint64_t bit_end,
                               const std::array<std::uint8_t, 16>& sentinel) {
  const std::uint64_t c = bit_end / 8 + (bit_end % 8 != 0 ? 1 : 0);
  if (c < 16 || c > data.size() || data.size() - c < 18) return std::nullopt;
  const std::uint16_t crc = container::checksums::crc16(data.subspan(16, c - 16), 0xC0C1);
  const std::uint16_t stored = static_cast<std::uint16_t>(data[c] | (data[c + 1] << 8));
  if (crc != stored) return false;
  return std::equal(sentinel.begin(), sentinel.end(), data.begin() + static_cast<std::ptrdiff_t>(c + 2));
}

native::HeaderVars parse(const container::Section& section, std::uint8_t version, std::uint8_t maintenance,
                         const velmox_core::encoding::Encoding& encoding, std::uint32_t max_string_bytes,
                         std::uint32_t max_vertices, reader::Warnings& sink) {
  const auto bytes = section.bytes();
  const std::optional<std::uint64_t> where =
      section.owned() ? std::nullopt : std::optional<std::uint64_t>(section.base);
  auto framed = frame(bytes, section.base, version, maintenance);
  if (!framed) {
    const Error e = container::in_section(section.owned_name(), std::move(framed).error());
    sink.push({"dwg.header_error", "header variables: " + e.display(), where, std::nullopt});
    return {};
  }
  const std::optional<bool> trailer = trailer_ok(bytes, framed->data_end, kEnd);
  Parser parser;
  parser.streams = std::move(framed->streams);
  parser.streams.encoding = &encoding;
  parser.streams.max_string_bytes = max_string_bytes;
  parser.streams.max_vertices = max_vertices;
  auto walked = parser.run();
  if (!walked) {
    sink.push({"dwg.header_incomplete", "header variables: " + walked.error().display() + section.offsets_note(),
               where, std::nullopt});
  }
  if (trailer == false) {
    sink.push({"dwg.crc_mismatch", "header variables CRC or end sentinel mismatch", where, std::nullopt});
  }
  native::HeaderVars out = std::move(parser.vars);
  out.complete = walked.has_value();
  out.crc_ok = trailer;
  return out;
}

}  // namespace velmox_dwg::header
