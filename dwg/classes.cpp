// The classes section: the framing of dwg/header/section_frame.h with the
// classes' sentinels, then class records while at least 13 bits remain.
#include "dwg/classes.h"

#include "dwg/header/section_frame.h"

namespace velmox_dwg::classes {

using velmox_core::Error;
using velmox_core::Result;

namespace {

// From R2004 the records follow the largest class number and 17 bits.
velmox_core::Status skip_preamble(object::Streams& s) {
  // Before R2004 there is no preamble, so nothing is read and the records start at once.
  if (s.version < object::kR2004) return {};
  // The largest class number is read only to move past it; its value is not kept or checked.
  auto max_number = s.data.bs();
  if (!max_number) return std::unexpected(std::move(max_number).error());
  auto skipped = s.data.bits(8 + 8 + 1);
  if (!skipped) return std::unexpected(std::move(skipped).error());
  return {};
}

// One framing description serves both open_section and close_section; the hook skip_preamble runs
// between the framing and the first record.
constexpr header::FrameKind kKind{
    .start = {0x8D, 0xA1, 0xC4, 0xB8, 0xC4, 0xA9, 0xF8, 0xC5, 0xC0, 0xDC, 0xF4, 0x5F, 0xE7, 0xCF, 0xB6, 0x8A},
    .end = {0x72, 0x5E, 0x3B, 0x47, 0x3B, 0x56, 0x07, 0x3A, 0x3F, 0x23, 0x0B, 0xA0, 0x18, 0x30, 0x49, 0x75},
    .size_name = "class data",
    .bits_name = "class",
    .label = "classes",
    .error_code = "dwg.classes_error",
    .incomplete_code = "dwg.classes_incomplete",
    .crc_message = "classes section CRC or end sentinel mismatch",
    .preamble = skip_preamble,
};

Result<native::DwgClass> record(object::Streams& s) {
  native::DwgClass c;
  auto& d = s.data;
  // The fields come in a fixed order, and any failed read ends the record with that read's error.
  auto number = d.bs();
  if (!number) return std::unexpected(std::move(number).error());
  c.number = *number;
  auto proxy = d.bs();
  if (!proxy) return std::unexpected(std::move(proxy).error());
  c.proxy_flags = *proxy;
  for (std::string* text : {&c.app_name, &c.class_name, &c.dxf_name}) {
    // Texts are read through the Streams, which use the encoding and string limit that read sets
    // before the first record.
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
  // From R2004 five bit-longs follow. All five are read to keep the stream in step, but only the
  // first three are stored.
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
  Read out;
  std::optional<header::Framed> framed = header::open_section(section, version, maintenance, kKind, sink);
  // When the framing fails, the result has no classes and crc_ok stays absent.
  if (!framed) return out;
  object::Streams& s = framed->streams;
  s.encoding = &encoding;
  s.max_string_bytes = max_string_bytes;
  s.max_vertices = max_vertices;
  std::optional<std::string> note;
  // With fewer than 13 left the loop ends without a note, so a short tail is not read as a record.
  while (s.data.remaining() >= 13) {
    // The limit is checked before each record, so at most max_objects classes are kept. With 0,
    // none are read, and a note is set whenever 13 or more remain.
    if (out.classes.size() >= max_objects) {
      note = "class count limit reached";
      break;
    }
    auto c = record(s);
    // A failed record is dropped, while the earlier ones are kept; its error text becomes the
    // note.
    if (!c) {
      note = c.error().display();
      break;
    }
    out.classes.push_back(std::move(*c));
  }
  // close_section runs whenever the framing opened. The note is empty when the loop ran to its
  // end.
  out.crc_ok = header::close_section(section, *framed, kKind, note, sink);
  return out;
}

}  // namespace velmox_dwg::classes
