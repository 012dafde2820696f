// HEADER and CLASSES: produced last (the next-handle value must be final)
// and placed first in the file.
#include <cmath>

#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// $INSUNITS: the unit codes 0 to 21 as they are; custom units matched to the
// US survey inch, yard and mile; anything else unitless.
std::int64_t insunits(const model::Units& u) {
  // The enum's numeric value is written unchanged for every unit but Custom, so the enum order has
  // to follow the $INSUNITS codes.
  const auto index = static_cast<std::int64_t>(u.unit);
  if (u.unit != model::LengthUnit::Custom) return index;
  // A Custom unit without meters_per_unit has nothing to compare, so it is written as 0.
  if (!u.meters_per_unit) return 0;
  const double m = *u.meters_per_unit;
  if (std::fabs(m - 0.0254000508001016) < 1e-9) return 22;
  if (std::fabs(m - 0.9144018288036576) < 1e-9) return 23;
  // This value is far larger than the other two, so its absolute tolerance is looser, 1e-6 against
  // 1e-9.
  if (std::fabs(m - 1609.3472186944373) < 1e-6) return 24;
  return 0;
}

// Every header variable is a group-9 line with its name, followed by the value groups the caller
// writes.
void variable(out::Out& out, std::string_view name) { out.word(9, name); }

// One CLASS entry: proxy_flags goes to group 90 and entity_flag to group 281; in the tables below
// only IMAGE has entity_flag 1.
struct ClassRecord {
  std::string_view dxf_name;
  std::string_view class_name;
  std::int64_t proxy_flags;
  std::int64_t entity_flag;
};

constexpr ClassRecord kBaseClasses[] = {
    {"ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault", 0, 0},
    {"ACDBPLACEHOLDER", "AcDbPlaceHolder", 0, 0},
    {"LAYOUT", "AcDbLayout", 0, 0},
};
// Written only when image_uses is non-empty, the same test write_objects applies before it emits
// IMAGEDEF and IMAGEDEF_REACTOR objects.
constexpr ClassRecord kImageClasses[] = {
    {"IMAGE", "AcDbRasterImage", 127, 1},
    {"IMAGEDEF", "AcDbRasterImageDef", 0, 0},
    {"IMAGEDEF_REACTOR", "AcDbRasterImageDefReactor", 1, 0},
};

}  // namespace

void Writer::write_header(out::Out& out) {
  out.word(0, "SECTION");
  out.word(2, "HEADER");
  variable(out, "$ACADVER");
  out.word(1, acad_version(version));
  // R12 output omits $DWGCODEPAGE and the whole block from $INSUNITS to $HANDSEED below.
  if (!r12) {
    variable(out, "$DWGCODEPAGE");
    out.word(3, "ANSI_1252");
  }
  variable(out, "$INSBASE");
  out.point(10, {0.0, 0.0, 0.0});
  // With no extents, EXTMIN gets 1e20 and EXTMAX -1e20 on each axis, a box whose minimum lies
  // above its maximum.
  const auto box = extents();
  variable(out, "$EXTMIN");
  out.point(10, box ? box->first : Point3{1e20, 1e20, 1e20});
  variable(out, "$EXTMAX");
  out.point(10, box ? box->second : Point3{-1e20, -1e20, -1e20});
  // The limits are 2D, written as separate 10 and 20 groups rather than a point, from (0,0) to
  // (420,297).
  variable(out, "$LIMMIN");
  out.real(10, 0.0);
  out.real(20, 0.0);
  variable(out, "$LIMMAX");
  out.real(10, 420.0);
  out.real(20, 297.0);
  variable(out, "$LTSCALE");
  out.real(40, 1.0);
  variable(out, "$TEXTSTYLE");
  out.word(7, "Standard");
  variable(out, "$CLAYER");
  out.word(8, "0");
  variable(out, "$CELTYPE");
  out.word(6, "ByLayer");
  variable(out, "$CECOLOR");
  out.integer(62, 256);
  variable(out, "$LUNITS");
  out.integer(70, 2);
  variable(out, "$LUPREC");
  out.integer(70, 4);
  if (!r12) {
    variable(out, "$INSUNITS");
    out.integer(70, insunits(doc.units));
    variable(out, "$TILEMODE");
    out.integer(70, 1);
    variable(out, "$DIMSTYLE");
    out.word(2, "Standard");
    // $HANDSEED is next_handle as it stands now, so this must run after every take_handle call,
    // including those in write_objects.
    variable(out, "$HANDSEED");
    out.handle(5, next_handle);
  }
  out.word(0, "ENDSEC");
}

void Writer::write_classes(out::Out& out) {
  out.word(0, "SECTION");
  out.word(2, "CLASSES");
  // Every record writes the same group 3 text and a 280 of 0; only the names and the 90 and 281
  // values differ, and group 91 is added only for r2004.
  auto record = [&](const ClassRecord& c) {
    out.word(0, "CLASS");
    out.word(1, c.dxf_name);
    out.word(2, c.class_name);
    out.word(3, "ObjectDBX Classes");
    out.integer(90, c.proxy_flags);
    if (r2004) out.integer(91, 0);
    out.integer(280, 0);
    out.integer(281, c.entity_flag);
  };
  for (const auto& c : kBaseClasses) record(c);
  // The base classes are always listed; the image classes follow only when some IMAGE entity was
  // written.
  if (!image_uses.empty()) {
    for (const auto& c : kImageClasses) record(c);
  }
  out.word(0, "ENDSEC");
}

}  // namespace velmox_dxf::writer
