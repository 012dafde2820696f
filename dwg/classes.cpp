// The classes section: framing like the header section, then class records
// while at least 13 bits remain.
#include "dwg/classes.h"

#include <algorithm>

#include "dwg/header/header.h"

namespace velmox_dwg::classes {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::array<std::uint8_t, 16> kStart = {0x8D, 0xA1, 0xC4, 0xB8, 0xC4, 0xA9, 0xF8, 0xC5,
                                                 0xC0, 0xDC, 0xF4, 0x5F, 0xE7, 0xCF, 0xB6, 0x8A};
constexpr std::array<std::uint8_t, 16> kEnd = {0x72, 0x5E, 0x3B, 0x47, 0x3B, 0x56, 0x07, 0x3A,
                                               0x3F, 0x23, 0x0B, 0xA0, 0x18, 0x30, 0x49, 0x75};

struct Framed {
  object::Streams streams;
  std::uint64_t end = 0;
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
  const std::uint64_t end = r.pos + 8ULL * *size;
  if (end > r.end) {
    return std::unexpected(
        Error::invalid(base + 16, "class data size " + std::to_string(*size) + " exceeds the section"));
  }
  Framed f;
  f.end = end;
  object::Streams& s = f.streams;
  s.version = version;
  s.data = r;
  s.data.end = end;
  if (version >= object::kR2007) {
    const std::uint64_t at = s.data.pos;
    auto bits = s.data.rl();
    if (!bits) return std::unexpected(std::move(bits).error());
    const std::uint64_t last = at + *bits - 1;
    if (*bits < 2 || last >= end) {
      return std::unexpected(s.data.invalid("class bit size " + std::to_string(*bits)));
    }
    bits::BitReader whole = s.data;
    whole.pos = at;
    auto located = object::locate_string_stream(whole, at, last);
    if (!located) return std::unexpected(std::move(located).error());
    if (*located) {
      const auto [st, en] = **located;
      bits::BitReader strings = r;
      strings.pos = st;
      strings.end = en;
      s.strings = strings;
      s.data.end = std::max(st, s.data.pos);
    } else {
      s.data.end = std::max(last, s.data.pos);
    }
  }
  if (version >= object::kR2004) {
    auto max_number = s.data.bs();
    if (!max_number) return std::unexpected(std::move(max_number).error());
    auto skipped = s.data.bits(8 + 8 + 1);
    if (!skipped) return std::unexpected(std::move(skipped).error());
  }
  return f;
}

Result<native::DwgClass> record(object::Streams& s) {
  native::DwgClass c;
  auto& d = s.data;
  auto number = d.bs();
  if (!number) return std::unexpected(std::move(number).error());
  c.number = *number;
  auto proxy = d.bs();
  if (!proxy) return std::unexpected(std::move(proxy).error());
  c.proxy_flags = *proxy;
  for (std::string* text : {&c.app_name, &c.class_name, &c.dxf_name}) {
    auto t = s.tv();
    if (!t) return std::unexpected(std::move(t).error());
    *text = std::move(*t);
  }
  auto zombie = d.b();
  if (!zombie) return std::unexpected(std::move(zombie).error());
  c.was_zombie = *zombie;
  auto item = d.bs();
  if (!item) return std::unexpected(std::move(item).error());
  c.item_class_id = *item;
  if (s.version >= object::kR2004) {
    std::array<std::uint32_t, 5> v{};
    for (auto& x : v) {
      auto bl = d.bl();
      if (!bl) return std::unexpected(std::move(bl).error());
      x = *bl;
    }
    c.instance_count = v[0];
    c.dwg_version = v[1];
    c.maintenance_version = v[2];
  }
  return c;
}

}  // namespace

Read read(const container::Section& section, std::uint8_t version, std::uint8_t maintenance,
          const velmox_core::encoding::Encoding& encoding, std::uint32_t max_string_bytes,
          std::uint32_t max_vertices, std::uint64_t max_objects, reader::Warnings& sink) {
  const auto bytes = section.bytes();
  const std::optional<std::uint64_t> where =
      section.owned() ? std::nullopt : std::optional<std::uint64_t>(section.base);
  Read out;
  auto framed = frame(bytes, section.base, version, maintenance);
  if (!framed) {
    const Error e = container::in_section(section.owned_name(), std::move(framed).error());
    sink.push({"dwg.classes_error", "classes: " + e.display(), where, std::nullopt});
    return out;
  }
  object::Streams& s = framed->streams;
  s.encoding = &encoding;
  s.max_string_bytes = max_string_bytes;
  s.max_vertices = max_vertices;
  std::optional<std::string> note;
  while (s.data.remaining() >= 13) {
    if (out.classes.size() >= max_objects) {
      note = "class count limit reached";
      break;
    }
    auto c = record(s);
    if (!c) {
      note = c.error().display();
      break;
    }
    out.classes.push_back(std::move(*c));
  }
  const std::optional<bool> trailer = header::trailer_ok(bytes, framed->end, kEnd);
  if (note) sink.push({"dwg.classes_incomplete", "classes: " + *note + section.offsets_note(), where, std::nullopt});
  if (trailer == false) {
    sink.push({"dwg.crc_mismatch", "classes section CRC or end sentinel mismatch", where, std::nullopt});
  }
  out.crc_ok = trailer;
  return out;
}

}  // namespace velmox_dwg::classes
