// The element builder of one DGN V8 write: control tables, record lists,
// the output budgets, and the entity writers (geometry, text, tags).
//
//   State st{std::move(tables), header, options, doc.layers, preserved};
//   for (const auto& e : model.entities) VELMOX_TRY(st.entity(e, 0, false));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "dgn/v8/file.h"
#include "dgn/write_options.h"
#include "dgn/writer/encode.h"
#include "dgn/writer/pages.h"
#include "dgn/writer/preserve.h"
#include "dgn/writer/tables.h"

namespace velmox_dgn::writer {

using velmox_core::Result;
using velmox_core::Status;
namespace model = velmox_core::model;

/// (tag set name or none, tag name) pairs whose integers are written as doubles.
using WideTags = std::set<std::pair<std::optional<std::string>, std::string>>;

[[nodiscard]] WideTags wide_integer_tags(std::span<const model::Entity> entities);
/// Characters of a value's text (at least 1), for the display box of a tag.
[[nodiscard]] std::uint64_t value_chars(const model::Value& value);

namespace text {
struct Justification {
  double fx = 0.0;
  std::uint16_t code = 0;
  double fy = 0.0;
};
[[nodiscard]] Result<Justification> justification_code(const model::PropertyMap& props, model::HAlign h,
                                                        model::VAlign v);
}  // namespace text

struct State {
  tables::Tables tables;
  /// The graphic records not yet cut into pages: the whole list from record
  /// `graphic_base` on (the records before have gone to the pages).
  std::vector<Bytes> graphic;
  std::vector<Bytes> deferred;
  std::vector<Bytes> raster_controls;
  std::vector<std::pair<std::size_t, v8::AuxRecord>> raster_aux;
  const v8::ModelHeader& header;
  const WriteOptions& options;
  std::span<const model::Layer> layers;
  const raster::Preserved& preserved;
  WideTags wide_tags;
  std::uint64_t entities = 0;
  std::uint64_t vertices = 0;
  std::uint64_t bytes = 0;
  /// The document layer of each layer name: the first of that name.
  std::unordered_map<std::string_view, const model::Layer*> layer_by_name;
  /// The level and the document layer of the layer names entities share, by
  /// the address of the name's text (entities on one layer share one name).
  /// Each entry holds its name, so that no other name takes that address.
  struct NameUse {
    model::SharedName name;
    std::uint32_t level = 0;
    const model::Layer* layer = nullptr;
    /// The weight and colour words of the last plain line on this layer
    /// (see `plain_line`) and the entity fields they came from: a line with
    /// the same fields takes them as they stand.
    struct Symbology {
      bool set = false;
      model::Color color;
      model::Lineweight lineweight;
      const char* linetype = nullptr;
      std::uint32_t weight = 0;
      std::uint32_t color_word = 0;
    };
    mutable Symbology symbology;
  };
  std::unordered_map<const char*, NameUse> name_uses;
  /// The heap of records written out, for new records to reuse.
  mutable std::vector<Bytes> spare;
  /// The first record of `graphic` in the whole list.
  std::size_t graphic_base = 0;
  /// The entry of `name_uses` met last and its key: runs of entities on one
  /// layer skip the lookup. Entries stay where they are as the map grows.
  const char* last_name = nullptr;
  const NameUse* last_use = nullptr;
  /// Entries of `name_uses` met lately, by a few bits of their key: entities
  /// on a few layers in turn skip the lookup as well.
  static constexpr std::size_t kRecentUses = 64;
  std::array<std::pair<const char*, const NameUse*>, kRecentUses> recent_uses{};
  [[nodiscard]] static std::size_t recent_slot(const char* key) {
    return (reinterpret_cast<std::uintptr_t>(key) >> 4) % kRecentUses;
  }

  /// Indexes `layers` by name; once, before the first entity (else layers
  /// are looked up one by one).
  void index_layers();
  /// The document layer an entity is on, or none.
  [[nodiscard]] const model::Layer* layer_of(const model::Entity& e) const;
  /// The level an entity is written on; a new level record the first time a
  /// layer name is met.
  [[nodiscard]] Result<std::uint32_t> level_of(const model::Entity& e);

  /// The sink of the graphic pages, which takes the record of a top-level
  /// entity made in room of its own at once (see `add_made`); none leaves
  /// every record in `graphic`.
  PageSink* direct = nullptr;

  [[nodiscard]] Status add(Bytes record, bool deferred_list);
  /// The output budget of one graphic record more of `size` bytes.
  [[nodiscard]] Status charge(std::size_t size);
  /// `add` for a graphic record made in room of the caller's: straight to
  /// `direct` where no record waits in `graphic` and `top` (the record is a
  /// top-level entity's, final once made), else copied into `graphic`.
  [[nodiscard]] Status add_made(std::span<const std::uint8_t> record, bool top);
  /// The weight index of an entity's header: its own, else its layer's.
  [[nodiscard]] Result<std::uint32_t> weight_for(const model::Entity& e, const model::Layer* layer) const;
  /// The palette index of an entity's colour (or its layer's) where it
  /// names one and no "dgn.color_index" is given; none where it names none.
  [[nodiscard]] Result<std::optional<std::uint32_t>> palette_index(const model::Entity& e,
                                                                   const model::Layer* layer) const;
  /// The line of an entity without properties from `a` to `b` (in UOR),
  /// made as `make_header_into`, `encode::point`, `encode::range` and
  /// `encode::finish_aligned_into` make it, in `out`: `size` bytes, every
  /// one written (unset room will do). False where one of them is to give
  /// an error: the general path then makes it again and gives that error.
  /// The corners of its range are left in `low` and `high`.
  [[nodiscard]] bool plain_line(std::uint8_t* out, std::size_t size, std::uint32_t word, std::uint64_t id,
                                std::uint32_t level, const model::Entity& e, const encode::Uor& a,
                                const encode::Uor& b, encode::Corner& low, encode::Corner& high) const;
  /// The top-level lines and points without properties or tags at the
  /// start of `run`, made straight in the open page of `direct` as `entity`
  /// would make them, while every step goes the way most lines go: the
  /// level read from the entries met before, the record made by
  /// `plain_line` in the page's room, the budget holding it. Stops at the
  /// first entity for which any of that does not hold, which `entity` then
  /// writes (or gives its error): nothing has changed for it but the entry
  /// met last (see `last_use`). The number of entities made.
  [[nodiscard]] std::size_t top_lines(std::span<const model::Entity> run);
  [[nodiscard]] Result<Bytes> make_header(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                                          const model::Entity& entity) const;
  /// `make_header` in `r` itself; on a failure `r` holds nothing of use.
  [[nodiscard]] Status make_header_into(Bytes& r, std::uint32_t word, std::size_t size, std::uint64_t id,
                                        std::uint32_t level, const model::Entity& entity) const;
  /// A record's heap from `spare`, or none.
  [[nodiscard]] Bytes spare_record() const;
  [[nodiscard]] Result<Bytes> codepage_link() const;
  [[nodiscard]] Result<Bytes> text_bytes(std::string_view text, bool terminated) const;

  [[nodiscard]] Status entity(const model::Entity& e, std::uint32_t depth, bool component);
  [[nodiscard]] Result<Bytes> points(const model::Entity& e, std::uint64_t id, std::uint32_t level,
                                     std::uint32_t bits, std::span<const model::Point3> pts, bool closed);
  [[nodiscard]] Result<Bytes> ellipse(const model::Entity& e, std::uint64_t id, std::uint32_t level,
                                      std::uint32_t bits, double primary, double secondary, const model::Point3& centre,
                                      const model::Vec3& x, const model::Vec3& y, const model::Vec3& z,
                                      std::optional<std::pair<double, double>> sweep);
  /// A group whose header record is written and whose children are being
  /// written; `children` may own the entities made for it (bulges, rings,
  /// mesh faces).
  struct OpenGroup {
    const model::Entity* entity = nullptr;
    std::vector<model::Entity> made;
    std::span<const model::Entity> children;
    std::size_t next = 0;
    std::size_t at = 0;  ///< index of the header in `graphic`
    std::uint64_t id = 0;
    std::uint32_t level = 0;
    std::uint32_t depth = 0;
    bool cell = false;
    /// The box of the records written for the children so far.
    encode::Corner lo{0, 0, 0}, hi{0, 0, 0};
    bool any = false;
    [[nodiscard]] Status take(const Bytes& record);
  };
  /// Writes the group's header record and opens it on `open`.
  [[nodiscard]] Status group(const model::Entity& e, std::uint64_t id, std::uint32_t level, std::uint32_t bits,
                             std::uint32_t depth, std::vector<model::Entity> made,
                             std::span<const model::Entity> children, model::GroupKind kind,
                             const std::optional<std::string>& name, std::vector<OpenGroup>& open);
  /// Sets the range of a group whose children are written (the box of all
  /// their records), then writes its tags.
  [[nodiscard]] Status close_group(const OpenGroup& g);
  /// One entity: a single element with its tags, or a group opened on `open`.
  [[nodiscard]] Status element(const model::Entity& e, std::uint32_t depth, bool component,
                               std::vector<OpenGroup>& open);
  [[nodiscard]] Result<Bytes> text_element(const model::Entity& e, const model::Text& t, std::uint64_t id,
                                           std::uint32_t level, std::uint32_t bits, Bytes& linkages);
  [[nodiscard]] Status new_raster(const model::Entity& e, std::uint32_t level, bool component);
  [[nodiscard]] Status write_attributes(const model::Entity& e, std::optional<std::uint64_t> target,
                                        std::uint32_t level);

  /// `State::lineweight::native`: the weight index "dgn.weight" asks for.
  [[nodiscard]] static Result<std::optional<std::uint32_t>> native_weight(const model::PropertyMap& props);
};

namespace polyline {
/// The line and arc children of a bulged polyline.
[[nodiscard]] Result<std::vector<model::Entity>> segments(const model::Entity& e,
                                                          const model::VertexList& vertices, bool closed,
                                                          const model::Vec3& normal);
}  // namespace polyline

}  // namespace velmox_dgn::writer
