#include "dwg/container/text.h"

#include "core/json/messages.h"

namespace velmox_dwg::container::text {

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  std::string out = "0x";
  while (n > 0) out += buf[--n];
  return out;
}

std::string hex_padded(std::uint64_t v, int digits) {
  std::string h = hex(v).substr(2);
  if (static_cast<int>(h.size()) < digits) h.insert(0, static_cast<std::size_t>(digits) - h.size(), '0');
  return "0x" + h;
}

std::string quoted(std::string_view s) {
  // The JSON messages carry the one quoted-form writer; it prefixes "string ".
  constexpr std::string_view kPrefix = "string ";
  std::string q = velmox_core::json::msg::found_string(s);
  if (q.starts_with(kPrefix)) q.erase(0, kPrefix.size());
  return q;
}

}  // namespace velmox_dwg::container::text
