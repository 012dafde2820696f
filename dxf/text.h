// Text of DXF values: caret notation, \U+ and \M+ escapes, and the code
// pages that $DWGCODEPAGE and the caller name.
#pragma once

#include <string>
#include <string_view>

#include "core/encoding/encoding.h"

namespace velmox_dxf::native::text {

/// Undoes caret notation of ASCII DXF: ^J -> LF, "^ " -> "^", ^? -> DEL;
/// anything else after a caret stays as written.  "A^JB" -> "A\nB"
std::string decode_carets(std::string_view text);

/// Undoes \U+XXXX and \M+nXXXX escapes; n selects Shift_JIS (1), Big5 (2),
/// EUC-KR (3) or GBK (4). Escapes that do not decode stay as written.
std::string decode_escapes(std::string_view text);

/// The encoding of a code-page name such as ANSI_1251, CP1252, ISO8859-2,
/// UTF-8 or DOS932 (trimmed, any case), or nullptr when none is supported.
const velmox_core::encoding::Encoding* encoding_for_codepage(std::string_view name);

}  // namespace velmox_dxf::native::text
