// Stand-ins for the object decoders not built yet: each reports that its
// type is not decoded, so the object is kept undecoded. Remove a family's
// block here when its file defines the decoders.
#include "dwg/object/decoders.h"

namespace velmox_dwg::object {

namespace {
// Builds the unsupported error from the given name, so `pending("spline")` yields "spline objects
// are not decoded yet".
DecodeResult pending(const char* name) {
  return std::unexpected(velmox_core::Error::unsupported(std::string(name) + " objects are not decoded yet"));
}
}  // namespace

// --- tables
namespace tables {
// Every decoder in this file ignores its streams and context and reads nothing, so the stream
// positions stay where the object loop left them.
DecodeResult block_control(Streams&, const DecodeContext&) { return pending("block_control"); }
DecodeResult dimstyle_control(Streams&, const DecodeContext&) { return pending("dimstyle_control"); }
DecodeResult control(Streams&, const DecodeContext&) { return pending("control"); }
DecodeResult block_header(Streams&, const DecodeContext&) { return pending("block_header"); }
DecodeResult layer(Streams&, const DecodeContext&) { return pending("layer"); }
DecodeResult ltype(Streams&, const DecodeContext&) { return pending("ltype"); }
DecodeResult style(Streams&, const DecodeContext&) { return pending("style"); }
DecodeResult table_entry_only(Streams&, const DecodeContext&) { return pending("table_entry_only"); }
DecodeResult appid(Streams&, const DecodeContext&) { return pending("appid"); }
DecodeResult dictionary(Streams&, const DecodeContext&) { return pending("dictionary"); }
// Both class names listed for this decoder in decoders.h reach the same error with one name.
DecodeResult dictionary_with_default(Streams&, const DecodeContext&) { return pending("dictionary_with_default"); }
DecodeResult layout(Streams&, const DecodeContext&) { return pending("layout"); }
DecodeResult db_color(Streams&, const DecodeContext&) { return pending("db_color"); }
}  // namespace tables

// --- entities
namespace entities {
// The entity decoders follow the same rule: none reads a field, and none produces a record.
DecodeResult text(Streams&, const DecodeContext&) { return pending("text"); }
DecodeResult attrib(Streams&, const DecodeContext&) { return pending("attrib"); }
DecodeResult attdef(Streams&, const DecodeContext&) { return pending("attdef"); }
DecodeResult block(Streams&, const DecodeContext&) { return pending("block"); }
DecodeResult insert(Streams&, const DecodeContext&) { return pending("insert"); }
DecodeResult minsert(Streams&, const DecodeContext&) { return pending("minsert"); }
DecodeResult arc(Streams&, const DecodeContext&) { return pending("arc"); }
DecodeResult circle(Streams&, const DecodeContext&) { return pending("circle"); }
DecodeResult line(Streams&, const DecodeContext&) { return pending("line"); }
DecodeResult point(Streams&, const DecodeContext&) { return pending("point"); }
// Type 77 and the LWPOLYLINE class name share this one entry.
DecodeResult lwpolyline(Streams&, const DecodeContext&) { return pending("lwpolyline"); }
}  // namespace entities

// --- curves
namespace curves {
// The twelve curve decoders end here in the unsupported error without touching `s`.
DecodeResult vertex_2d(Streams&, const DecodeContext&) { return pending("vertex_2d"); }
// Types 11, 12 and 13 all reach this one entry, so all three give the same error.
DecodeResult vertex_3d(Streams&, const DecodeContext&) { return pending("vertex_3d"); }
DecodeResult pface_face(Streams&, const DecodeContext&) { return pending("pface_face"); }
DecodeResult polyline_2d(Streams&, const DecodeContext&) { return pending("polyline_2d"); }
DecodeResult polyline_3d(Streams&, const DecodeContext&) { return pending("polyline_3d"); }
DecodeResult face_3d(Streams&, const DecodeContext&) { return pending("face_3d"); }
DecodeResult polyline_pface(Streams&, const DecodeContext&) { return pending("polyline_pface"); }
DecodeResult polyline_mesh(Streams&, const DecodeContext&) { return pending("polyline_mesh"); }
// SOLID and TRACE each return their own name in the message, even though no field is read.
DecodeResult solid(Streams&, const DecodeContext&) { return pending("solid"); }
DecodeResult trace(Streams&, const DecodeContext&) { return pending("trace"); }
DecodeResult ellipse(Streams&, const DecodeContext&) { return pending("ellipse"); }
DecodeResult spline(Streams&, const DecodeContext&) { return pending("spline"); }
}  // namespace curves

// --- hatch
namespace hatch {
// A hatch fails here before any boundary item is counted, so no item budget is taken.
DecodeResult hatch(Streams&, const DecodeContext&) { return pending("hatch"); }
}  // namespace hatch

// --- annotation
namespace annotation {
// Each of the seven dimension types has its own entry and its own name in the message.
DecodeResult dim_ordinate(Streams&, const DecodeContext&) { return pending("dim_ordinate"); }
DecodeResult dim_linear(Streams&, const DecodeContext&) { return pending("dim_linear"); }
DecodeResult dim_aligned(Streams&, const DecodeContext&) { return pending("dim_aligned"); }
DecodeResult dim_angular_3pt(Streams&, const DecodeContext&) { return pending("dim_angular_3pt"); }
DecodeResult dim_angular_2line(Streams&, const DecodeContext&) { return pending("dim_angular_2line"); }
DecodeResult dim_radius(Streams&, const DecodeContext&) { return pending("dim_radius"); }
DecodeResult dim_diameter(Streams&, const DecodeContext&) { return pending("dim_diameter"); }
// MTEXT returns the error here, so no multi-line text body is read.
DecodeResult mtext(Streams&, const DecodeContext&) { return pending("mtext"); }
DecodeResult leader(Streams&, const DecodeContext&) { return pending("leader"); }
DecodeResult tolerance(Streams&, const DecodeContext&) { return pending("tolerance"); }
}  // namespace annotation

// --- misc
namespace misc {
// The remaining entities give the same error, each with its own name.
DecodeResult shape(Streams&, const DecodeContext&) { return pending("shape"); }
DecodeResult viewport(Streams&, const DecodeContext&) { return pending("viewport"); }
DecodeResult acis(Streams&, const DecodeContext&) { return pending("acis"); }
DecodeResult ray_line(Streams&, const DecodeContext&) { return pending("ray_line"); }
DecodeResult mline(Streams&, const DecodeContext&) { return pending("mline"); }
DecodeResult ole2frame(Streams&, const DecodeContext&) { return pending("ole2frame"); }
// IMAGE and WIPEOUT share this entry and so share its message.
DecodeResult image(Streams&, const DecodeContext&) { return pending("image"); }
DecodeResult imagedef(Streams&, const DecodeContext&) { return pending("imagedef"); }
}  // namespace misc

}  // namespace velmox_dwg::object
