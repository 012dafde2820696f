// The per-type object decoders. The object loop calls one of them after the
// object's framing, extended data and common data; each reads the type's own
// fields from the object's streams and returns one `ObjectData` alternative,
// or an `Error` (never a partial record). Warnings go to `Streams::warnings`.
//
// One signature for all of them:
//   Result<ObjectData> decoder(Streams& s, const DecodeContext& ctx);
// `s` is positioned right after the common data (data stream) and after the
// common handles (handle stream); `s.version` is the version index.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "dwg/native.h"
#include "dwg/object/framing.h"

namespace velmox_dwg::object {

/// What the object loop knows of the object before its decoder runs.
struct DecodeContext {
  std::uint16_t type_code = 0;               ///< tells VERTEX_3D from VERTEX_MESH, RAY from XLINE, ...
  const native::CommonData* common = nullptr;  ///< common data already read (never null in the loop)
};

using DecodeResult = velmox_core::Result<native::ObjectData>;
using Decoder = DecodeResult (*)(Streams&, const DecodeContext&);

// Tables and dictionaries (dwg/object/tables.cpp).
namespace tables {
DecodeResult block_control(Streams&, const DecodeContext&);     // 48, 56
DecodeResult dimstyle_control(Streams&, const DecodeContext&);  // 68
DecodeResult control(Streams&, const DecodeContext&);           // 50, 52, 60, 62, 64, 66, 70
DecodeResult block_header(Streams&, const DecodeContext&);      // 49
DecodeResult layer(Streams&, const DecodeContext&);             // 51
DecodeResult ltype(Streams&, const DecodeContext&);             // 57
DecodeResult style(Streams&, const DecodeContext&);             // 53
DecodeResult table_entry_only(Streams&, const DecodeContext&);  // 61, 63, 65, 69, 71
DecodeResult appid(Streams&, const DecodeContext&);             // 67
DecodeResult dictionary(Streams&, const DecodeContext&);        // 42
DecodeResult dictionary_with_default(Streams&, const DecodeContext&);  // "DICTIONARYWDFLT", "ACDBDICTIONARYWDFLT"
DecodeResult layout(Streams&, const DecodeContext&);            // 82, "LAYOUT"
DecodeResult db_color(Streams&, const DecodeContext&);          // "DBCOLOR"
}  // namespace tables

// Basic entities (dwg/object/basic_entities.cpp).
namespace entities {
DecodeResult text(Streams&, const DecodeContext&);        // 1
DecodeResult attrib(Streams&, const DecodeContext&);      // 2
DecodeResult attdef(Streams&, const DecodeContext&);      // 3
DecodeResult block(Streams&, const DecodeContext&);       // 4
DecodeResult insert(Streams&, const DecodeContext&);      // 7
DecodeResult minsert(Streams&, const DecodeContext&);     // 8
DecodeResult arc(Streams&, const DecodeContext&);         // 17
DecodeResult circle(Streams&, const DecodeContext&);      // 18
DecodeResult line(Streams&, const DecodeContext&);        // 19
DecodeResult point(Streams&, const DecodeContext&);       // 27
DecodeResult lwpolyline(Streams&, const DecodeContext&);  // 77, "LWPOLYLINE"
}  // namespace entities

// Polylines, vertices, faces, splines, ellipses (dwg/object/curves.cpp).
namespace curves {
DecodeResult vertex_2d(Streams&, const DecodeContext&);       // 10
DecodeResult vertex_3d(Streams&, const DecodeContext&);       // 11, 12, 13
DecodeResult pface_face(Streams&, const DecodeContext&);      // 14
DecodeResult polyline_2d(Streams&, const DecodeContext&);     // 15
DecodeResult polyline_3d(Streams&, const DecodeContext&);     // 16
DecodeResult face_3d(Streams&, const DecodeContext&);         // 28
DecodeResult polyline_pface(Streams&, const DecodeContext&);  // 29
DecodeResult polyline_mesh(Streams&, const DecodeContext&);   // 30
DecodeResult solid(Streams&, const DecodeContext&);           // 31
DecodeResult trace(Streams&, const DecodeContext&);           // 32
DecodeResult ellipse(Streams&, const DecodeContext&);         // 35
DecodeResult spline(Streams&, const DecodeContext&);          // 36
}  // namespace curves

// Hatch (dwg/object/hatch.cpp).
namespace hatch {
DecodeResult hatch(Streams&, const DecodeContext&);  // 78, "HATCH"
}  // namespace hatch

// Dimensions, multi-line text, leaders, tolerances (dwg/object/dimensions.cpp).
namespace annotation {
DecodeResult dim_ordinate(Streams&, const DecodeContext&);       // 20
DecodeResult dim_linear(Streams&, const DecodeContext&);         // 21
DecodeResult dim_aligned(Streams&, const DecodeContext&);        // 22
DecodeResult dim_angular_3pt(Streams&, const DecodeContext&);    // 23
DecodeResult dim_angular_2line(Streams&, const DecodeContext&);  // 24
DecodeResult dim_radius(Streams&, const DecodeContext&);         // 25
DecodeResult dim_diameter(Streams&, const DecodeContext&);       // 26
DecodeResult mtext(Streams&, const DecodeContext&);              // 44
DecodeResult leader(Streams&, const DecodeContext&);             // 45
DecodeResult tolerance(Streams&, const DecodeContext&);          // 46
}  // namespace annotation

// Other entities (dwg/object/other_entities.cpp).
namespace misc {
DecodeResult shape(Streams&, const DecodeContext&);       // 33
DecodeResult viewport(Streams&, const DecodeContext&);    // 34
DecodeResult acis(Streams&, const DecodeContext&);        // 37, 38, 39
DecodeResult ray_line(Streams&, const DecodeContext&);    // 40, 41
DecodeResult mline(Streams&, const DecodeContext&);       // 47
DecodeResult ole2frame(Streams&, const DecodeContext&);   // 74
DecodeResult image(Streams&, const DecodeContext&);       // "IMAGE", "WIPEOUT"
DecodeResult imagedef(Streams&, const DecodeContext&);    // "IMAGEDEF"
}  // namespace misc

}  // namespace velmox_dwg::object
