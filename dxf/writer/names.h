// Names of the DXF output: cleaning of model names into DXF symbol names,
// one spelling per case-insensitive name, and unique names for layouts and
// image dictionary entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velmox_dxf::writer {

/// The DXF form of a name: the reserved characters " , / : ; < = > ? \ ` |,
/// controls (U+0000-001F, U+007F-009F) and "*" other than at the start
/// become "_"; at most 255 characters; white space trimmed; "_" when empty.
///   clean_name("A/B") == "A_B";  clean_name(" *A ") == "_A"
std::string clean_name(std::string_view name);

/// The full Unicode lower-case mapping of each character.
std::string lower(std::string_view s);


/// A quick hash of a text: its bytes read a word at a time (a short text in
/// two overlapping words) and mixed by multiplication. The writer looks up
/// the layer name of every entity a few times; the tables hashed with it are
/// never listed in hash order.
inline std::size_t text_hash(std::string_view s) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = s.data();
  const std::size_t n = s.size();
  auto load = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  std::uint64_t h = n * kMul;
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = (h ^ load(p + i)) * kMul;
    h = (h ^ load(p + n - 8)) * kMul;
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    h = (h ^ (std::uint64_t{a} << 32 | b)) * kMul;
  } else if (n > 0) {
    const std::uint64_t w = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                            std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    h = (h ^ w) * kMul;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

/// Hash of texts that also takes string views, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return text_hash(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

/// A table of names: one registered spelling (the first) per cleaned,
/// lower-cased key.
class Names {
 public:
  /// Cleans `name`, registers it under its lower-cased form when that key is
  /// new, and returns the registered spelling.
  const std::string& add(std::string_view name);
  /// The registered spelling of the cleaned `name`, or none.
  std::optional<std::string> get(std::string_view name) const;
  /// Like `get`, without copying; null when not registered.
  const std::string* find(std::string_view name) const;

  /// Registered spellings in no particular order.
  const TextMap<std::string>& by_key() const noexcept { return by_key_; }

 private:
  TextMap<std::string> by_key_;  ///< lower-cased cleaned name -> spelling
  // Raw model names seen before, mapped to their registered spelling; most
  // entities repeat a few layer names, so this skips cleaning them again.
  TextMap<const std::string*> seen_;
};

/// Makes names unique without regard to case: "A", "a", "A" -> "A", "a_2", "A_3".
class UniqueNames {
 public:
  std::string make(std::string_view name);

 private:
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, std::uint64_t> next_;
};

}  // namespace velmox_dxf::writer
