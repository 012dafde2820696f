// Fuzz entry point: recognition and reading of arbitrary bytes by every
// reader behind the front end. Each input is read twice: with the default
// options, and with tight limits, raw records kept and a fallback code page,
// so the limit paths are reached as well. Any byte string must give a
// document or an error; a crash, hang or leak is a finding.
//
// An ASCII DXF input whose every group can be stored in binary DXF is also
// written as its binary twin (same codes, same value bytes), which must read
// to the same document: the two tokenizers type and decode values alike.
//
// A DXF input is also read as a stream through a window of a few bytes,
// given a few bytes at a time, which must give the very document (warnings
// included) or error of the whole bytes.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/jsonform/writer.h"
#include "dxf/reader.h"
#include "dxf/tokenizer.h"
#include "front/front.h"
#include "tests/fuzz/tight_reads.h"

namespace {

using velmox_dxf::native::ValueType;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// One line, without its LF and one CR before it.
std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

template <class T>
std::optional<T> whole_number(std::string_view s) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // little-endian host, as binary DXF
  out.append(bytes, sizeof(T));
}

// The binary DXF twin of an ASCII DXF text, or nullopt when some group has
// no exact binary form (a number that does not parse or does not fit its
// width, a text with NUL or caret notation, a code outside 0..65535, ...).
std::optional<std::string> binary_twin(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  std::string out(velmox_dxf::native::kBinarySentinel);
  // Room for about the text's length: binary groups are seldom longer.
  out.reserve(out.size() + text.size());
  bool first = true;
  while (auto code_line = next_line(text)) {
    if (trim(*code_line).empty()) continue;  // blank lines between pairs
    const auto code = whole_number<std::int32_t>(trim(*code_line));
    const auto value_line = next_line(text);
    if (!code || *code < 0 || *code > 0xFFFF || !value_line) return std::nullopt;
    // 16-bit codes are told by a 0 high byte of the first code.
    if (first && *code > 0xFF) return std::nullopt;
    first = false;
    put(out, static_cast<std::uint16_t>(*code));
    const std::string_view v = *value_line;
    switch (velmox_dxf::native::value_type(*code)) {
      case ValueType::Float: {
        const auto d = whole_number<double>(trim(v));
        if (!d) return std::nullopt;
        put(out, *d);
        break;
      }
      case ValueType::Int16:
      case ValueType::Int32:
      case ValueType::Int64:
      case ValueType::Bool: {
        const auto i = whole_number<std::int64_t>(trim(v));
        if (!i) return std::nullopt;
        const ValueType t = velmox_dxf::native::value_type(*code);
        if (t == ValueType::Bool) {
          put(out, static_cast<std::uint8_t>(*i != 0));
        } else if (t == ValueType::Int16) {
          if (*i < std::numeric_limits<std::int16_t>::min() || *i > std::numeric_limits<std::int16_t>::max()) {
            return std::nullopt;
          }
          put(out, static_cast<std::int16_t>(*i));
        } else if (t == ValueType::Int32) {
          if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
          }
          put(out, static_cast<std::int32_t>(*i));
        } else {
          put(out, *i);
        }
        break;
      }
      case ValueType::Bytes: {
        const auto bytes = velmox_dxf::native::parse_hex(v);
        if (bytes.size() > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(bytes.size()));
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        break;
      }
      case ValueType::StrTrim:
      case ValueType::Str:
        if (v.find('\0') != std::string_view::npos || v.find('^') != std::string_view::npos) return std::nullopt;
        out.append(v);
        out.push_back('\0');
        break;
    }
  }
  return out;
}

// The document's JSON form without its warnings, whose offsets and
// messages name positions in the input; the warnings are dropped from the
// document itself, which is not read again.
std::string without_warnings(velmox_core::model::Document& doc) {
  doc.warnings.clear();
  return velmox_core::json::to_json(doc);
}

// `ascii` is the read of `bytes`, a DXF input; its warnings are dropped.
void compare_with_binary_twin(std::span<const std::uint8_t> bytes,
                              velmox_core::Result<velmox_core::model::Document>& ascii) {
  if (bytes.size() >= velmox_dxf::native::kBinarySentinel.size() &&
      std::memcmp(bytes.data(), velmox_dxf::native::kBinarySentinel.data(),
                  velmox_dxf::native::kBinarySentinel.size()) == 0) {
    return;
  }
  const auto twin = binary_twin({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!twin) return;
  auto binary = velmox::read_with({reinterpret_cast<const std::uint8_t*>(twin->data()), twin->size()},
                                  velmox_core::ReadOptions{});
  if (ascii.has_value() != binary.has_value()) {
    std::fprintf(stderr, "fuzz_read: ASCII DXF %s, its binary twin %s\n",
                 ascii ? "reads" : ascii.error().display().c_str(),
                 binary ? "reads" : binary.error().display().c_str());
    std::abort();
  }
  if (!ascii) return;
  const std::string a = without_warnings(*ascii);
  const std::string b = without_warnings(*binary);
  if (a != b) {
    std::fprintf(stderr, "fuzz_read: ASCII DXF and its binary twin read differently\n%s\n%s\n", a.c_str(),
                 b.c_str());
    std::abort();
  }
}

// `whole` is the read of `bytes`, a DXF input.
void compare_with_stream(std::span<const std::uint8_t> bytes,
                         const velmox_core::Result<velmox_core::model::Document>& whole) {
  const std::size_t head = std::min<std::size_t>(bytes.size(), 8192);
  std::size_t given = head, call = 0;
  auto more = [&](std::uint8_t* dst, std::size_t room) -> std::size_t {
    const std::size_t n = std::min({room, bytes.size() - given, call++ % 7 + 1});
    std::memcpy(dst, bytes.data() + given, n);
    given += n;
    return n;
  };
  const auto streamed =
      velmox_dxf::reader::read_stream(bytes.first(head), more, bytes.size(), velmox_core::ReadOptions{}, 16);
  if (!streamed) return;  // the head does not decide the code page
  const bool same = whole.has_value() == streamed->has_value() &&
                    (whole ? velmox_core::json::to_json(*whole) == velmox_core::json::to_json(**streamed)
                           : whole.error().display() == streamed->error().display());
  if (!same) {
    std::fprintf(stderr, "fuzz_read: DXF read as a stream differs from its whole bytes: %s / %s\n",
                 whole ? "reads" : whole.error().display().c_str(),
                 *streamed ? "reads" : (*streamed).error().display().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool dxf = velmox::detect(bytes) == velmox_core::model::Format::Dxf;

  auto doc = velmox::read_with(bytes, velmox_core::ReadOptions{});
  if (dxf) {
    // The stream holds the warnings to the whole read's; the twin, which
    // compares without them, comes second.
    compare_with_stream(bytes, doc);
    compare_with_binary_twin(bytes, doc);
  }

  velmox_core::ReadOptions tight = velmox_fuzz::tight_read_options();
  tight.fallback_codepage = "windows-1251";
  (void)velmox::read_with(bytes, tight);
  return 0;
}
