// Readers of the geometric leaf records of the document form and of the
// closed name lists (alignments, attachment, dimension type, group kind,
// source format, length unit, model kind).
//
//   {"x":1,"y":2,"z":3}  or  [1,2,3]                        Point3, Vec3
//   {"position":[1,2,0],"bulge":0.5,"start_width":0,"end_width":0}
//   or [[1,2,0],0.5,0,0]                                    Vertex
//   "center"  or  {"center":null}                           HAlign and the other names
//
// Each reader serves the three sources of core/json/record.h: JSON text,
// buffered content and the value tree:
//   auto p = json::read_as<model::Point3>(json::TextSource{&reader});
// Lists of points go through the generic list reader
// (`read_as<std::vector<model::Point3>>`), lists of vertices through the
// reader of model::VertexList below.
#pragma once

#include <span>
#include <string_view>

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "struct Point3": x, y, z (f64), all required.
template <>
struct JsonRead<model::Point3> {
  static JsonResult<model::Point3> read(TextSource src);
  static JsonResult<model::Point3> read(BufferedSource src);
  static JsonResult<model::Point3> read(TreeSource src);
};

/// "struct Vec3": x, y, z (f64), all required.
template <>
struct JsonRead<model::Vec3> {
  static JsonResult<model::Vec3> read(TextSource src);
  static JsonResult<model::Vec3> read(BufferedSource src);
  static JsonResult<model::Vec3> read(TreeSource src);
};

/// "struct Vertex": position (Point3), bulge, start_width, end_width (f64).
template <>
struct JsonRead<model::Vertex> {
  static JsonResult<model::Vertex> read(TextSource src);
  static JsonResult<model::Vertex> read(BufferedSource src);
  static JsonResult<model::Vertex> read(TreeSource src);
};

/// An array of "struct Vertex" into the compact list.
template <>
struct JsonRead<model::VertexList> {
  template <JsonSource Src>
  static JsonResult<model::VertexList> read(Src src) {
    model::VertexList out;
    out.reserve(cautious_reserve<model::Point3>(held_length(src)));
    auto st = read_sequence(src, [&out](Src el) -> JsonStatus {
      auto v = JsonRead<model::Vertex>::read(el);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(*v);
      return {};
    });
    if (!st) return std::unexpected(std::move(st).error());
    return out;
  }
};

/// The names of each closed list, in declared order (the enumerators' order).
namespace names {
inline constexpr std::string_view kFormat[] = {"unknown", "dwg", "dxf", "dgn_v7", "dgn_v8", "city_gml"};
inline constexpr std::string_view kLengthUnit[] = {
    "unitless",  "inch",       "foot",       "mile",      "millimeter",        "centimeter", "meter",
    "kilometer", "microinch",  "mil",        "yard",      "angstrom",          "nanometer",  "micrometer",
    "decimeter", "decameter",  "hectometer", "gigameter", "astronomical_unit", "light_year", "parsec",
    "us_survey_foot", "custom"};
inline constexpr std::string_view kModelKind[] = {"model", "layout", "sheet"};
inline constexpr std::string_view kHAlign[] = {"left", "center", "right", "aligned", "middle", "fit"};
inline constexpr std::string_view kVAlign[] = {"baseline", "bottom", "middle", "top"};
inline constexpr std::string_view kAttachment[] = {"top_left",    "top_center",    "top_right",
                                                   "middle_left", "middle_center", "middle_right",
                                                   "bottom_left", "bottom_center", "bottom_right"};
inline constexpr std::string_view kDimensionType[] = {"linear", "aligned", "angular", "angular3_point", "diameter",
                                                      "radius", "ordinate", "arc_length", "other"};
inline constexpr std::string_view kGroupKind[] = {"complex_chain", "complex_shape", "text_node", "cell", "other"};
}  // namespace names

namespace detail {
/// A closed name list read as a unit enumeration (core/json/record.h, read_name).
template <class E, std::span<const std::string_view> (*Names)(),
          UnitValueError Where = UnitValueError::AtValue>
struct NameRead {
  template <JsonSource Src>
  static JsonResult<E> read(Src src) {
    auto i = read_name(src, Names(), Where);
    if (!i) return std::unexpected(std::move(i).error());
    return static_cast<E>(*i);
  }
};
inline std::span<const std::string_view> format_names() { return names::kFormat; }
inline std::span<const std::string_view> length_unit_names() { return names::kLengthUnit; }
inline std::span<const std::string_view> model_kind_names() { return names::kModelKind; }
inline std::span<const std::string_view> halign_names() { return names::kHAlign; }
inline std::span<const std::string_view> valign_names() { return names::kVAlign; }
inline std::span<const std::string_view> attachment_names() { return names::kAttachment; }
inline std::span<const std::string_view> dimension_type_names() { return names::kDimensionType; }
inline std::span<const std::string_view> group_kind_names() { return names::kGroupKind; }
}  // namespace detail

template <>
struct JsonRead<model::Format>
    : detail::NameRead<model::Format, detail::format_names, UnitValueError::AfterObject> {};
template <>
struct JsonRead<model::LengthUnit>
    : detail::NameRead<model::LengthUnit, detail::length_unit_names, UnitValueError::AfterObject> {};
template <>
struct JsonRead<model::ModelKind>
    : detail::NameRead<model::ModelKind, detail::model_kind_names, UnitValueError::AfterObject> {};
template <>
struct JsonRead<model::HAlign> : detail::NameRead<model::HAlign, detail::halign_names> {};
template <>
struct JsonRead<model::VAlign> : detail::NameRead<model::VAlign, detail::valign_names> {};
template <>
struct JsonRead<model::Attachment> : detail::NameRead<model::Attachment, detail::attachment_names> {};
template <>
struct JsonRead<model::DimensionType> : detail::NameRead<model::DimensionType, detail::dimension_type_names> {};
template <>
struct JsonRead<model::GroupKind> : detail::NameRead<model::GroupKind, detail::group_kind_names> {};

}  // namespace velmox_core::json
