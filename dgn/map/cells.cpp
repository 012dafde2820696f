// Cells become groups of their components; shared cell instances become
// inserts of the shared cell's block.
#include <cmath>
#include <string>

#include "dgn/linkage.h"
#include "dgn/map/geometry.h"

namespace velmox_dgn::map {

using model::Value;
using namespace detail;

namespace {

// Uses the cell's own description when it has one, even an empty one. Only when it has none does
// it fall back to the text linkage with string id 2. The nine matrix values are added as a list of
// reals, in the matrix's stored order.
void cell_props(const Element& e, const element::Cell& cell, std::vector<model::PropertyMap::Entry>& extra) {
  std::optional<std::string> description = cell.description;
  if (!description) description = linkage::string(e.linkages, 2);
  if (description) extra.emplace_back("dgn.description", Value::text(*description));
  model::ValueList m;
  for (double v : cell.matrix) m.push_back(Value::real(v));
  extra.emplace_back("dgn.matrix", Value::list(std::move(m)));
}

}  // namespace

void Mapper::cell_group(const Element& e, const element::Cell& cell, const UorTransform& tr, Built& b) {
  model::Group g;
  g.group_kind = model::GroupKind::Cell;
  // The cell's own name wins; otherwise the text linkage with string id 1 is used, and with
  // neither the group's name stays unset.
  g.name = cell.name ? cell.name : linkage::string(e.linkages, 1);
  g.origin = tr.point(cell.origin);
  b.kind = std::move(g);
  b.expand = true;
  cell_props(e, cell, b.extra);
}

void Mapper::shared_cell_insert(const Element& e, const element::Cell& cell, const UorTransform& tr, Built& b) {
  model::Insert ins;
  if (cell.name) {
    ins.block = *cell.name;
  } else if (auto s = linkage::string(e.linkages, 1)) {
    ins.block = std::move(*s);
  } else {
    // With no name anywhere the block is named after the element id, or 0 without one, so every
    // unnamed instance without an id shares one block name.
    ins.block = "DGN_SHARED_CELL_" + std::to_string(e.id().value_or(0));
  }
  ins.position = tr.point(cell.origin);
  // The matrix columns act as the instance's local axes. The normal comes from the first two
  // columns. The rotation is the first column's angle in that normal's object coordinate system.
  // Each scale is a column's length.
  const Vec3 c0 = col(cell.matrix, 0), c1 = col(cell.matrix, 1), c2 = col(cell.matrix, 2);
  ins.normal = normal_of(c0, c1);
  ins.rotation = ocs_angle(c0, ins.normal);
  const double z = length(c2);
  // The z scale turns negative when the third column points against c0 x c1, and a zero-length
  // third column gives 1 rather than 0. Example: columns (2,0,0), (0,2,0) and (0,0,-3) give a
  // cross product of (0,0,4), a dot of -12, and so a scale of (2, 2, -3).
  ins.scale = {length(c0), length(c1), z == 0.0 ? 1.0 : (dot(cross(c0, c1), c2) < 0 ? -z : z)};
  b.kind = std::move(ins);
  cell_props(e, cell, b.extra);
}

}  // namespace velmox_dgn::map
