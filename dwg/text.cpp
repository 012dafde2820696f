// DWG code pages and 8-bit text.
#include "dwg/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/text.h"

namespace velmox_dwg::codepage {

namespace enc = velmox_core::encoding;

namespace {

// Header code-page number -> WHATWG label; nullptr where the code page has no
// converter (DOS code pages, JOHAB, ANSI_1361).
constexpr std::array<const char*, 45> kLabels = {
    nullptr,                                                              // 0
    "windows-1252", "windows-1252",                                       // 1 ASCII, 2 ISO8859-1
    "iso-8859-2",   "iso-8859-3",   "iso-8859-4", "iso-8859-5",           // 3..6
    "iso-8859-6",   "iso-8859-7",   "iso-8859-8",                         // 7..9
    "windows-1254",                                                       // 10 ISO8859-9
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                 // 11..16 DOS437..DOS860
    nullptr, nullptr, nullptr, nullptr, nullptr,                          // 17..21 DOS861..DOS869
    "shift_jis",    "macintosh",    "big5",       "euc-kr",               // 22 DOS932 .. 25 KSC5601
    nullptr,                                                              // 26 JOHAB
    "ibm866",       "windows-1250", "windows-1251", "windows-1252",       // 27 DOS866 .. 30 ANSI_1252
    "gbk",                                                                // 31 GB2312
    "windows-1253", "windows-1254", "windows-1255", "windows-1256",       // 32..35
    "windows-1257", "windows-874",  "shift_jis",  "gbk",                  // 36..39
    "euc-kr",       "big5",         nullptr,      "utf-16le",             // 40..43
    "windows-1258",                                                       // 44
};

bool is_utf16(const enc::Encoding& e) {
  const auto n = enc::name(e);
  return n == "UTF-16LE" || n == "UTF-16BE";
}

// The converters of the table (and UTF-8) that decode every ASCII byte to
// itself, whichever ASCII bytes stand around it, proven once by decoding
// them: a string of such bytes is its own text. UTF-16 and any converter
// that fails the proof (or a fallback label's converter outside the table)
// decode the long way. The most common one first.
const std::vector<const enc::Encoding*>& ascii_plain_converters() {
  static const std::vector<const enc::Encoding*> converters = [] {
    std::array<std::uint8_t, 128> ascii{};
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<std::uint8_t>(i);
    const std::string_view as_text(reinterpret_cast<const char*>(ascii.data()), ascii.size());
    std::vector<const enc::Encoding*> out;
    auto add = [&](const enc::Encoding* e) {
      if (e == nullptr || is_utf16(*e) || std::find(out.begin(), out.end(), e) != out.end()) return;
      const enc::Decoded d = enc::decode(*e, ascii);
      if (!d.had_errors && d.text == as_text) out.push_back(e);
    };
    add(&enc::windows_1252());
    add(&enc::utf8());
    for (const char* l : kLabels) {
      if (l != nullptr) add(enc::for_label(l));
    }
    return out;
  }();
  return converters;
}

// The converters that decode each byte on its own, whatever stands around
// it (one table of 128 code points for the bytes from 0x80).
constexpr std::string_view kByteByByte[] = {
    "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",
    "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
    "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic",
};

// The UTF-8 text of each byte from 0x80 on, as the converter decodes the
// byte alone (U+FFFD for a byte it does not map).
struct HighBytes {
  std::array<std::array<char, 4>, 128> text{};
  std::array<std::uint8_t, 128> size{};
};

// The table of each byte-by-byte converter of `ascii_plain_converters`,
// all made once, on first use, and never changed after.
const HighBytes* high_bytes(const enc::Encoding& e) {
  struct Table {
    const enc::Encoding* converter;
    HighBytes bytes;
  };
  static const std::vector<Table> tables = [] {
    std::vector<Table> out;
    for (const enc::Encoding* c : ascii_plain_converters()) {
      if (std::find(std::begin(kByteByByte), std::end(kByteByByte), enc::name(*c)) == std::end(kByteByByte)) continue;
      Table& t = out.emplace_back(Table{c, {}});
      for (std::size_t b = 0; b < 128; ++b) {
        const std::uint8_t byte = static_cast<std::uint8_t>(0x80 + b);
        const std::string text = enc::decode(*c, std::span(&byte, 1)).text;
        // At most three bytes: U+FFFD or a character of the basic plane.
        const std::size_t n = std::min<std::size_t>(text.size(), 3);
        std::memcpy(t.bytes.text[b].data(), text.data(), n);
        t.bytes.size[b] = static_cast<std::uint8_t>(n);
      }
    }
    return out;
  }();
  for (const Table& t : tables) {
    if (t.converter == &e) return &t.bytes;
  }
  return nullptr;
}

bool all_ascii(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, sizeof w);
    if ((w & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] & 0x80) return false;
  }
  return true;
}

}  // namespace

const char* label(std::uint16_t number) { return number < kLabels.size() ? kLabels[number] : nullptr; }

Choice choose(std::uint16_t number, const std::optional<std::string>& fallback) {
  if (const char* l = label(number)) {
    if (const auto* e = enc::for_label(l)) return {e, true};
  }
  if (fallback) {
    if (const auto* e = enc::for_label(*fallback)) return {e, false};
  }
  return {&enc::windows_1252(), false};
}

std::string decode(std::span<const std::uint8_t> bytes, const enc::Encoding& chosen) {
  // Most texts are ASCII, of a converter that keeps ASCII as it stands: no
  // mark can lead them, and they are their own text once their trailing
  // zeros are dropped.
  if (all_ascii(bytes)) {
    const auto& plain = ascii_plain_converters();
    if (std::find(plain.begin(), plain.end(), &chosen) != plain.end()) {
      std::size_t n = bytes.size();
      while (n > 0 && bytes[n - 1] == 0) --n;
      return std::string(reinterpret_cast<const char*>(bytes.data()), n);
    }
  }
  const enc::Encoding* e = &chosen;
  // No mark leads a text whose first byte is ASCII or below 0xEF: a
  // byte-by-byte converter then decodes it from a table.
  if (!bytes.empty() && bytes[0] < 0xEF) {
    if (const HighBytes* h = high_bytes(chosen)) {
      std::size_t n = bytes.size();
      while (n > 0 && bytes[n - 1] == 0) --n;
      // The text's size first, then the text written into a string of that
      // size and four bytes more: each high byte writes four bytes and
      // keeps the first one to three; eight ASCII bytes, each its own text,
      // are written at once.
      std::size_t size = 0;
      for (std::size_t i = 0; i < n; ++i) size += bytes[i] < 0x80 ? 1 : h->size[bytes[i] - 0x80];
      std::string out(size + 4, '\0');
      char* p = out.data();
      for (std::size_t i = 0; i < n;) {
        std::uint64_t w;
        if (i + 8 <= n && (std::memcpy(&w, bytes.data() + i, 8), (w & 0x8080808080808080ULL) == 0)) {
          std::memcpy(p, &w, 8);
          p += 8;
          i += 8;
          continue;
        }
        const std::size_t stop = std::min(n, i + 8);
        for (; i < stop; ++i) {
          const std::uint8_t b = bytes[i];
          if (b < 0x80) {
            *p++ = static_cast<char>(b);
          } else {
            std::memcpy(p, h->text[b - 0x80].data(), 4);
            p += h->size[b - 0x80];
          }
        }
      }
      out.resize(static_cast<std::size_t>(p - out.data()));
      return out;
    }
  }
  auto starts = [&](std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  if (starts({0xEF, 0xBB, 0xBF})) {
    bytes = bytes.subspan(3);
    e = &enc::utf8();
  } else if (starts({0xFF, 0xFE})) {
    bytes = bytes.subspan(2);
    e = enc::for_label("utf-16le");
  } else if (starts({0xFE, 0xFF})) {
    bytes = bytes.subspan(2);
    e = enc::for_label("utf-16be");
  }
  std::size_t n = bytes.size();
  if (is_utf16(*e)) {
    // Whole zero code units only: "A" is 41 00 and must keep its 00.
    if (n % 2 == 1 && bytes[n - 1] == 0) --n;
    while (n >= 2 && n % 2 == 0 && bytes[n - 1] == 0 && bytes[n - 2] == 0) n -= 2;
  } else {
    while (n > 0 && bytes[n - 1] == 0) --n;
  }
  return enc::decode(*e, bytes.first(n)).text;
}

namespace {

// Whether `text` holds a \U+, \u+ or \M+ escape: only those change a text;
// any other backslash stands for itself.
bool has_escape(std::string_view text) {
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
    if (i + 2 < text.size() && text[i + 2] == '+' && (text[i + 1] == 'U' || text[i + 1] == 'u' || text[i + 1] == 'M')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string finish(std::string_view text) {
  if (!has_escape(text)) return std::string(text);
  auto cb = [](char digit, std::array<std::uint8_t, 2> bytes) {
    return velmox_core::text::double_byte_escape(digit, bytes);
  };
  return velmox_core::text::decode_escapes(text, cb);
}

std::string finish_owned(std::string&& text) {
  if (!has_escape(text)) return std::move(text);
  return finish(std::string_view(text));
}

}  // namespace velmox_dwg::codepage
