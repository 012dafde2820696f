// INSERT as `insert` with the ATTRIB records that follow it as attributes,
// and ATTDEF (an attribute definition inside a block) as `unknown` with its
// definition kept in "dxf.attdef." properties.
#include <algorithm>
#include <limits>

#include "dxf/reader/common.h"
#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

constexpr std::int64_t kInvisible = 1;  // ATTRIB group 70

// Returns 1 when the group is absent, otherwise the value clamped into [1, UINT32_MAX]: 0 or -5
// give 1, and 5000000000 gives 4294967295.
std::uint32_t count_of(const records::Group& body, std::int32_t code) {
  const auto v = body.i64(code);
  if (!v) return 1;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Builds the text from an embedded object that starts after the first 101 group and ends before
// the first 1001 group. All 3 groups are joined in file order and the first 1 group is added last.
// For example, 3 "ab", 1 "c", 3 "d" gives "abdc".
std::string embedded_or(std::span<const native::Pair> pairs, const records::Group& body) {
  // The embedded object runs from the first 101 group up to the extended data.
  std::size_t end = pairs.size();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].code == 1001) {
      end = i;
      break;
    }
  }
  // With no 101 before the extended data, start equals end and the scan below reads nothing.
  std::size_t start = end;
  for (std::size_t i = 0; i < end; ++i) {
    if (pairs[i].code == 101) {
      start = i + 1;
      break;
    }
  }
  std::string value;
  bool seen_1 = false;
  const std::string* first_1 = nullptr;
  for (std::size_t i = start; i < end; ++i) {
    const native::Pair& p = pairs[i];
    if (p.code == 3) {
      if (const std::string* s = p.value.text()) value += *s;
    } else if (p.code == 1 && !seen_1) {
      seen_1 = true;
      first_1 = p.value.text();
    }
  }
  if (first_1 != nullptr) value += *first_1;
  // An empty result, whether nothing was embedded or everything embedded was empty, falls back to
  // the body's 1 group, and then to an empty string.
  if (!value.empty()) return value;
  return body.string(1).value_or(std::string());
}

// Scales default to 1, and the rotation is converted from degrees to radians. Columns and rows are
// always at least 1.
velmox_core::Result<model::EntityKind> insert(const Input& in, model::PropertyMap&) {
  model::Insert ins;
  ins.block = in.body.string(2).value_or(std::string());
  ins.position = in.ocs.to_world(in.body.point(10).value_or(model::Point3{}));
  ins.scale = {in.body.f64_or(41, 1.0), in.body.f64_or(42, 1.0), in.body.f64_or(43, 1.0)};
  ins.rotation = in.body.f64_or(50, 0.0) * kDegToRad;
  ins.normal = in.ocs.az;
  ins.columns = count_of(in.body, 70);
  ins.rows = count_of(in.body, 71);
  ins.column_spacing = in.body.f64_or(44, 0.0);
  ins.row_spacing = in.body.f64_or(45, 0.0);
  return ins;
}

// Only ATTRIB sub-records become attributes, and the output is reserved for exactly their count.
// Each sub-record builds its own index and group over its body.
std::vector<model::Attribute> attributes(std::span<const records::Record> sub_records) {
  auto is_attrib = [](const records::Record& sub) { return sub.type_name == "ATTRIB"; };
  std::vector<model::Attribute> out;
  out.reserve(static_cast<std::size_t>(std::count_if(sub_records.begin(), sub_records.end(), is_attrib)));
  for (const records::Record& sub : sub_records) {
    if (!is_attrib(sub)) continue;
    const std::span<const native::Pair> pairs = sub.body();
    const records::CodeIndex index(pairs);
    const records::Group body(pairs, index);
    // Each ATTRIB has its own extrusion, whatever its INSERT's.
    const ocs::Ocs frame = ocs_of(body);
    model::Attribute a;
    a.tag = body.string(2).value_or(std::string());
    // The embedded-object scan runs over the sub-record's pairs, while its fallback reads the
    // indexed body.
    a.value = model::Value::text(embedded_or(sub.pairs, body));
    a.position = frame.to_world(body.point(10).value_or(model::Point3{}));
    const auto flags = body.i64(70);
    // Invisible only when group 70 is present with bit 1 set, so flags 9 is invisible and flags 8
    // is not.
    a.invisible = flags && (*flags & kInvisible) != 0;
    out.push_back(std::move(a));
  }
  return out;
}

// Returns an unknown entity whose definition lives only in properties. A missing tag, prompt or
// default is stored as empty text, a missing height as 0 and missing flags as 0. The style is set
// only when present.
velmox_core::Result<model::EntityKind> attdef(const Input& in, model::PropertyMap& props) {
  props.set("dxf.attdef.tag", model::Value::text(in.body.string(2).value_or(std::string())));
  props.set("dxf.attdef.prompt", model::Value::text(in.body.string(3).value_or(std::string())));
  props.set("dxf.attdef.default", model::Value::text(embedded_or(in.record.pairs, in.body)));
  props.set("dxf.attdef.position",
            common::point_value(in.ocs.to_world(in.body.point(10).value_or(model::Point3{}))));
  props.set("dxf.attdef.height", model::Value::real(in.body.f64_or(40, 0.0)));
  props.set("dxf.attdef.flags", model::Value::integer(in.body.i64(70).value_or(0)));
  if (auto style = in.body.string(7)) props.set("dxf.attdef.style", model::Value::text(std::move(*style)));
  return model::Unknown{"dxf.ATTDEF"};
}

}  // namespace velmox_dxf::reader::entities
