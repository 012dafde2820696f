// The decoded payloads of DWG objects and entities: one record per object
// family, carried by the `ObjectData` union of dwg/native.h. Each decoder of
// dwg/object/ fills exactly one of them; the mapping reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dwg/native_base.h"

namespace velmox_dwg::native {

// --- tables and dictionaries ----------------------------------------------

/// The head every symbol-table record shares.
struct TableEntry {
  OptHandle xref_block;           ///< for block records: the record's first handle
  std::string name;
  std::uint16_t xref_index = 0;   ///< before R2007 the stored index + 1; R2007+ the whole BS
  bool flag64 = false;
  bool xdep = false;
};

/// A table control object.
struct Control {
  std::vector<Handle> entries;  ///< stored order, 0 kept
  std::vector<Handle> extra;    ///< block/linetype control: two trailing handles; dimstyle control: extras
};

struct BlockHeader {
  TableEntry entry;
  OptHandle block_entity;
  OptHandle first_entity;  ///< R13-R2000, non-xref
  OptHandle last_entity;   ///< R13-R2000, non-xref
  OptHandle endblk;
  OptHandle layout;        ///< R2000+
  std::string xref_path;
  std::string description;  ///< R2000+
  std::vector<std::uint8_t> preview;  ///< R2000+
  std::vector<Handle> owned;    ///< R2004+
  std::vector<Handle> inserts;  ///< R2000+
  Xyz base_point{};
  std::optional<std::uint16_t> insert_units;   ///< R2007+
  std::optional<std::uint8_t> block_scaling;   ///< R2007+
  bool anonymous = false;
  bool has_attdefs = false;
  bool is_xref = false;
  bool is_overlaid = false;
  bool loaded = false;  ///< R2000+
  std::optional<bool> explodable;  ///< R2007+
};

struct LayerRecord {
  TableEntry entry;
  CmColor color;
  OptHandle linetype;
  OptHandle plotstyle;
  OptHandle material;
  bool frozen = false;
  bool on = true;
  bool frozen_in_new = false;
  bool locked = false;
  bool plottable = true;
  std::optional<std::uint8_t> lineweight;  ///< R2000+: flags >> 5 & 0x1F
};

struct Dash {
  OptHandle shape_file;
  double length = 0.0;
  double x_offset = 0.0;
  double y_offset = 0.0;
  double scale = 0.0;
  double rotation = 0.0;
  std::int16_t shape_number = 0;
  std::uint16_t shape_flag = 0;
};

struct LinetypeRecord {
  TableEntry entry;
  std::string description;
  double pattern_length = 0.0;
  std::uint8_t alignment = 0;
  std::vector<Dash> dashes;
  std::vector<std::uint8_t> text_area;  ///< empty when not stored
};

struct TextStyleRecord {
  TableEntry entry;
  std::string font;
  std::string big_font;
  double fixed_height = 0.0;
  double width_factor = 0.0;
  double oblique_angle = 0.0;
  double last_height = 0.0;
  std::uint8_t generation = 0;
  bool vertical = false;
  bool shape_file = false;
};

struct Dictionary {
  OptHandle default_entry;  ///< DICTIONARYWDFLT only
  std::vector<std::pair<std::string, Handle>> entries;  ///< stored order, duplicates kept
  std::optional<std::uint16_t> cloning;   ///< R2000+
  std::optional<std::uint8_t> hard_owner; ///< R2000+
};

struct LayoutData {
  OptHandle block;
  OptHandle last_viewport;
  std::string page_setup_name;
  std::string name;
  std::vector<Handle> viewports;  ///< R2004+
  double paper_width = 0.0;
  double paper_height = 0.0;
  Xy limits_min{};
  Xy limits_max{};
  Xyz ext_min{};
  Xyz ext_max{};
  std::int32_t tab_order = 0;
  std::int16_t flags = 0;
};

/// A colour-book colour object (class "DBCOLOR").
struct DbColor {
  CmColor color;
};

// --- basic entities ---------------------------------------------------------

struct Line {
  Xyz start{};
  Xyz end{};
  double thickness = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
};

struct Point {
  Xyz position{};
  double thickness = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  double x_axis_angle = 0.0;
};

struct Circle {
  Xyz center{};
  double radius = 0.0;
  double thickness = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
};

struct Arc {
  Xyz center{};
  double radius = 0.0;
  double thickness = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  double start_angle = 0.0;
  double end_angle = 0.0;
};

struct LwPolyline {
  std::vector<Xy> points;
  std::vector<double> bulges;
  std::vector<std::int32_t> vertex_ids;  ///< R2010+
  std::vector<Xy> widths;                ///< start and end width per stored pair
  double const_width = 0.0;
  double elevation = 0.0;
  double thickness = 0.0;
  Xyz normal{0.0, 0.0, 1.0};
  std::int16_t flags = 0;
};

/// TEXT, and the text part of attributes.
struct TextData {
  std::optional<Xy> alignment;  ///< absent when the R2000+ flags say it is not stored
  OptHandle style;
  std::string text;
  double elevation = 0.0;
  Xy insertion{};
  Xyz extrusion{0.0, 0.0, 1.0};
  double thickness = 0.0;
  double oblique_angle = 0.0;
  double rotation = 0.0;
  double height = 0.0;
  double width_factor = 1.0;
  std::int16_t generation = 0;
  std::int16_t halign = 0;
  std::int16_t valign = 0;
};

namespace entities {

/// The MTEXT body (also the R2018 multi-line attribute body).
struct MText {
  Xyz insertion_point{};
  Xyz extrusion{0.0, 0.0, 1.0};
  Xyz x_axis_direction{1.0, 0.0, 0.0};
  double rect_width = 0.0;
  std::optional<double> rect_height;  ///< R2007+
  double text_height = 0.0;
  std::uint16_t attachment = 0;
  std::uint16_t drawing_direction = 0;
  double extents_height = 0.0;
  double extents_width = 0.0;
  std::string text;  ///< as stored, control codes included
  OptHandle style;
  std::optional<std::uint16_t> line_spacing_style;  ///< R2000+
  std::optional<double> line_spacing_factor;        ///< R2000+
  std::optional<std::uint32_t> background_flags;    ///< R2004+
  std::optional<double> background_scale;
  std::optional<CmColor> background_color;
  std::optional<std::uint32_t> background_transparency;
  std::optional<bool> annotative;           ///< R2018
  std::optional<std::uint16_t> column_type; ///< R2018, non-annotative
  std::vector<double> column_heights;       ///< R2018
};

}  // namespace entities

/// ATTRIB and ATTDEF.
struct Attrib {
  TextData text;
  std::string tag;
  std::int16_t field_length = 0;
  std::uint8_t flags = 0;
  bool lock_position = false;                 ///< R2007+
  std::optional<std::uint8_t> version;        ///< R2010+
  std::optional<std::uint8_t> attribute_type; ///< R2018: 1 single line, 2+ multi-line
  std::optional<entities::MText> mtext;       ///< R2018 multi-line body
  std::optional<std::string> prompt;          ///< ATTDEF only
};

/// ATTDEF: an `Attrib` with its prompt (a type of its own in the union).
struct AttDef {
  Attrib attrib;
};

struct InsertGrid {
  std::int16_t columns = 0;
  std::int16_t rows = 0;
  double column_spacing = 0.0;
  double row_spacing = 0.0;
};

/// INSERT and MINSERT.
struct InsertData {
  std::optional<InsertGrid> grid;  ///< MINSERT only
  OptHandle block;
  OptHandle seqend;
  std::vector<Handle> attribs;  ///< R2004+ every attribute; R13-R2000 first and last
  Xyz insertion{};
  Xyz scale{1.0, 1.0, 1.0};
  double rotation = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  bool has_attribs = false;
  bool attrib_range = false;
  std::int32_t owned_count = 0;
};

struct Block {
  std::string name;
};

struct EndBlk {};
struct SeqEnd {};

// --- polylines, faces, splines, ellipses ------------------------------------

enum class PolylineKind : std::uint8_t { Curve2d, Curve3d, Polyface, Mesh };
enum class FaceKind : std::uint8_t { Solid, Trace, Face3d };

struct Polyline {
  PolylineKind kind = PolylineKind::Curve2d;
  std::uint16_t flags = 0;
  std::uint16_t curve_type = 0;
  double start_width = 0.0;
  double end_width = 0.0;
  double thickness = 0.0;
  double elevation = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  std::uint16_t m_count = 0;
  std::uint16_t n_count = 0;
  std::uint16_t m_density = 0;
  std::uint16_t n_density = 0;
  std::vector<Handle> vertex_handles;
  bool handle_range = false;
  OptHandle seqend;
};

struct PfaceFace {
  std::array<std::int16_t, 4> indices{};
};

struct Face {
  std::array<Xyz, 4> corners{};
  double thickness = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  std::uint16_t invisible_edges = 0;
  FaceKind kind = FaceKind::Solid;
};

struct Ellipse {
  Xyz center{};
  Xyz major_axis{};
  Xyz extrusion{0.0, 0.0, 1.0};
  double axis_ratio = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
};

namespace entities {

struct PolylineVertex {
  std::uint8_t flags = 0;
  Xyz position{};
  double start_width = 0.0;
  double end_width = 0.0;
  double bulge = 0.0;
  std::optional<std::int32_t> id;  ///< 2D vertex, R2010+
  double tangent_direction = 0.0;
};

struct Spline {
  std::int32_t scenario = 1;  ///< 1 control points and knots, 2 fit points
  std::int32_t degree = 3;
  std::optional<std::uint32_t> flags;           ///< R2013+
  std::optional<std::uint32_t> knot_parameter;  ///< R2013+
  bool rational = false;
  bool closed = false;
  bool periodic = false;
  double knot_tolerance = 0.0;
  double control_tolerance = 0.0;
  double fit_tolerance = 0.0;
  std::optional<Xyz> start_tangent;
  std::optional<Xyz> end_tangent;
  std::vector<double> knots;
  std::vector<Xyz> control_points;
  std::vector<double> weights;
  std::vector<Xyz> fit_points;
};

// --- hatch --------------------------------------------------------------------

struct HatchLineEdge {
  Xy start{};
  Xy end{};
};
struct HatchArcEdge {
  Xy center{};
  double radius = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  bool ccw = true;
};
struct HatchEllipseEdge {
  Xy center{};
  Xy major_axis{};
  double axis_ratio = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  bool ccw = true;
};
struct HatchSplineEdge {
  std::int32_t degree = 3;
  bool rational = false;
  bool periodic = false;
  std::vector<double> knots;
  std::vector<Xy> control_points;
  std::vector<double> weights;
  std::vector<Xy> fit_points;
  std::optional<std::pair<Xy, Xy>> tangents;
};
/// Edge types 1 line, 2 circular arc, 3 elliptic arc, 4 spline, in this order.
using HatchEdgeData = std::variant<HatchLineEdge, HatchArcEdge, HatchEllipseEdge, HatchSplineEdge>;

struct HatchPath {
  std::uint32_t flags = 0;  ///< bit 1 polyline path, bit 2 derived (asks for pixel_size)
  std::vector<HatchEdgeData> edges;
  std::vector<Xy> vertices;
  std::vector<double> bulges;
  bool closed = false;
  std::vector<Handle> boundary_handles;
};

struct PatternLine {
  double angle = 0.0;
  Xy base{};
  Xy offset{};
  std::vector<double> dashes;
};

struct Hatch {
  std::optional<bool> gradient;  ///< R2004+
  std::string gradient_name;
  double elevation = 0.0;
  Xyz extrusion{0.0, 0.0, 1.0};
  std::string pattern_name;
  bool solid_fill = false;
  bool associative = false;
  std::vector<HatchPath> paths;
  std::int16_t style = 0;
  std::int16_t pattern_type = 0;
  double pattern_angle = 0.0;
  double pattern_scale = 0.0;
  bool pattern_double = false;
  std::vector<PatternLine> pattern_lines;
  std::optional<double> pixel_size;
  std::vector<Xy> seed_points;
};

// --- viewport -------------------------------------------------------------------

struct Viewport {
  Xyz center{};
  double width = 0.0;
  double height = 0.0;
  Xyz view_target{};
  Xyz view_direction{};
  double twist_angle = 0.0;
  double view_height = 0.0;
  double lens_length = 0.0;
  double front_clip_z = 0.0;
  double back_clip_z = 0.0;
  double snap_angle = 0.0;
  Xy view_center{};
  std::uint32_t status_flags = 0;
  std::string style_sheet;
  std::vector<Handle> frozen_layers;
};

}  // namespace entities

// --- dimensions, leaders, tolerances ------------------------------------------

struct Dimension {
  std::uint16_t dim_type = 0;  ///< the fixed type code 20..26
  std::optional<std::uint8_t> class_version;  ///< R2010+
  Xyz extrusion{0.0, 0.0, 1.0};
  Xy text_midpoint{};
  double elevation = 0.0;
  std::uint8_t flags = 0;
  std::string user_text;
  double text_rotation = 0.0;
  double horizontal_direction = 0.0;
  Xyz insertion_scale{1.0, 1.0, 1.0};
  double insertion_rotation = 0.0;
  std::optional<std::uint16_t> attachment;          ///< R2000+
  std::optional<std::uint16_t> line_spacing_style;  ///< R2000+
  std::optional<double> line_spacing_factor;        ///< R2000+
  std::optional<double> actual_measurement;         ///< R2000+
  std::optional<std::pair<bool, bool>> flip_arrows; ///< R2007+
  Xy insertion_point{};
  Xyz definition_point{};
  std::optional<Xyz> point_13;
  std::optional<Xyz> point_14;
  std::optional<Xyz> point_15;
  std::optional<Xy> point_16;
  std::optional<double> ext_line_rotation;  ///< linear and aligned
  std::optional<double> dim_rotation;       ///< linear
  std::optional<double> leader_length;      ///< radius and diameter
  std::optional<std::uint8_t> ordinate_flags;
  OptHandle dimstyle;
  OptHandle block;
};

struct Leader {
  std::uint16_t annotation_type = 0;
  std::uint16_t path_type = 0;
  std::vector<Xyz> points;
  Xyz origin{};
  Xyz extrusion{0.0, 0.0, 1.0};
  Xyz x_direction{1.0, 0.0, 0.0};
  Xyz block_offset{};
  std::optional<Xyz> endpoint_projection;  ///< R14+
  std::optional<double> box_height;        ///< R13-R2007
  std::optional<double> box_width;         ///< R13-R2007
  bool hookline_on_x_dir = false;
  bool arrowhead_on = false;
  OptHandle annotation;
  OptHandle dimstyle;
};

struct Tolerance {
  Xyz insertion_point{};
  Xyz x_direction{1.0, 0.0, 0.0};
  Xyz extrusion{0.0, 0.0, 1.0};
  std::string text;
  OptHandle dimstyle;
};

// --- other entities -----------------------------------------------------------

struct Acis {
  bool empty = false;
  std::uint16_t version = 0;
  std::optional<std::uint64_t> sat_bytes;
};

/// IMAGE and WIPEOUT.
struct Image {
  std::int32_t class_version = 0;
  Xyz insertion_point{};
  Xyz u_vector{};
  Xyz v_vector{};
  Xy size{};
  std::uint16_t display_flags = 0;
  bool clipping = false;
  std::uint8_t brightness = 0;
  std::uint8_t contrast = 0;
  std::uint8_t fade = 0;
  std::optional<bool> clip_mode;  ///< R2010+
  std::uint16_t clip_type = 0;
  std::vector<Xy> clip_vertices;
  OptHandle imagedef;
  OptHandle imagedef_reactor;
};

struct ImageDef {
  std::int32_t class_version = 0;
  Xy size{};
  std::string file_path;
  bool loaded = false;
  std::uint8_t resolution_units = 0;
  Xy pixel_size{};
};

struct MLine {
  double scale = 0.0;
  std::uint8_t justification = 0;
  Xyz base_point{};
  Xyz extrusion{0.0, 0.0, 1.0};
  std::uint16_t open_closed = 0;
  std::uint8_t lines_in_style = 0;
  std::vector<Xyz> vertices;
  OptHandle style;
};

struct Shape {
  Xyz insertion_point{};
  double scale = 0.0;
  double rotation = 0.0;
  double width_factor = 0.0;
  double oblique = 0.0;
  double thickness = 0.0;
  std::uint16_t shape_number = 0;
  Xyz extrusion{0.0, 0.0, 1.0};
  OptHandle style;
};

/// RAY and XLINE.
struct Ray {
  Xyz point{};
  Xyz direction{};
};

struct Ole2Frame {
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> mode;  ///< R2000+
  std::uint32_t data_size = 0;
};

}  // namespace velmox_dwg::native
