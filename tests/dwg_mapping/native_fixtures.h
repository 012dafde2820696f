// Native DWG records built in memory for the mapping tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/options.h"
#include "dwg/mapping.h"
#include "dwg/mapping/mapper.h"
#include "dwg/native.h"

namespace dwg_test {

namespace native = velmox_dwg::native;
namespace mapping = velmox_dwg::mapping;
namespace model = velmox_core::model;

// Fixed handles of the skeleton drawing.
inline constexpr std::uint64_t kBlockControl = 0x1;
inline constexpr std::uint64_t kModelSpace = 0x1F;
inline constexpr std::uint64_t kPaperSpace = 0x1E;

// Version indexes.
inline constexpr std::uint8_t kAC1015 = 2;
inline constexpr std::uint8_t kAC1018 = 3;

/// A drawing under construction: objects by handle, header handles.
class Drawing {
 public:
  explicit Drawing(std::uint8_t version = kAC1018) {
    file_.version = version;
    file_.codepage = 30;
    file_.codepage_name = "windows-1252";
  }

  native::DwgFile& file() { return file_; }

  /// Any object with its decoded data.
  native::DwgObject& object(std::uint64_t h, std::uint16_t type_code, std::string type_name, native::ObjectData data) {
    native::DwgObject& o = file_.objects[h];
    o.handle = h;
    o.type_code = type_code;
    // A fixed type is named by its code; only other codes keep a name.
    if (native::fixed_type_name(type_code).empty()) o.named = std::move(type_name);
    o.data = std::move(data);
    o.decoded = o.data.index() != 0;
    return o;
  }

  /// An entity owned by `owner` (entity mode 0), with its entity links.
  native::DwgObject& entity(std::uint64_t h, std::uint16_t type_code, std::string type_name, native::ObjectData data,
                            std::uint64_t owner) {
    native::DwgObject& o = object(h, type_code, std::move(type_name), std::move(data));
    o.is_entity = true;
    o.common.owner = owner;
    o.common.entity = native::EntityCommon{};
    o.common.entity->nolinks = false;  // links stored, as in R13-R2000 files
    return o;
  }

  /// A LINE from (h, 0, 0) to (h, 1, 0), owned by `owner`.
  native::DwgObject& line(std::uint64_t h, std::uint64_t owner) {
    native::Line l;
    l.start = {double(h), 0, 0};
    l.end = {double(h), 1, 0};
    return entity(h, 19, "LINE", l, owner);
  }

  /// A block record; for AC1018 and later it lists `owned`.
  native::BlockHeader& record(std::uint64_t h, std::string name, std::vector<std::uint64_t> owned = {}) {
    native::BlockHeader rec;
    rec.entry.name = std::move(name);
    rec.owned = std::move(owned);
    object(h, 49, "BLOCK_HEADER", rec);
    return *file_.objects[h].data.get_if<mapping::kBlockHeader>();
  }

  /// The block control object listing `entries` (and named by the header).
  void block_control(std::vector<std::uint64_t> entries) {
    native::Control c;
    c.entries = std::move(entries);
    object(kBlockControl, 48, "BLOCK_CONTROL", c);
    file_.header.handles["BLOCK_CONTROL_OBJECT"] = kBlockControl;
  }

  /// Model space 0x1F and paper space 0x1E, named by header and control.
  void spaces(std::vector<std::uint64_t> model_owned = {}, std::vector<std::uint64_t> paper_owned = {}) {
    record(kModelSpace, "*Model_Space", std::move(model_owned));
    record(kPaperSpace, "*Paper_Space", std::move(paper_owned));
    block_control({kModelSpace, kPaperSpace});
    file_.header.handles["BLOCK_RECORD_MODEL_SPACE"] = kModelSpace;
    file_.header.handles["BLOCK_RECORD_PAPER_SPACE"] = kPaperSpace;
  }

 private:
  native::DwgFile file_;
};

inline velmox_core::Result<model::Document> map(const native::DwgFile& f, velmox_core::ReadOptions options = {}) {
  return mapping::to_document(f, options);
}

/// A mapper over `f` with its names filled as the driver fills them.
inline mapping::Mapper mapper(const native::DwgFile& f) {
  mapping::Names names;
  const auto index = mapping::block_index(f);
  for (const auto& [h, obj] : f.objects) {
    mapping::collect_table_names(names, obj);
    mapping::collect_block_name(names, f, obj, index);
  }
  mapping::Mapper m{.file = f, .limits = {}, .keep_raw = false, .names = std::move(names)};
  m.index_slots();
  return m;
}

/// The warnings of `doc` with this code.
inline std::vector<model::Warning> warnings(const model::Document& doc, std::string_view code) {
  std::vector<model::Warning> out;
  for (const auto& w : doc.warnings) {
    if (w.code == code) out.push_back(w);
  }
  return out;
}

/// Ids of the entities of a model or block.
template <class Space>
std::vector<std::uint64_t> ids(const Space& s) {
  std::vector<std::uint64_t> out;
  for (const auto& e : s.entities) out.push_back(e.id.value_or(0));
  return out;
}

inline const model::Value* prop(const model::Entity& e, std::string_view key) { return e.props.find(key); }

inline model::Value list3(double x, double y, double z) { return mapping::list3(x, y, z); }

}  // namespace dwg_test
