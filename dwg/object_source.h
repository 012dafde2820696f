// The object data of a lean read, kept for the mapping, which decodes each
// entity again as it maps it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/object_loop.h"

namespace velmox_dwg::native {

/// The object data of a lean read, with what decoding an object needs, kept
/// for the mapping: an object it decodes again gives the record of the
/// first decode (its warnings were reported then and are dropped).
class ObjectSource {
 public:
  /// `objects` is the object data section (borrowed from the input for
  /// R13 to R2000, which the source must not outlive); `in` gives the
  /// version, the limits and `keep_raw` (its classes are copied, its
  /// encoding must outlive the source; its budgets are not used).
  ObjectSource(container::Section objects, const reader::LoopInput& in);

  /// The object at `offset` under `handle`, its lists charged to `model`
  /// (when given) as they are decoded: `list_bytes` says how much. Fails
  /// only when the object no longer frames or `model` is spent.
  [[nodiscard]] velmox_core::Result<DwgObject> decode(Handle handle, std::uint64_t offset,
                                                      velmox_core::ModelBudget* model) const;
  /// The same into `obj`, a default-made object (no move of the record);
  /// on failure `obj` holds a part of it and is to be dropped. With
  /// `report`, the warnings of the decode are added to it, worded as the
  /// loop words them.
  [[nodiscard]] velmox_core::Status decode_into(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model,
                                                DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report = nullptr) const;
  /// The object of `slot` under `handle`, as `decode_into` makes it; of a
  /// resumable slot (`ObjectSlot::resumable`) the common data comes from the
  /// slot and the decode starts at the payload. Only the common data the
  /// mapping reads is then set (layer, colour, linetype, lineweight,
  /// visibility, owner and mode).
  [[nodiscard]] velmox_core::Status resume_into(Handle handle, const ObjectSlot& slot, velmox_core::ModelBudget* model,
                                                DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report = nullptr) const;

 private:
  [[nodiscard]] velmox_core::Status decode_from(Handle handle, std::uint64_t offset, const ObjectSlot* resume,
                                                velmox_core::ModelBudget* model, DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report) const;

  container::Section objects_;
  ClassTable classes_;
  reader::LoopInput in_;
};

}  // namespace velmox_dwg::native
