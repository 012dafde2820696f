// The scalars of a value read from JSON text (literals, strings, numbers),
// for the readers that build a whole value with their own stack of open
// containers: buffered content and the document's property values. Each
// says how it makes a scalar; the syntax, and the fault at each byte, are
// the same for all.
#pragma once

#include <string_view>
#include <utility>

#include "core/json/messages.h"
#include "core/json/reader.h"

namespace velmox_core::json {

/// Reads the scalar whose first byte `c` (peeked, not taken in) is next,
/// into `v`: `Make::boolean(bool)`, `Make::text(view, in_text)` (in_text:
/// the view lies in the text) and `Make::number(const JsonNumber&)` make
/// it; `null` leaves `v` as it was (the caller's default, its null). At the
/// end of the text the fault is "EOF while parsing a value"; at a byte that
/// starts no value, "expected value".
template <class Make, class V>
[[nodiscard]] JsonStatus read_scalar(JsonTextReader& r, int c, V& v) {
  switch (c) {
    case -1:
      return std::unexpected(r.looked_at(msg::kEofValue));
    case 'n':
    case 't':
    case 'f': {
      r.take();
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (auto s = r.literal_rest(rest); !s) return s;
      if (c != 'n') v = Make::boolean(c == 't');
      return {};
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(std::move(s).error());
      v = Make::text(*s, r.last_string_in_text());
      return {};
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.looked_at(msg::kExpectedValue));
      auto n = r.read_number();
      if (!n) return std::unexpected(std::move(n).error());
      v = Make::number(*n);
      return {};
    }
  }
}

}  // namespace velmox_core::json
