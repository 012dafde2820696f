// HEADER: every variable becomes a "dxf.$NAME" property; $INSUNITS also
// sets the drawing units.
#include <array>

#include "dxf/reader/common.h"
#include "dxf/reader/state.h"
#include "core/ascii.h"

namespace velmox_dxf::reader {
namespace {

using model::LengthUnit;

// $INSUNITS codes 1 to 24: the unit and its metres per unit. 22 to 24 (US
// survey inch, yard, mile) have no unit of their own.
constexpr std::array<LengthUnit, 24> kUnits{
    LengthUnit::Inch,        LengthUnit::Foot,       LengthUnit::Mile,       LengthUnit::Millimeter,
    LengthUnit::Centimeter,  LengthUnit::Meter,      LengthUnit::Kilometer,  LengthUnit::Microinch,
    LengthUnit::Mil,         LengthUnit::Yard,       LengthUnit::Angstrom,   LengthUnit::Nanometer,
    LengthUnit::Micrometer,  LengthUnit::Decimeter,  LengthUnit::Decameter,  LengthUnit::Hectometer,
    LengthUnit::Gigameter,   LengthUnit::AstronomicalUnit, LengthUnit::LightYear, LengthUnit::Parsec,
    LengthUnit::UsSurveyFoot, LengthUnit::Custom,    LengthUnit::Custom,     LengthUnit::Custom,
};
constexpr std::array<double, 24> kMetersPerUnit{
    0.0254, 0.3048, 1609.344, 0.001, 0.01, 1.0, 1000.0, 2.54e-8,
    2.54e-5, 0.9144, 1e-10, 1e-9, 1e-6, 0.1, 10.0, 100.0,
    1e9, 149597870700.0, 9460730472580800.0, 3.0856775814914e16,
    0.3048006096012192, 0.0254000508001016, 0.9144018288036576, 1609.3472186944373,
};

model::Units units_of(std::int64_t code) {
  if (code < 1 || code > 24) return {};
  const auto i = static_cast<std::size_t>(code - 1);
  return {kUnits[i], kMetersPerUnit[i]};
}
}  // namespace

void State::header(std::span<const native::Pair> section_pairs) {
  // Variables: a code-9 name, then its value groups up to the next name.
  std::size_t i = 0;
  while (i < section_pairs.size() && section_pairs[i].code != 9) ++i;
  while (i < section_pairs.size()) {
    const native::Pair& name_pair = section_pairs[i];
    std::string name = name_pair.value.text() != nullptr ? *name_pair.value.text() : std::string();
    const std::size_t first = ++i;
    while (i < section_pairs.size() && section_pairs[i].code != 9) ++i;
    const std::span<const native::Pair> values = section_pairs.subspan(first, i - first);
    if (name.empty() || values.empty()) continue;

    if (velmox_core::ascii::equals_nocase(name, "$INSUNITS")) {
      if (const auto code = values.front().value.as_i64()) units = units_of(*code);
    }
    if (values.size() == 1) {
      props.set(model::PropertyKey::concat("dxf.", name), common::to_value(values.front().value));
    } else {
      model::ValueList list;
      list.reserve(values.size());
      for (const native::Pair& p : values) list.push_back(common::to_value(p.value));
      props.set(model::PropertyKey::concat("dxf.", name), model::Value::list(std::move(list)));
    }
  }
}

}  // namespace velmox_dxf::reader
