#include "gml/xml/scanner.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/hex.h"
#include "core/utf8.h"
#include "gml/native.h"
#include "gml/xml/chars.h"

namespace velmox_gml::xml {
namespace {

using velmox_core::Error;

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// More than 256 attributes is refused by the reader; one past that is all
// it needs to see, and it keeps the repeated-name test linear per tag.
constexpr std::size_t kAttributesCollected = 257;

// Whether the `n` bytes at `a` and at `b` are the same. Names of 17 to 32
// bytes ("gml:surfaceMember", "gml:CompositeSurface") are compared by two
// sixteen-byte loads that may overlap, within the `n` bytes, rather than
// by a call; the others as chars::same_bytes does.
inline bool same_name(const char* a, const char* b, std::size_t n) noexcept {
  if (n > 16 && n <= 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n - 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n - 16));
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a0, b0), _mm_cmpeq_epi8(a1, b1))) == 0xFFFF;
  }
  return chars::same_bytes(a, b, n);
}

}  // namespace

std::optional<char32_t> resolve_reference(std::string_view name, std::string& message) {
  if (!name.empty() && name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) {
      message = "malformed XML character reference";
      return std::nullopt;
    }
    // Anything past U+10FFFF reads as U+110000, which no later check
    // accepts (and whose UTF-8 form cannot wrap into a valid character).
    constexpr char32_t kPastUnicode = 0x110000;
    char32_t value = 0;
    for (const char c : digits) {
      const int d = velmox_core::hex::value(c);
      if (d < 0 || d >= base) {
        message = "malformed XML character reference";
        return std::nullopt;
      }
      value = value >= kPastUnicode ? kPastUnicode : std::min<char32_t>(value * base + d, kPastUnicode);
    }
    return value;
  }
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  message = "undefined XML entity";
  return std::nullopt;
}

namespace {

// Whether `raw` holds a byte that normalisation changes: a reference or a
// tab, line feed or carriage return. Sixteen bytes at a time.
bool any_change(std::string_view raw) noexcept {
  const char* p = raw.data();
  const std::size_t n = raw.size();
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '&' || c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

}  // namespace

bool normalization_changes(std::string_view raw) noexcept { return any_change(raw); }

bool normalize_attribute(std::string_view raw, std::string& out, std::string& message) {
  if (!any_change(raw)) {
    // Assigned: the reader passes one string from value to value.
    out.assign(raw);
    return true;
  }
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
    } else if (c == '&') {
      const auto semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) {
        message = "malformed XML reference";
        return false;
      }
      const auto name = raw.substr(i + 1, semi - i - 1);
      const auto ch = resolve_reference(name, message);
      if (!ch) return false;
      velmox_core::utf8::append(out, *ch);
      i = semi;
    } else {
      out += c;
    }
  }
  return true;
}

Scanner::Scanner(std::string_view input, bool strict) : input_(input), strict_(strict) {}

std::size_t Scanner::name_end(std::size_t at) const noexcept {
  // A qualified name: NCName, optionally ':' NCName. Returns `at` when none
  // stands there, also for an empty part or a second ':'.
  return at + chars::qname_length(rest(at));
}

inline std::size_t Scanner::tag_name_end(std::size_t at) noexcept {
  // A name whose bytes and the one after them are those of a name read
  // before and a byte that stops any name (white space, '>' or '/') is that
  // name again; any other is read in full. Names are found by the eight
  // bytes they start with (the byte after a short one among them), in sets
  // of two: the names that start alike ("gml:Comp...") share a set.
  if (input_.size() - at > 8) {
    const char* p = input_.data() + at;
    std::uint64_t head;
    std::memcpy(&head, p, 8);
    KnownTagName* set = known_tag_names_ + 2 * ((head * 0x9E3779B97F4A7C15ULL) >> 59);
    for (int way = 0; way < 2; ++way) {
      KnownTagName& known = set[way];
      if (known.head == head && known.at != nullptr && input_.size() - at > known.size) {
        const char after = p[known.size];
        if ((after == '>' || after == '/' || is_space(after)) && same_name(p, known.at, known.size)) {
          last_known_ = &known;
          return at + known.size;
        }
      }
    }
    const std::size_t e = name_end(at);
    if (e != at) {
      set[1] = set[0];
      set[0] = {head, p, e - at, 0};
      last_known_ = &set[0];
    } else {
      last_known_ = nullptr;
    }
    return e;
  }
  last_known_ = nullptr;
  return name_end(at);
}

std::size_t Scanner::attribute_name_end(std::size_t at) noexcept {
  if (input_.size() - at > 8) {
    const char* p = input_.data() + at;
    std::uint64_t head;
    std::memcpy(&head, p, 8);
    KnownTagName& known = known_attribute_names_[(head * 0x9E3779B97F4A7C15ULL) >> 60];
    if (known.head == head && known.at != nullptr && input_.size() - at > known.size) {
      const char after = p[known.size];
      if ((after == '=' || is_space(after)) && same_name(p, known.at, known.size)) return at + known.size;
    }
    const std::size_t e = name_end(at);
    if (e != at) known = {head, p, e - at, 0};
    return e;
  }
  return name_end(at);
}

// The quote that closes an attribute value starting at `from` (npos when
// none follows), in one pass that also tells whether the value holds a '<'
// and whether it holds a byte that normalisation changes ('&', tab, line
// feed, carriage return). Sixteen bytes at a time.
std::size_t Scanner::value_end(std::size_t from, char quote, bool& has_lt, bool& may_change) const noexcept {
  const char* base = input_.data();
  const std::size_t size = input_.size();
  std::size_t i = from;
  unsigned lt = 0;
  unsigned change = 0;
  const __m128i q = _mm_set1_epi8(quote);
  for (; size - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const unsigned at_quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)));
    const unsigned at_lt = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned at_change = static_cast<unsigned>(_mm_movemask_epi8(other));
    if (at_quote != 0) {
      const unsigned before = (at_quote & (0u - at_quote)) - 1;  // the bits below the first quote
      has_lt = (lt | (at_lt & before)) != 0;
      may_change = (change | (at_change & before)) != 0;
      return i + static_cast<std::size_t>(std::countr_zero(at_quote));
    }
    lt |= at_lt;
    change |= at_change;
  }
  for (; i < size; ++i) {
    const char c = base[i];
    if (c == quote) {
      has_lt = lt != 0;
      may_change = change != 0;
      return i;
    }
    lt |= c == '<' ? 1u : 0u;
    change |= (c == '&' || c == '\t' || c == '\n' || c == '\r') ? 1u : 0u;
  }
  return std::string_view::npos;
}

void Scanner::pop_bindings(std::size_t depth) {
  while (!bindings_.empty() && bindings_.back().depth > depth) {
    bindings_.pop_back();
    ++bindings_version_;
  }
}

Resolution Scanner::resolve(std::string_view prefix, bool element) const noexcept {
  if (prefix.empty() && !element) return {};
  if (prefix == "xml") return {Resolution::Kind::Bound, native::ns::kXml};
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) {
      if (it->uri.empty()) return {};  // xmlns="" undeclares the default
      return {Resolution::Kind::Bound, it->uri};
    }
  }
  if (prefix.empty()) return {};
  return {Resolution::Kind::Unbound, {}};
}

bool Scanner::advance() {
  if (pop_after_empty_) {
    pop_bindings(open_.size());
    pop_after_empty_ = false;
  }
  const std::size_t start = pos_;
  if (start >= input_.size()) return emit(EventKind::End, start, {}, 0);
  const char c = input_[start];
  if (c == '&') return reference(start);
  if (c != '<') return text(start);
  if (start + 1 >= input_.size()) return fail(start, "unclosed XML markup");
  switch (input_[start + 1]) {
    case '/': return end_tag(start);
    case '!': return markup_declaration(start);
    case '?': return question(start);
    default: return tag(start);
  }
}

inline bool Scanner::text(std::size_t start) {
  const char* base = input_.data();
  const std::size_t size = input_.size();
  // Most texts are the few spaces between two tags: looked at byte by byte
  // up to the '<' that ends them, rather than by three searches. A '&', a
  // ']' or a carriage return on the way leaves the text to `long_text`.
  constexpr std::size_t kShortText = 32;
  const std::size_t limit = std::min(size, start + kShortText);
  std::size_t i = start;
  // Sixteen bytes at a time while sixteen are left before the limit, then
  // byte by byte. A carriage return stops the look too: a text found here
  // holds none, which the reader then need not look for.
  while (true) {
    if (limit - i < 16) {
      while (i < limit && base[i] != '<' && base[i] != '&' && base[i] != ']' && base[i] != '\r') ++i;
      break;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      i += static_cast<std::size_t>(std::countr_zero(mask));
      break;
    }
    i += 16;
  }
  if (i >= limit || base[i] != '<') return long_text(start);
  pos_ = i;
  if (lead_texts_ && size - i > 1 && base[i + 1] != '!' && base[i + 1] != '?') {
    if (base[i + 1] == '/' ? end_tag(i) : tag(i)) {
      event_.lead = piece(start, i - start);
      event_.lead_offset = start;
      return true;
    }
    // The tag is read again, and fails again, after the text.
    pos_ = i;
  }
  return emit(EventKind::Text, start, piece(start, i - start), i - start, true);
}

bool Scanner::long_text(std::size_t start) {
  const char* base = input_.data();
  const std::size_t size = input_.size();
  // The text ends at the first '<' or '&'. Both are looked for in growing
  // windows so that a long text broken by many references costs its own
  // length once, not the length of the rest of the input per piece.
  std::size_t end = size;
  for (std::size_t from = start, window = 256; from < size; from += window, window *= 2) {
    const std::size_t span = std::min(window, size - from);
    const void* lt = std::memchr(base + from, '<', span);
    const std::size_t stop = lt ? static_cast<const char*>(lt) - base : from + span;
    if (const void* amp = std::memchr(base + from, '&', stop - from)) {
      end = static_cast<const char*>(amp) - base;
      break;
    }
    if (lt) {
      end = stop;
      break;
    }
  }
  const std::string_view content = piece(start, end - start);
  if (content.find("]]>") != std::string_view::npos) return fail(start, "']]>' in XML text");
  pos_ = end;
  return emit(EventKind::Text, start, content, content.size());
}

bool Scanner::reference(std::size_t start) {
  std::size_t i = start + 1;
  if (i < input_.size() && input_[i] == '#') {
    ++i;
    while (i < input_.size() && chars::is_ascii_letter_or_digit(input_[i])) ++i;
  } else {
    const std::size_t e = name_end(i);
    if (e == i || input_.substr(i, e - i).find(':') != std::string_view::npos) {
      return fail(start, "malformed XML reference");
    }
    i = e;
  }
  if (i >= input_.size() || input_[i] != ';' || i == start + 1) return fail(start, "malformed XML reference");
  pos_ = i + 1;
  return emit(EventKind::Reference, start, input_.substr(start + 1, i - start - 1), pos_ - start);
}

bool Scanner::markup_declaration(std::size_t start) {
  const std::string_view rest = input_.substr(start);
  if (rest.starts_with("<!--")) {
    const auto close = input_.find("-->", start + 4);
    if (close == std::string_view::npos) return fail(start, "unclosed XML comment");
    const std::string_view content = input_.substr(start + 4, close - start - 4);
    if (strict_ && (content.find("--") != std::string_view::npos || content.ends_with('-'))) {
      return fail(start, "'--' in XML comment");
    }
    pos_ = close + 3;
    return emit(EventKind::Comment, start, content, content.size());
  }
  if (rest.starts_with("<![CDATA[")) {
    const auto close = input_.find("]]>", start + 9);
    if (close == std::string_view::npos) return fail(start, "unclosed CDATA section");
    const std::string_view content = input_.substr(start + 9, close - start - 9);
    pos_ = close + 3;
    return emit(EventKind::CData, start, content, content.size());
  }
  if (rest.starts_with("<!DOCTYPE")) {
    pos_ = input_.size();
    return emit(EventKind::Doctype, start, {}, 0);
  }
  return fail(start, "malformed XML markup");
}

bool Scanner::question(std::size_t start) {
  const std::size_t name_start = start + 2;
  const std::size_t e = name_end(name_start);
  if (e == name_start) return fail(start, "malformed XML processing instruction");
  const auto close = input_.find("?>", e);
  if (close == std::string_view::npos) return fail(start, "unclosed XML processing instruction");
  const std::string_view target = input_.substr(name_start, e - name_start);
  const bool declaration = target == "xml" && (e == close || is_space(input_[e]));
  if (!declaration && e != close && !is_space(input_[e])) {
    return fail(start, "malformed XML processing instruction");
  }
  pos_ = close + 2;
  if (declaration) return emit(EventKind::Declaration, start, input_.substr(e, close - e), 0);
  return emit(EventKind::ProcessingInstruction, start, {}, 0);
}

bool Scanner::end_tag(std::size_t start) {
  const std::size_t name_start = start + 2;
  // Usually the name repeats the open one; then comparing is enough.
  std::size_t e = name_start;
  if (!open_.empty() && input_.size() - name_start >= open_.back().size() &&
      same_name(input_.data() + name_start, open_.back().data(), open_.back().size())) {
    e = name_start + open_.back().size();
    // The name as opened and '>' at once: nothing more to check.
    if (e < input_.size() && input_[e] == '>') {
      const std::string_view name = piece(name_start, e - name_start);
      open_.pop_back();
      if (!bindings_.empty() && bindings_.back().depth > open_.size()) pop_bindings(open_.size());
      pos_ = e + 1;
      return emit(EventKind::EndTag, start, name, 0);
    }
    if (e < input_.size()) {
      std::size_t next = e;
      char32_t c = 0;
      if (velmox_core::utf8::next(input_, next, c) && (c == U':' || chars::is_name_char(c))) e = name_start;  // a longer name
    }
  }
  if (e == name_start) e = name_end(name_start);
  if (e == name_start) return fail(start, "malformed XML end tag");
  std::size_t i = e;
  while (i < input_.size() && is_space(input_[i])) ++i;
  if (i >= input_.size() || input_[i] != '>') return fail(start, "malformed XML end tag");
  const std::string_view name = input_.substr(name_start, e - name_start);
  if (open_.empty()) return fail(start, "unexpected XML end");
  if (open_.back() != name) return fail(start, "mismatched XML end tag");
  open_.pop_back();
  pop_bindings(open_.size());
  pos_ = i + 1;
  return emit(EventKind::EndTag, start, name, 0);
}

bool Scanner::tag(std::size_t start) {
  const std::size_t name_start = start + 1;
  const std::size_t e = tag_name_end(name_start);
  if (e == name_start) return fail(start, "invalid XML name");
  const std::string_view name = piece(name_start, e - name_start);
  attributes_.clear();
  attribute_error_.reset();
  // Most start tags close right after their name: no attribute, so no
  // binding, to read.
  if (e < input_.size() && input_[e] == '>') {
    open_.push_back(name);
    pos_ = e + 1;
    return emit(EventKind::StartTag, start, name, 0);
  }
  std::size_t i = e;
  EventKind kind = EventKind::StartTag;
  const auto refuse = [&](const char* message) { attribute_error_ = message; };
  while (true) {
    const std::size_t before = i;
    while (i < input_.size() && is_space(input_[i])) ++i;
    if (i >= input_.size()) return fail(start, "unclosed XML tag");
    if (input_[i] == '>') {
      ++i;
      break;
    }
    if (input_[i] == '/') {
      if (i + 1 < input_.size() && input_[i + 1] == '>') {
        kind = EventKind::EmptyTag;
        i += 2;
        break;
      }
      if (i + 1 >= input_.size()) return fail(start, "unclosed XML tag");
      refuse("expected '>' after '/' in XML tag");
      break;
    }
    if (attributes_.size() == kAttributesCollected) break;
    if (i == before) {
      refuse("missing white space before XML attribute");
      break;
    }
    const std::size_t attr_end = attribute_name_end(i);
    if (attr_end == i) {
      refuse("invalid XML attribute name");
      break;
    }
    const std::string_view qualified = piece(i, attr_end - i);
    i = attr_end;
    while (i < input_.size() && is_space(input_[i])) ++i;
    if (i >= input_.size()) return fail(start, "unclosed XML tag");
    if (input_[i] != '=') {
      refuse("expected '=' after XML attribute name");
      break;
    }
    ++i;
    while (i < input_.size() && is_space(input_[i])) ++i;
    if (i >= input_.size()) return fail(start, "unclosed XML tag");
    const char quote = input_[i];
    if (quote != '"' && quote != '\'') {
      refuse("expected quoted XML attribute value");
      break;
    }
    bool has_lt = false;
    bool may_change = true;
    const std::size_t close = value_end(i + 1, quote, has_lt, may_change);
    if (close == std::string_view::npos) return fail(start, "unclosed XML tag");
    const std::string_view value = piece(i + 1, close - i - 1);
    if (has_lt) {
      refuse("'<' in XML attribute value");
      break;
    }
    bool repeated = false;
    for (const RawAttribute& a : attributes_) repeated = repeated || a.qualified == qualified;
    if (repeated) {
      refuse("repeated XML attribute");
      break;
    }
    attributes_.push_back(RawAttribute{qualified, value, may_change});
    i = close + 1;
  }
  const std::size_t depth = open_.size() + 1;
  // The tag's own namespace declarations; forbidden bindings are syntax errors.
  for (std::size_t k = 0; k < attributes_.size(); ++k) {
    const RawAttribute& a = attributes_[k];
    std::string_view prefix;
    if (a.qualified == "xmlns") {
      prefix = {};
    } else if (a.qualified.starts_with("xmlns:")) {
      prefix = a.qualified.substr(6);
    } else {
      continue;
    }
    std::string uri;
    std::string message;
    if (!normalize_attribute(a.value, uri, message)) {
      attributes_.resize(k);
      attribute_error_ = message;
      break;
    }
    const bool xml_uri = uri == native::ns::kXml;
    const bool xmlns_uri = uri == native::ns::kXmlns;
    if (prefix == "xmlns") return fail(start, "the prefix xmlns must not be declared");
    if (prefix == "xml" ? !xml_uri : xml_uri) return fail(start, "the prefix xml is bound to its own namespace only");
    if (xmlns_uri) return fail(start, "the xmlns namespace must not be bound");
    if (!prefix.empty() && uri.empty()) return fail(start, "a namespace prefix must not be undeclared");
    bindings_.push_back(Binding{std::string(prefix), uri, depth});
    ++bindings_version_;
  }
  open_.push_back(name);
  if (kind == EventKind::EmptyTag) {
    open_.pop_back();
    pop_after_empty_ = true;
  }
  pos_ = attribute_error_ ? input_.size() : i;
  return emit(kind, start, name, 0);
}

}  // namespace velmox_gml::xml
