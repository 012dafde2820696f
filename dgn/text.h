// DGN text: 8-bit text in a code page, 16-bit text after the FF FD marker,
// 8-bit text after the FF FE 01 00 marker, and RAD-50 packed names. Every
// function here is total: malformed input becomes U+FFFD, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/encoding/encoding.h"
#include "dgn/element.h"

namespace velmox_dgn::text {

using Encoding = velmox_core::encoding::Encoding;
using ByteSpan = std::span<const std::uint8_t>;

/// The encoding of a code-page option: a WHATWG label ("cp1251", "latin1"),
/// or a label ending in a code-page number ("ANSI_1251", "dos850"); absent,
/// blank or unknown gives windows-1252.
[[nodiscard]] const Encoding& encoding_for(const std::optional<std::string>& label);
[[nodiscard]] const Encoding& encoding_for(std::string_view label);
[[nodiscard]] inline const Encoding& encoding_for(const char* label) { return encoding_for(std::string_view(label)); }

/// The encoding of a Windows code page number, or nullptr when it has none.
[[nodiscard]] const Encoding* encoding_for_codepage(std::uint16_t code_page);

/// 8-bit text up to the first NUL (ASCII taken directly).
[[nodiscard]] std::string decode_8bit(ByteSpan bytes, const Encoding& enc);

/// NUL-terminated 8-bit text at `offset`: the text and the offset after the
/// NUL, or nullopt when the offset is past the end or no NUL follows.
[[nodiscard]] std::optional<std::pair<std::string, std::size_t>> cstr_at(ByteSpan bytes, std::size_t offset,
                                                                       const Encoding& enc);

/// As `cstr_at`, but FF FD at `offset` starts zero-terminated UTF-16.
[[nodiscard]] std::optional<std::pair<std::string, std::size_t>> dgn_cstr_at(ByteSpan bytes, std::size_t offset,
                                                                           const Encoding& enc);

/// Little-endian UTF-16 up to the first zero unit; odd trailing byte dropped.
[[nodiscard]] std::string decode_utf16(ByteSpan bytes);

/// The text of a V7 text element: FF FD-marked 16-bit units carry the bytes
/// of double-byte characters of the code page (high byte first).
[[nodiscard]] std::pair<std::string, TextForm> decode_v7_text(ByteSpan bytes, const Encoding& enc);

/// A V8 text, tag value text or string-linkage text in any stored form.
[[nodiscard]] std::pair<std::string, TextForm> decode_dgn_string(ByteSpan bytes, const Encoding& enc);

/// The three RAD-50 characters of a word (untrimmed).
[[nodiscard]] std::string rad50(std::uint16_t word);

}  // namespace velmox_dgn::text
