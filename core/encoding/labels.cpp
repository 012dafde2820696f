// The encodings of the WHATWG Encoding Standard and lookup by label.
#include <algorithm>  // std::lower_bound
#include <cstring>    // std::strcmp

#include "core/ascii.h"
#include "core/encoding/detail.h"

namespace velmox_core::encoding {
namespace {

using tables::Id;

// Chooses the decoder family of each encoding; every id not named here is a single-byte encoding.
constexpr Family family_of(Id id) {
  switch (id) {
    case Id::utf_8: return Family::utf8;
    case Id::gbk: return Family::gbk;
    case Id::gb18030: return Family::gb18030;
    case Id::big5: return Family::big5;
    case Id::euc_jp: return Family::euc_jp;
    case Id::iso_2022_jp: return Family::iso_2022_jp;
    case Id::shift_jis: return Family::shift_jis;
    case Id::euc_kr: return Family::euc_kr;
    case Id::replacement: return Family::replacement;
    case Id::utf_16be: return Family::utf16be;
    case Id::utf_16le: return Family::utf16le;
    case Id::x_user_defined: return Family::x_user_defined;
    default: return Family::single_byte;
  }
}

// The single-byte encodings run contiguously from IBM866 to x-mac-cyrillic.
constexpr std::size_t k_first_single = static_cast<std::size_t>(Id::ibm866);
constexpr std::size_t k_last_single = static_cast<std::size_t>(Id::x_mac_cyrillic);
// Keeps i - k_first_single in range when the registry indexes k_single_byte.
static_assert(k_last_single - k_first_single + 1 == std::size(tables::k_single_byte));

// Made at compile time: a first lookup in a process builds nothing.
struct Registry {
  Encoding all[tables::k_encoding_count];
};

// Built by a constexpr lambda; all[i] holds the encoding whose id has the value i, which is what
// every lookup below relies on.
constexpr Registry kRegistry = [] {
  Registry r{};
  for (std::size_t i = 0; i < tables::k_encoding_count; ++i) {
    const Id id = static_cast<Id>(i);
    const Family f = family_of(id);
    // Only single-byte encodings get a table; all others get nullptr.
    r.all[i] = Encoding{id, f, f == Family::single_byte ? &tables::k_single_byte[i - k_first_single] : nullptr};
  }
  return r;
}();

const Registry& registry() { return kRegistry; }

}  // namespace

const Encoding* for_label(std::string_view label) {
  label = ascii::trim_white(label);
  // Rejecting long labels here keeps the copy below inside the fixed key buffer.
  if (label.empty() || label.size() > tables::k_longest_label) return nullptr;
  char key[tables::k_longest_label + 1];
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '\0') return nullptr;  // no label holds NUL; it would end the key early
    // Lowercasing makes the match case-insensitive, so k_labels must hold lowercase labels sorted
    // by strcmp.
    key[i] = ascii::to_lower(c);
  }
  key[label.size()] = '\0';
  const tables::Label* first = tables::k_labels;
  const tables::Label* last = tables::k_labels + tables::k_label_count;
  const tables::Label* hit = std::lower_bound(
      first, last, key, [](const tables::Label& l, const char* k) { return std::strcmp(l.text, k) < 0; });
  // lower_bound only finds the first label not less than the key, so an exact compare is still
  // needed.
  if (hit == last || std::strcmp(hit->text, key) != 0) return nullptr;
  // Points into the compile-time registry, so it stays valid for the whole run.
  return &registry().all[static_cast<std::size_t>(hit->id)];
}

// Indexes k_names by the encoding's numeric id.
std::string_view name(const Encoding& enc) { return tables::k_names[static_cast<std::size_t>(enc.id)]; }

const Encoding& utf8() { return registry().all[static_cast<std::size_t>(Id::utf_8)]; }

const Encoding& windows_1252() { return registry().all[static_cast<std::size_t>(Id::windows_1252)]; }

}  // namespace velmox_core::encoding
