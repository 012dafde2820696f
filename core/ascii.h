// ASCII helpers shared by every component: letter case and white space of
// names and keywords, which formats compare without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmox_core::ascii {

constexpr char to_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline void upper_in_place(std::string& s) noexcept {
  for (char& c : s) c = to_upper(c);
}

inline void lower_in_place(std::string& s) noexcept {
  for (char& c : s) c = to_lower(c);
}

inline std::string upper(std::string_view s) {
  std::string out(s);
  upper_in_place(out);
  return out;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  lower_in_place(out);
  return out;
}

/// Equal when ASCII letters are compared without case; other bytes exactly.
constexpr bool equals_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_upper(a[i]) != to_upper(b[i])) return false;
  }
  return true;
}

constexpr bool starts_with_nocase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && equals_nocase(s.substr(0, prefix.size()), prefix);
}

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

/// `s` without leading and trailing ASCII white space (vertical tab included).
constexpr std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

/// Tab, line feed, form feed, carriage return and space: the ASCII white
/// space of the WHATWG standards (encoding labels) and of DXF values.
/// Vertical tab is not among them.
constexpr bool is_white(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// `s` without leading and trailing `is_white` bytes.
constexpr std::string_view trim_white(std::string_view s) noexcept {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace velmox_core::ascii
