// Object type codes.
#include "dwg/object_types.h"

#include <array>

namespace velmox_dwg::reader {

using object::DecodeContext;
using object::DecodeResult;
using object::Streams;

namespace {

// ENDBLK and SEQEND carry no payload fields, so their decoders read nothing and return an empty
// record.
DecodeResult endblk(Streams&, const DecodeContext&) { return native::EndBlk{}; }
DecodeResult seqend(Streams&, const DecodeContext&) { return native::SeqEnd{}; }

namespace t = object::tables;
namespace en = object::entities;
namespace cu = object::curves;
namespace an = object::annotation;
namespace mi = object::misc;

// clang-format off
constexpr FixedType kFixed[] = {
    {1, "TEXT", true, en::text},                {2, "ATTRIB", true, en::attrib},
    {3, "ATTDEF", true, en::attdef},            {4, "BLOCK", true, en::block},
    {5, "ENDBLK", true, endblk},                {6, "SEQEND", true, seqend},
    {7, "INSERT", true, en::insert},            {8, "MINSERT", true, en::minsert},
    {10, "VERTEX_2D", true, cu::vertex_2d},     {11, "VERTEX_3D", true, cu::vertex_3d},
    {12, "VERTEX_MESH", true, cu::vertex_3d},   {13, "VERTEX_PFACE", true, cu::vertex_3d},
    {14, "VERTEX_PFACE_FACE", true, cu::pface_face},
    {15, "POLYLINE_2D", true, cu::polyline_2d}, {16, "POLYLINE_3D", true, cu::polyline_3d},
    {17, "ARC", true, en::arc},                 {18, "CIRCLE", true, en::circle},
    {19, "LINE", true, en::line},
    {20, "DIMENSION_ORDINATE", true, an::dim_ordinate},    {21, "DIMENSION_LINEAR", true, an::dim_linear},
    {22, "DIMENSION_ALIGNED", true, an::dim_aligned},      {23, "DIMENSION_ANG_3PT", true, an::dim_angular_3pt},
    {24, "DIMENSION_ANG_2LN", true, an::dim_angular_2line}, {25, "DIMENSION_RADIUS", true, an::dim_radius},
    {26, "DIMENSION_DIAMETER", true, an::dim_diameter},
    {27, "POINT", true, en::point},             {28, "3DFACE", true, cu::face_3d},
    {29, "POLYLINE_PFACE", true, cu::polyline_pface}, {30, "POLYLINE_MESH", true, cu::polyline_mesh},
    {31, "SOLID", true, cu::solid},             {32, "TRACE", true, cu::trace},
    {33, "SHAPE", true, mi::shape},             {34, "VIEWPORT", true, mi::viewport},
    {35, "ELLIPSE", true, cu::ellipse},         {36, "SPLINE", true, cu::spline},
    {37, "REGION", true, mi::acis},             {38, "3DSOLID", true, mi::acis},
    {39, "BODY", true, mi::acis},               {40, "RAY", true, mi::ray_line},
    {41, "XLINE", true, mi::ray_line},          {42, "DICTIONARY", false, t::dictionary},
    {43, "OLEFRAME", true, nullptr},            {44, "MTEXT", true, an::mtext},
    {45, "LEADER", true, an::leader},           {46, "TOLERANCE", true, an::tolerance},
    {47, "MLINE", true, mi::mline},             {48, "BLOCK_CONTROL", false, t::block_control},
    {49, "BLOCK_HEADER", false, t::block_header}, {50, "LAYER_CONTROL", false, t::control},
    {51, "LAYER", false, t::layer},             {52, "STYLE_CONTROL", false, t::control},
    {53, "STYLE", false, t::style},             {56, "LTYPE_CONTROL", false, t::block_control},
    {57, "LTYPE", false, t::ltype},             {60, "VIEW_CONTROL", false, t::control},
    {61, "VIEW", false, t::table_entry_only},   {62, "UCS_CONTROL", false, t::control},
    {63, "UCS", false, t::table_entry_only},    {64, "VPORT_CONTROL", false, t::control},
    {65, "VPORT", false, t::table_entry_only},  {66, "APPID_CONTROL", false, t::control},
    {67, "APPID", false, t::appid},             {68, "DIMSTYLE_CONTROL", false, t::dimstyle_control},
    {69, "DIMSTYLE", false, t::table_entry_only}, {70, "VP_ENT_HDR_CONTROL", false, t::control},
    {71, "VP_ENT_HDR", false, t::table_entry_only},
    {72, "GROUP", false, nullptr},              {73, "MLINESTYLE", false, nullptr},
    {74, "OLE2FRAME", true, mi::ole2frame},     {75, "DUMMY", false, nullptr},
    {76, "LONG_TRANSACTION", false, nullptr},   {77, "LWPOLYLINE", true, en::lwpolyline},
    {78, "HATCH", true, object::hatch::hatch},  {79, "XRECORD", false, nullptr},
    {80, "ACDBPLACEHOLDER", false, nullptr},    {81, "VBA_PROJECT", false, nullptr},
    {82, "LAYOUT", false, t::layout},
    {498, "ACAD_PROXY_ENTITY", true, nullptr},  {499, "ACAD_PROXY_OBJECT", false, nullptr},
};

// One row for each class DXF name that has a decoder. A class whose name is not listed gets no
// decoder.
struct ClassDecoder {
  std::string_view dxf_name;  // compared exactly, case-sensitive
  object::Decoder decoder;
};
// Both dictionary spellings map to the same decoder. HATCH, LAYOUT and LWPOLYLINE also have fixed
// codes, so a class of that name decodes exactly as the fixed code does.
constexpr ClassDecoder kClassDecoders[] = {
    {"HATCH", object::hatch::hatch},   {"IMAGE", mi::image},       {"WIPEOUT", mi::image},
    {"LAYOUT", t::layout},             {"DBCOLOR", t::db_color},   {"IMAGEDEF", mi::imagedef},
    {"LWPOLYLINE", en::lwpolyline},    {"DICTIONARYWDFLT", t::dictionary_with_default},
    {"ACDBDICTIONARYWDFLT", t::dictionary_with_default},
};
// clang-format on

}  // namespace

// The table is built once, on first call, as 500 pointers indexed by code. Codes absent from
// `kFixed` stay null. For example, 19 gives the LINE row, 54 gives null (a gap in the codes), and
// 500 or more gives null without indexing.
const FixedType* fixed_type(std::uint16_t code) {
  static const auto table = [] {
    std::array<const FixedType*, 500> t{};
    for (const auto& row : kFixed) t[row.code] = &row;
    return t;
  }();
  return code < table.size() ? table[code] : nullptr;
}

// Fixed codes are tried first, so a class numbered like a fixed code is shadowed. A class is an
// entity when its `item_class_id` equals 0x1F2.
TypeInfo type_info(std::uint16_t type_code, const native::ClassTable& classes) {
  if (const FixedType* f = fixed_type(type_code)) return {std::string(f->name), f->entity, f->decoder};
  if (const native::DwgClass* c = classes.get(type_code)) {
    TypeInfo info{c->dxf_name, c->item_class_id == 0x1F2, nullptr};
    // The loop scans every row without stopping. The names in `kClassDecoders` are distinct, so at
    // most one row matches.
    for (const auto& row : kClassDecoders) {
      if (row.dxf_name == c->dxf_name) info.decoder = row.decoder;
    }
    return info;
  }
  // A code that is neither fixed nor a known class, such as 600, becomes "TYPE_600": not an
  // entity, and with no decoder.
  return {"TYPE_" + std::to_string(type_code), false, nullptr};
}

// For fixed codes, `decoder` is ignored and the per-code table decides. That table holds entities
// with a decoder other than BLOCK, ENDBLK and SEQEND. For example, LINE (19) is true, BLOCK (4) is
// false, OLEFRAME (43) is false because it has no decoder, and LAYER (51) is false because it is
// not an entity. For class codes, only the hatch, image (so also WIPEOUT) and LWPOLYLINE decoders
// are deferrable; IMAGEDEF is not.
bool deferrable(std::uint16_t type_code, object::Decoder decoder) {
  static const auto by_code = [] {
    std::array<bool, 500> t{};
    for (const auto& row : kFixed) {
      t[row.code] = row.entity && row.decoder != nullptr && row.decoder != en::block && row.decoder != endblk &&
                    row.decoder != seqend;
    }
    return t;
  }();
  if (fixed_type(type_code) != nullptr) return by_code[type_code];
  return decoder == object::hatch::hatch || decoder == mi::image || decoder == en::lwpolyline;
}

}  // namespace velmox_dwg::reader

// Unknown codes give an empty view. Names point at string literals in `kFixed`, so they stay valid
// for the program's life.
std::string_view velmox_dwg::native::fixed_type_name(std::uint16_t type_code) noexcept {
  const velmox_dwg::reader::FixedType* f = velmox_dwg::reader::fixed_type(type_code);
  return f != nullptr ? f->name : std::string_view();
}
