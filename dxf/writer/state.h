// The state of one DXF write and the operations the section writers share.
//
// The driver (driver.cpp) collects every name (names.cpp), picks the spaces,
// reserves the fixed handles and then produces the sections in this order,
// each into its own `Out`: ENTITIES (entities*.cpp, hatch.cpp, xdata.cpp),
// BLOCKS (blocks.cpp), TABLES (tables.cpp), OBJECTS (objects.cpp), HEADER and
// CLASSES (header.cpp). It joins them in file order at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/nesting.h"
#include "dxf/ocs.h"
#include "dxf/writer/names.h"
#include "dxf/writer/out.h"

namespace velmox_dxf::writer {

using velmox_core::geom::Point3;
using velmox_core::geom::Vec3;
namespace model = velmox_core::model;

/// Properties under this prefix are written back as extended data.
inline constexpr std::string_view kXdataPrefix = "dxf.xdata.";
/// The application whose extended data holds a layer's description.
inline constexpr std::string_view kLayerStandardApp = "AcAecLayerStandard";

namespace entities {

/// The common attributes of one output record, built once per entity.
struct Attr {
  std::string_view layer;                   ///< registered layer spelling
  std::optional<std::string_view> linetype;  ///< none: ByLayer
  model::Color color;
  model::Lineweight lineweight;
  bool visible = true;
  bool paper_space = false;
  std::uint64_t owner = 0;  ///< handle of the owning block record or main record
  /// Group 39, written by the kinds whose record has it; none: no thickness.
  std::optional<double> thickness;
  /// Group 48 of the entity head (not in R12); none: the scale 1.
  std::optional<double> linetype_scale;
};

/// A copy of `attr` owned by `owner` (for VERTEX, ATTRIB and SEQEND records).
Attr owned_by(const Attr& attr, std::uint64_t owner);

/// The entity's thickness and linetype scale as the DXF and DWG readers
/// store them; a zero thickness, a scale of 1, non-finite values and
/// scales not above 0 count as none.
void set_thickness_and_scale(Attr& attr, const model::PropertyMap& props);

/// Group 39 when the record has a thickness.
void thickness(out::Out& out, const Attr& attr);

/// Group 62 (256: none) and an optional 24-bit true colour for group 420.
struct ColorCodes {
  int number = 256;
  std::optional<std::uint32_t> true_color;
};
ColorCodes color_codes(const model::Color& color);

/// The colour index nearest to an RGB value (1 to 255; ties keep the lower).
int nearest_color_index(std::uint8_t r, std::uint8_t g, std::uint8_t b);

/// Group 370 of a lineweight: none for ByLayer, -2 ByBlock, -3 default, else
/// the nearest standard weight in hundredths of a millimetre.
std::optional<int> lineweight_code(const model::Lineweight& lw);

std::optional<Point3> prop_point(const model::PropertyMap& props, std::string_view key);
std::optional<double> prop_f64(const model::PropertyMap& props, std::string_view key);
std::optional<std::int64_t> prop_int(const model::PropertyMap& props, std::string_view key);
/// A boolean property; any other type counts as absent.
std::optional<bool> prop_bool(const model::PropertyMap& props, std::string_view key);
/// A text property; any other type counts as absent.
std::optional<std::string_view> prop_text(const model::PropertyMap& props, std::string_view key);

/// The dimension style of a leader as the DXF reader or the DWG mapping
/// keeps it; none when absent or blank.
std::optional<std::string_view> leader_style(const model::PropertyMap& props);

/// The text of a property value: "" for null, lists and bytes; "1"/"0";
/// decimal integers; DXF reals; texts as they are.
std::string value_text(const model::Value& value);

/// An object coordinate system (shared with the reader).
using Ocs = velmox_dxf::ocs::Ocs;

/// An OCS with whether it is the identity, found once: most entities lie
/// in the world's plane, and every coordinate asks.
struct Frame {
  Vec3 ax, ay, az;
  bool identity = true;

  bool is_identity() const { return identity; }
  Point3 to_local(const Point3& p) const { return identity ? p : Ocs{ax, ay, az}.to_local(p); }
};

/// The OCS of an extrusion normal (the arbitrary-axis algorithm).
Frame ocs_of(const Vec3& normal);

/// Groups 210/220/230 with `ocs.az`, unless the OCS is the identity.
void ext(out::Out& out, const Frame& ocs);

/// `text` cut into pieces of at most `size` bytes, never inside a UTF-8
/// sequence; the last piece is the rest (at least one piece).
std::vector<std::string_view> chunks(std::string_view text, std::size_t size);

/// One IMAGE entity written; the OBJECTS section builds the image
/// definitions and reactors from these.
struct ImageUse {
  std::string path;
  std::uint64_t def = 0;
  std::uint64_t reactor = 0;
  std::uint64_t image = 0;
  std::array<std::uint32_t, 2> size{1, 1};
};

/// The fixed variable groups of a DIMSTYLE record after its name.
void dimstyle_defaults(out::Out& out, bool r12);

/// The fixed snap base, snap spacing and grid spacing groups (13 to 15 and
/// 23 to 25) of a view: the VPORT record's and the VIEWPORT entity's.
void snap_grid_defaults(out::Out& out);

}  // namespace entities

/// One output space: model space or a paper-space layout.
struct Space {
  std::string layout_name;
  std::string block_name;
  const std::vector<model::Entity>* entities = nullptr;
  std::uint64_t record = 0;  ///< block record handle (0 in R12)
  std::uint64_t layout = 0;  ///< LAYOUT object handle (0 in R12)
};

/// A document block accepted for output.
struct BlockEntry {
  std::string name;  ///< registered spelling
  std::uint64_t record = 0;
  const model::Block* block = nullptr;
};

/// An attribute definition as the DXF reader or the DWG mapping keeps it.
inline bool is_attdef(const model::Unknown& u) { return u.type_name == "dxf.ATTDEF" || u.type_name == "dwg.ATTDEF"; }

/// "AC1009" ... "AC1032" of a version number 0 to 6.
std::string_view acad_version(std::uint8_t version);

/// Asks for the memory of `list[i]` ahead of its use: entities are several
/// cache lines each, and passes over large models wait on them otherwise.
inline void prefetch(const std::vector<model::Entity>& list, std::size_t i) {
  if (i >= list.size()) return;
  const char* p = reinterpret_cast<const char*>(&list[i]);
  for (std::size_t off = 0; off < sizeof(model::Entity); off += 64) __builtin_prefetch(p + off);
}

/// Calls `visit` on every entity of `list`, and on the children of groups
/// while `depth` is below nesting::kWrittenGroups.
template <class F>
void walk(const std::vector<model::Entity>& list, F&& visit, std::uint32_t depth) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const model::Entity& e = list[i];
    prefetch(list, i + 4);
    visit(e);
    if (const auto* g = e.kind.get_if<model::Group>(); g != nullptr && depth < velmox_core::nesting::kWrittenGroups) {
      walk(g->children, visit, depth + 1);
    }
  }
}

/// A generous guess of the DXF bytes of one entity record, its attributes
/// and extended data included: about the average record of its kind.
std::size_t estimated_bytes(const model::Entity& e);

/// All state of one DXF write.
struct Writer {
  std::vector<model::Warning> warnings;
  std::vector<entities::ImageUse> image_uses;
  std::string default_linetype;
  const model::Document& doc;
  Names layer_names;
  Names linetype_names;
  Names style_names;
  Names dimstyle_names;
  Names block_names;
  std::uint64_t next_handle = 1;
  std::set<std::string> apps;
  std::uint64_t viewport_counter = 1;
  std::uint64_t placeholder = 0;
  /// A generous guess of the bytes of every entity record, summed while the
  /// references are collected, so that the ENTITIES section can be written
  /// into one buffer reserved (but not touched) up front and never copied
  /// to grow.
  std::size_t entity_bytes = 0;
  /// What the entities refer to in the LTYPE, LAYER and STYLE tables, in
  /// the order those tables take them: every entity of the blocks, then of
  /// the models, groups included. Linetypes and styles at each use, layers
  /// (which repeat most) at their first.
  struct TableRefs {
    std::vector<std::string_view> linetypes;
    std::vector<std::string_view> layers;
    std::vector<const std::string*> styles;
  };
  TableRefs table_refs;
  bool r12 = false;
  bool r2004 = false;
  bool utf8 = false;
  std::uint8_t version = 0;

  Writer(const model::Document& d, std::uint8_t v);

  /// The size of the text and whether it is all ASCII.
  struct Stored {
    std::size_t size = 0;
    bool ascii = true;
  };
  /// The whole production: names, spaces, sections, joined at the start of
  /// the block of `store`.
  Stored run(velmox_core::TextStore& store);
  void warn(std::string code, std::string message);
  /// A new handle, or 0 in R12 (where no handle is taken).
  std::uint64_t take_handle();

  // ---- names (names.cpp)
  void collect_references();
  /// The linetype name written for a model linetype reference; none for
  /// ByLayer and empty names.
  std::optional<std::string_view> linetype_name(std::string_view name);
  void gather_apps(const model::PropertyMap& props);

  /// Extents of the drawing (the first model of kind "model", else the
  /// first model), computed once; none without anything to measure.
  std::optional<std::pair<Point3, Point3>> extents();

  // ---- header and classes (header.cpp)
  void write_header(out::Out& out);
  void write_classes(out::Out& out);

  // ---- blocks (blocks.cpp)
  void write_block_shell(out::Out& out, std::string_view name, std::uint64_t record, const Point3& base,
                         std::int64_t flags, const std::optional<std::string>& xref_path,
                         const std::optional<std::string>& description = std::nullopt);
  void end_block(out::Out& out, std::uint64_t record);
  /// The groups that open a BLOCK or ENDBLK record (`type`) of the block
  /// record `record`, up to its `subclass` marker.
  void block_marker(out::Out& out, std::string_view type, std::uint64_t record, std::string_view subclass);
  void write_blocks(out::Out& out);

  // ---- tables (tables.cpp)
  out::Out write_tables(std::uint64_t model_record, std::uint64_t model_layout);
  std::uint64_t table_head(out::Out& out, std::string_view name, std::int64_t count);

  // ---- objects (objects.cpp)
  void dict_head(out::Out& out, std::uint64_t handle, std::uint64_t owner,
                 const std::vector<std::pair<std::string, std::uint64_t>>& entries);
  void write_objects(out::Out& out);

  // ---- entities (entities*.cpp)
  void write_entity(out::Out& out, const model::Entity& entity, std::uint64_t owner, bool paper_space,
                    const std::string* group, std::uint32_t depth);
  std::uint64_t head(out::Out& out, std::string_view record_type, const entities::Attr& attr,
                     std::string_view subclass);
  void skip(std::string_view record_type, std::string_view reason);
  void vertex_head(out::Out& out, const entities::Attr& attr, std::string_view subclass);
  void seqend(out::Out& out, const entities::Attr& attr);
  void polyline3d(out::Out& out, const entities::Attr& attr, std::span<const Point3> points, bool closed);

  /// The registered spelling of a text style reference; null when the
  /// style is absent, blank or not registered.
  const std::string* style_of(const std::optional<std::string>& style) const;

  // Kind writers; each returns true when it wrote its records (the caller
  // then appends the extended data), false when it skipped the entity.
  bool point(out::Out& out, const model::Point& k, const entities::Attr& attr);
  bool line(out::Out& out, const model::Line& k, const entities::Attr& attr);
  bool circle(out::Out& out, const model::Circle& k, const entities::Attr& attr);
  bool arc(out::Out& out, const model::Arc& k, const entities::Attr& attr);
  /// The records a circle and an arc share: head, centre in the object
  /// system of `normal`, radius and the extrusion.
  void circle_part(out::Out& out, std::string_view record_type, const Point3& center, double radius,
                   const Vec3& normal, const entities::Attr& attr);
  bool ellipse(out::Out& out, const model::Ellipse& k, const entities::Attr& attr);
  bool spline(out::Out& out, const model::Spline& k, const model::Entity& e, const entities::Attr& attr);
  bool polyline(out::Out& out, const model::Polyline& k, const model::Entity& e, const entities::Attr& attr);
  bool face(out::Out& out, const model::Face& k, const model::Entity& e, const entities::Attr& attr);
  bool mesh(out::Out& out, const model::Mesh& k, const entities::Attr& attr);
  void polygon(out::Out& out, const model::Polygon& k, const model::Entity& e, const entities::Attr& attr,
               const std::string* group, std::uint32_t depth);
  bool text(out::Out& out, const model::Text& k, const entities::Attr& attr);
  bool mtext(out::Out& out, const model::MText& k, const entities::Attr& attr);
  /// INSERT writes its own extended data (before the attributes).
  void insert(out::Out& out, const model::Insert& k, const model::Entity& e, const entities::Attr& attr,
              const std::string* group);
  bool dimension(out::Out& out, const model::Dimension& k, const model::Entity& e, const entities::Attr& attr);
  bool leader(out::Out& out, const model::Leader& k, const model::Entity& e, const entities::Attr& attr);
  bool image(out::Out& out, const model::Image& k, const model::Entity& e, const entities::Attr& attr);
  bool viewport(out::Out& out, const model::Viewport& k, const model::Entity& e, const entities::Attr& attr);
  void hatch(out::Out& out, const model::Entity& e, const entities::Attr& attr,
             const std::vector<model::HatchLoop>& loops, bool solid, const std::optional<std::string>& pattern,
             double pattern_scale, double pattern_angle, const Vec3& normal, const std::string* group,
             std::uint32_t depth);
  bool attdef(out::Out& out, const model::Entity& e, const entities::Attr& attr);
  void xdata(out::Out& out, const model::PropertyMap& props, const std::string* group);

  // ---- filled by the driver
  Space model_space;
  std::vector<Space> paper_spaces;
  std::vector<BlockEntry> block_entries;
  std::uint64_t root_dict = 0;
  std::uint64_t group_dict = 0;
  std::uint64_t layout_dict = 0;

 private:
  std::optional<std::optional<std::pair<Point3, Point3>>> extents_;
  // The definition handle of each image path, taken from its first IMAGE.
  TextMap<std::uint64_t> image_defs_;
  // Results of `linetype_name` by raw name: entities repeat a few names.
  TextMap<std::optional<std::string_view>> linetype_cache_;
};

}  // namespace velmox_dxf::writer
