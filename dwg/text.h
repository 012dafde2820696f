// DWG text: the header's code-page number to a WHATWG converter, 8-bit
// strings decoded with it, and the \M+n escapes of double-byte characters.
//
//   auto choice = codepage::choose(30, std::nullopt);   // windows-1252, from the table
//   std::string s = codepage::decode(bytes, *choice.encoding);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/encoding/encoding.h"

namespace velmox_dwg::codepage {

struct Choice {
  const velmox_core::encoding::Encoding* encoding = nullptr;  ///< never null
  bool from_table = false;  ///< false: the fallback label or windows-1252 was used
};

/// The converter of DWG code page `number` (1..44 with a label), else the
/// caller's `fallback` label, else windows-1252.
Choice choose(std::uint16_t number, const std::optional<std::string>& fallback);

/// The WHATWG label of DWG code page `number`, or nullptr.
const char* label(std::uint16_t number);

/// Decodes an 8-bit (or byte-order-marked) string: a leading EF BB BF, FF FE
/// or FE FF selects UTF-8, UTF-16LE or UTF-16BE, otherwise `enc` decodes.
/// Trailing zeros are dropped first: zero code units (byte pairs) for UTF-16,
/// zero bytes for everything else. Malformed input becomes U+FFFD.
///   decode({'A','B',0,0,0}, windows_1252) == "AB"
std::string decode(std::span<const std::uint8_t> bytes, const velmox_core::encoding::Encoding& enc);

/// `text` with \U+ and \M+ escapes undone (the last step of every DWG text).
std::string finish(std::string_view text);
/// The same, keeping `text` itself when it has no escape.
std::string finish_owned(std::string&& text);

}  // namespace velmox_dwg::codepage
