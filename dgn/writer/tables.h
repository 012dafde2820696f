// The file-wide control records of one DGN V8 write: level table, fonts, tag
// set definitions, the level table header, the seed's colour table and the
// element-ID counter. Built from the seed's named-element records; new
// levels and tag definitions become new records; fonts come only from the
// seed. `finish` hands back every control record in output order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "dgn/element.h"
#include "dgn/v8/file.h"
#include "dgn/writer/pages.h"

namespace velmox_dgn::writer::tables {

using velmox_core::Result;
using velmox_core::Status;

/// What a tag attribute is written as: its set's record ID, tag ID, type.
struct TagRef {
  std::uint64_t set_id = 0;
  std::uint16_t tag_id = 0;
  std::uint16_t value_type = 0;
};

/// Hashes level names given as strings or views alike, so that a lookup by
/// an entity's layer view makes no string.
struct LevelNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Tables {
  std::vector<Bytes> records;
  std::optional<Bytes> level_template;
  std::optional<Bytes> tag_set_template;
  std::map<std::string, std::uint32_t> fonts;
  std::array<element::Rgb, 256> palette{};
  std::unordered_map<std::string, std::uint32_t, LevelNameHash, std::equal_to<>> levels;
  std::map<std::optional<std::string>, std::pair<std::uint64_t, element::TagSetData>> tag_sets;
  std::uint64_t last_id = 0;
  std::set<std::uint32_t> model_fonts;
  std::set<std::optional<std::string>> dirty_tag_sets;
  std::uint32_t last_level_id = 0;
  const velmox_core::encoding::Encoding* enc = nullptr;
  velmox_core::Limits limits;

  [[nodiscard]] static Result<Tables> make(std::span<const v8::RawElement> seed, std::uint64_t highest_id,
                                           const velmox_core::encoding::Encoding& enc,
                                           const velmox_core::Limits& limits);
  void observe_model_fonts(std::span<const v8::Page> pages);
  /// The next element ID. Inline: every element takes one.
  [[nodiscard]] Result<std::uint64_t> id() {
    if (last_id == UINT64_MAX) [[unlikely]]
      return ids_exhausted();
    return ++last_id;
  }
  [[nodiscard, gnu::cold, gnu::noinline]] static Result<std::uint64_t> ids_exhausted();
  [[nodiscard]] Result<std::uint32_t> level(std::optional<std::string_view> name, double time);
  [[nodiscard]] Result<std::uint32_t> font(const velmox_core::model::PropertyMap& props,
                                           const std::optional<std::string>& font_name) const;
  [[nodiscard]] Result<std::uint32_t> tag_font(const velmox_core::model::PropertyMap& props,
                                               const std::optional<std::string>& font_name) const {
    return font(props, font_name);
  }
  [[nodiscard]] Result<TagRef> tag(const velmox_core::model::Attribute& attribute);
  [[nodiscard]] Result<std::vector<Bytes>> finish(double time) &&;
};

}  // namespace velmox_dgn::writer::tables
