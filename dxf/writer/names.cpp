/*
 * Turns model names into DXF symbol names and builds the case-insensitive keys and unique names
 * the writer needs. clean_name walks the code points. It replaces reserved characters, control
 * characters and any '*' after the first position with '_', and invalid UTF-8 bytes with U+FFFD.
 * It keeps at most 255 characters, then trims white space. lower builds the comparison key: ASCII
 * through ascii::to_lower, other characters through ICU's context-free full lower-casing. Names
 * keeps the first spelling per key in by_key_ and caches raw inputs in seen_ as pointers into
 * by_key_'s values, which unordered_map never moves. UniqueNames adds numeric suffixes until a
 * lower-cased candidate is unused.
 */
#include "dxf/writer/names.h"
#include "core/ascii.h"
#include "core/utf8.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace velmox_dxf::writer {
namespace {

// Decodes one UTF-8 scalar at s[i]; an invalid byte is returned as a
// negative value (its byte, negated minus one) and consumes one byte.
std::int32_t next_cp(std::string_view s, std::size_t& i) {
  // A negative result is -1 minus the byte, so it ranges from -1 to -256 and never meets a valid
  // scalar; e.g. a lone 0xFF gives -256. The failing byte is consumed here, so every call advances
  // i.
  char32_t cp = 0;
  if (velmox_core::utf8::next(s, i, cp)) return static_cast<std::int32_t>(cp);
  return -1 - static_cast<unsigned char>(s[i++]);
}

// The full lower-case mapping of one character, taken alone (no context).
void append_lower(std::string& out, std::int32_t cp) {
  UChar src[2];
  std::int32_t n = 0;
  // cp is a non-negative scalar here (lower only passes those), written as one or two UTF-16
  // units.
  U16_APPEND_UNSAFE(src, n, cp);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects root rules. The mapping can grow, e.g. U+0130 becomes 'i' plus a
  // combining dot, hence the eight-unit buffer. On error or overflow the character is kept as it
  // was.
  const std::int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) || m > 8) {
    velmox_core::utf8::append(out, static_cast<std::uint32_t>(cp));
    return;
  }
  for (std::int32_t k = 0; k < m;) {
    UChar32 c;
    U16_NEXT(dst, k, m, c);
    velmox_core::utf8::append(out, static_cast<std::uint32_t>(c));
  }
}

bool is_reserved(std::int32_t cp) {
  switch (cp) {
    case '"': case ',': case '/': case ':': case ';': case '<': case '=':
    case '>': case '?': case '\\': case '`': case '|':
      return true;
    default:
      // Negative values (invalid bytes) are never reserved; clean_name turns them into U+FFFD
      // instead.
      return (cp >= 0 && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

std::string lower(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Bytes below 0x80 are lower-cased one by one; only the rest go through UTF-8 decoding and
    // ICU.
    if (b < 0x80) {
      r.push_back(velmox_core::ascii::to_lower(static_cast<char>(b)));
      ++i;
      continue;
    }
    const std::size_t at = i;
    const std::int32_t cp = next_cp(s, i);
    if (cp < 0) {
      r.append(s.substr(at, i - at));  // an invalid byte keys as itself
    } else {
      append_lower(r, cp);
    }
  }
  return r;
}

std::string clean_name(std::string_view name) {
  std::string r;
  r.reserve(name.size());
  std::size_t i = 0;
  std::size_t chars = 0;
  // The cap counts characters, an invalid byte counting as one, not bytes; the rest of a longer
  // name is dropped.
  while (i < name.size() && chars < 255) {
    const std::size_t at = i;
    const std::int32_t cp = next_cp(name, i);
    // A '*' survives only at chars == 0, and white space counts, so a star after a leading space
    // is replaced before the trim removes that space.
    if (is_reserved(cp) || (cp == '*' && chars != 0)) {
      r.push_back('_');
    } else if (cp < 0) {
      velmox_core::utf8::append(r, 0xFFFD);  // not UTF-8: the replacement character
    } else {
      r.append(name.substr(at, i - at));
    }
    ++chars;
  }
  // Trimming runs after the 255 cap, so the result can be shorter than the cap.
  const std::string_view t = velmox_core::utf8::trim_white_space(r);
  if (t.empty()) return "_";
  // Returns r itself when nothing was trimmed, avoiding a second copy.
  if (t.size() == r.size()) return r;
  return std::string(t);
}

const std::string& Names::add(std::string_view name) {
  // Repeated raw names are answered from seen_ without cleaning or lower-casing again.
  if (auto it = seen_.find(name); it != seen_.end()) return *it->second;
  std::string cleaned = clean_name(name);
  std::string key = lower(cleaned);
  // try_emplace keeps an existing spelling: add("Wall") then add("WALL") both return "Wall", and
  // the second cleaned copy is discarded.
  auto [pos, inserted] = by_key_.try_emplace(std::move(key), std::move(cleaned));
  const std::string* spelling = &pos->second;
  // The raw name is cached even when its key was already present, pointing at the first spelling.
  seen_.emplace(std::string(name), spelling);
  return *spelling;
}

const std::string* Names::find(std::string_view name) const {
  if (auto it = seen_.find(name); it != seen_.end()) return it->second;
  // A name never passed to add can still match by its cleaned, lower-cased key; find is const, so
  // it does not fill seen_.
  auto it = by_key_.find(lower(clean_name(name)));
  return it == by_key_.end() ? nullptr : &it->second;
}

std::optional<std::string> Names::get(std::string_view name) const {
  const std::string* s = find(name);
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::string UniqueNames::make(std::string_view name) {
  std::string key = lower(name);
  if (used_.insert(key).second) return std::string(name);
  // Suffixes for a key start at 2 and the counter persists, so later calls resume where the last
  // one stopped.
  auto [it, fresh] = next_.try_emplace(key, 2);
  // Loops because a candidate may already be taken: after make("A_2") and make("A"), make("a")
  // tries "a_2" (key taken), then returns "a_3" and leaves the counter at 4.
  for (;;) {
    std::string candidate = std::string(name) + "_" + std::to_string(it->second);
    ++it->second;
    std::string ck = lower(candidate);
    if (used_.insert(std::move(ck)).second) return candidate;
  }
}

}  // namespace velmox_dxf::writer
