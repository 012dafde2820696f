// Converters between legacy code pages and Unicode, looked up by the labels
// of the WHATWG Encoding Standard. Decoders follow the standard's algorithms
// (one U+FFFD per malformed sequence, no byte-order-mark handling); encoders
// fail on text the encoding cannot represent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmox_core::encoding {

/// One encoding of the standard; instances are static and never freed.
struct Encoding;

/// The encoding a label names (ASCII case-insensitive, surrounding ASCII
/// white space ignored), or nullptr for a label the standard does not know.
///   for_label("latin1") -> windows-1252;  for_label("ksc5601") -> EUC-KR
const Encoding* for_label(std::string_view label);

/// The canonical name: "windows-1252", "Shift_JIS", "UTF-16LE", ...
std::string_view name(const Encoding& enc);

const Encoding& utf8();
const Encoding& windows_1252();

/// Appends the UTF-8 text of `bytes` to `out`; returns true when any
/// malformed sequence was replaced by U+FFFD.
bool decode_append(const Encoding& enc, std::span<const std::uint8_t> bytes, std::string& out);

struct Decoded {
  std::string text;        ///< UTF-8
  bool had_errors = false; ///< a malformed sequence became U+FFFD
};
Decoded decode(const Encoding& enc, std::span<const std::uint8_t> bytes);

/// UTF-16 code units, already put together from their bytes, as UTF-8
/// text; every unpaired surrogate becomes U+FFFD (as in the byte decoders
/// of UTF-16LE and UTF-16BE, which share this one).
///   decode_utf16_units({0x41, 0xD83D, 0xDE00}).text == "A\U0001F600"
///   decode_utf16_units({0xDC00, 0x41}).text == "\uFFFDA"
Decoded decode_utf16_units(std::span<const std::uint16_t> units);

/// The bytes of UTF-8 `text` in `enc`, or nullopt when a character has no
/// mapping (or the text is not valid UTF-8). Encoders exist for UTF-8,
/// UTF-16LE/BE, the single-byte encodings, gb18030/GBK, Big5, EUC-JP,
/// ISO-2022-JP, Shift_JIS and EUC-KR.
std::optional<std::string> encode(const Encoding& enc, std::string_view text);

}  // namespace velmox_core::encoding
