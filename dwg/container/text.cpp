/*
 * Formats numbers as "0x" plus lower-case hexadecimal through the core hex appender, and strings
 * in quoted form through the JSON message writer.
 */
#include "dwg/container/text.h"

#include "core/hex.h"
#include "core/json/messages.h"

namespace velmox_dwg::container::text {

std::string hex(std::uint64_t v) { return hex_padded(v, 1); }

std::string hex_padded(std::uint64_t v, int digits) {
  std::string out = "0x";
  // A width below 1, such as 0 or -3, is clamped to 1, so the cast to unsigned never wraps.
  velmox_core::hex::append(out, v, velmox_core::hex::Case::Lower, digits < 1 ? 1U : static_cast<unsigned>(digits));
  return out;
}

std::string quoted(std::string_view s) {
  // The JSON messages carry the one quoted-form writer; it prefixes "string ".
  constexpr std::string_view kPrefix = "string ";
  std::string q = velmox_core::json::msg::found_string(s);
  if (q.starts_with(kPrefix)) q.erase(0, kPrefix.size());
  return q;
}

}  // namespace velmox_dwg::container::text
