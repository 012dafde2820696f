// Document properties (header variables, code page, sections, classes) and
// the drawing units of a DWG file.
#include <array>
#include <string_view>

#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping {

using model::LengthUnit;
using model::Value;

namespace {

// Names of the DWG code page numbers 1..44.
constexpr std::array<std::string_view, 45> kCodePages = {
    "",          "ASCII",     "ISO8859-1", "ISO8859-2", "ISO8859-3", "ISO8859-4", "ISO8859-5", "ISO8859-6",
    "ISO8859-7", "ISO8859-8", "ISO8859-9", "DOS437",    "DOS850",    "DOS852",    "DOS855",    "DOS857",
    "DOS860",    "DOS861",    "DOS863",    "DOS864",    "DOS865",    "DOS869",    "DOS932",    "MACINTOSH",
    "BIG5",      "KSC5601",   "JOHAB",     "DOS866",    "ANSI_1250", "ANSI_1251", "ANSI_1252", "GB2312",
    "ANSI_1253", "ANSI_1254", "ANSI_1255", "ANSI_1256", "ANSI_1257", "ANSI_874",  "ANSI_932",  "ANSI_936",
    "ANSI_949",  "ANSI_950",  "ANSI_1361", "ANSI_1200", "ANSI_1258",
};

// Metres per unit of the INSUNITS codes 1..21.
constexpr std::array<double, 22> kMetersPerUnit = {
    0.0,     0.0254, 0.3048, 1609.344, 0.001, 0.01, 1.0,  1000.0,         2.54e-8,
    2.54e-5, 0.9144, 1e-10,  1e-9,     1e-6,  0.1,  10.0, 100.0,          1e9,
    149597870700.0, 9460730472580800.0, 3.085677581491367e16, 0.3048006096012192,
};

}  // namespace

// Writes the header variables, maintenance version, code page, measurement, section names and
// classes of `file` into `props`, each under a key beginning with "dwg.".
void header_props(const native::DwgFile& file, model::PropertyMap& props) {
  for (const auto& [name, value] : file.header.values) props.set(model::PropertyKey::concat("dwg.header.", name), value);
  props.set(literal_key("dwg.maintenance_version"), Value::integer(file.maintenance_version));
  props.set(literal_key("dwg.codepage"), Value::integer(file.codepage));
  // Only codes 1..44 get a name, since index 0 of kCodePages is an empty placeholder: code 30
  // gives "ANSI_1252", while code 0 or 45 sets no name and never indexes past the 45-entry table.
  if (file.codepage >= 1 && file.codepage <= 44) props.set(literal_key("dwg.codepage_name"), Value::text(std::string(kCodePages[file.codepage])));
  if (file.measurement) props.set(literal_key("dwg.measurement"), Value::integer(*file.measurement));
  // The section list is set only when names exist, whereas dwg.classes below is always set, as an
  // empty list when the file has no classes.
  if (!file.section_names.empty()) {
    model::ValueList names;
    names.reserve(file.section_names.size());
    for (const auto& s : file.section_names) names.push_back(Value::text(s));
    props.set(literal_key("dwg.sections"), Value::list(std::move(names)));
  }
  model::ValueList classes;
  classes.reserve(file.classes.classes().size());
  // Each class becomes one text "number=DXF name" in file order, repeated numbers included: class
  // 500 with DXF name WIPEOUT gives "500=WIPEOUT".
  for (const auto& c : file.classes.classes()) classes.push_back(Value::text(std::to_string(c.number) + "=" + c.dxf_name));
  props.set(literal_key("dwg.classes"), Value::list(std::move(classes)));
}

// Derives the drawing unit from the first INSUNITS variable only; the result keeps the defaults of
// model::Units when that variable is absent, is neither integer nor boolean, or holds a code
// outside 1..21.
model::Units units_of(const native::HeaderVars& header) {
  std::int64_t code = 0;
  for (const auto& [name, value] : header.values) {
    if (name != "INSUNITS") continue;
    if (const auto i = value.if_int()) code = *i;
    // A boolean is taken as a code: true becomes 1 (0.0254 metres per unit), false becomes 0,
    // which leaves the defaults.
    if (const auto b = value.if_bool()) code = *b ? 1 : 0;
    break;  // the first one counts
  }
  model::Units units;
  // This range check also keeps the table index in bounds: code 6 gives 1.0 metre per unit, code 4
  // gives 0.001, and code 0 or 22 changes nothing.
  if (code >= 1 && code <= 21) {
    units.unit = static_cast<LengthUnit>(code);
    units.meters_per_unit = kMetersPerUnit[static_cast<std::size_t>(code)];
  }
  return units;
}

}  // namespace velmox_dwg::mapping
