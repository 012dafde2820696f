#include "core/bbox.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {

std::optional<std::pair<Point3, Point3>> Writer::extents() {
  if (extents_) return *extents_;
  // The first model of kind "model", else the first model of any kind.
  std::size_t index = 0;
  for (std::size_t i = 0; i < doc.models.size(); ++i) {
    if (doc.models[i].kind == model::ModelKind::Model) {
      index = i;
      break;
    }
  }
  const auto box = model::bbox_with(doc, index, velmox_core::ops::BboxOptions{20000000, true});
  extents_ = box ? std::optional(std::pair{box->min, box->max}) : std::nullopt;
  return *extents_;
}

}  // namespace velmox_dxf::writer
