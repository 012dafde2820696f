// The header variables section: the framing of dwg/header/section_frame.h
// with the header's sentinels, the handle stream from R2007, then the walk of
// dwg/header/sequence.cpp.
#include "dwg/header/header.h"

#include "dwg/header/section_frame.h"

namespace velmox_dwg::header {

namespace {

// No preamble is set, so framing ends after the size fields and, from R2007, the string stream.
constexpr FrameKind kKind{
    .start = {0xCF, 0x7B, 0x1F, 0x23, 0xFD, 0xDE, 0x38, 0xA9, 0x5F, 0x7C, 0x68, 0xB8, 0x4E, 0x6D, 0x33, 0x5F},
    .end = {0x30, 0x84, 0xE0, 0xDC, 0x02, 0x21, 0xC7, 0x56, 0xA0, 0x83, 0x97, 0x47, 0xB1, 0x92, 0xCC, 0xA0},
    .size_name = "header",
    .bits_name = "header",
    .label = "header variables",
    .error_code = "dwg.header_error",
    .incomplete_code = "dwg.header_incomplete",
    .crc_message = "header variables CRC or end sentinel mismatch",
};

}  // namespace

native::HeaderVars parse(const container::Section& section, std::uint8_t version, std::uint8_t maintenance,
                         const velmox_core::encoding::Encoding& encoding, std::uint32_t max_string_bytes,
                         std::uint32_t max_vertices, reader::Warnings& sink) {
  std::optional<Framed> framed = open_section(section, version, maintenance, kKind, sink);
  // open_section has already pushed dwg.header_error, so the caller only gets a default record.
  if (!framed) return {};
  Parser parser;
  parser.streams = std::move(framed->streams);
  if (version >= object::kR2007) {
    // The handle stream follows the data and string streams.
    bits::BitReader handles = parser.streams.data;
    // The copy shares the data reader's bytes; it starts at bits_end, the first bit after data and
    // strings, and stops at end, where the CRC begins.
    handles.pos = framed->bits_end;
    handles.end = framed->end;
    parser.streams.handles = handles;
  }
  parser.streams.encoding = &encoding;
  parser.streams.max_string_bytes = max_string_bytes;
  parser.streams.max_vertices = max_vertices;
  auto walked = parser.run();
  // An empty stop tells close_section the walk finished, so only the trailer check can warn.
  const std::optional<std::string> stop =
      walked ? std::nullopt : std::optional<std::string>(walked.error().display());
  // Values read before a failing step are kept.
  native::HeaderVars out = std::move(parser.vars);
  out.complete = walked.has_value();
  // crc_ok is empty when the trailer lies outside the section.
  out.crc_ok = close_section(section, *framed, kKind, stop, sink);
  return out;
}

}  // namespace velmox_dwg::header
