// Names of the DXF output: cleaning of model names into DXF symbol names,
// one spelling per case-insensitive name, and unique names for layouts and
// image dictionary entries.
#pragma once

#include <cstdint>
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

/// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);


/// Hash of texts that also takes string views, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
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
