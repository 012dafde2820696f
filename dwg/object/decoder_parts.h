// Building blocks the per-kind decoders share across families (the text of
// attributes, the MTEXT body of R2018 multi-line attributes, the insert and
// polyline handle parts, the hatch item budget). Internal to dwg/object and
// its tests; the object loop calls only the decoders of decoders.h.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "dwg/native.h"
#include "dwg/object/decoders.h"
#include "dwg/object/framing.h"

namespace velmox_dwg::object {

namespace tables {
/// The head every symbol-table record starts with.
[[nodiscard]] velmox_core::Result<native::TableEntry> table_entry(Streams& s);
}  // namespace tables

namespace entities {
/// TEXT, and the text part of ATTRIB and ATTDEF; ends with the style handle.
[[nodiscard]] velmox_core::Result<native::TextData> text_data(Streams& s);
/// ATTRIB without its prompt.
[[nodiscard]] velmox_core::Result<native::Attrib> attrib_data(Streams& s);
/// The data part of INSERT and MINSERT up to the owned count.
[[nodiscard]] velmox_core::Result<native::InsertData> insert_data(Streams& s);
/// The handle part of INSERT and MINSERT.
[[nodiscard]] velmox_core::Status insert_handles(Streams& s, native::InsertData& d);
}  // namespace entities

namespace curves {
/// The handles of the four polyline kinds, from R2004 after the owned count
/// that ends their data.
[[nodiscard]] velmox_core::Status polyline_handles(Streams& s, native::Polyline& p);
[[nodiscard]] DecodeResult solid_or_trace(Streams& s, bool trace);
}  // namespace curves

namespace annotation {
/// The data every dimension type starts with.
[[nodiscard]] velmox_core::Result<native::Dimension> dimension_common(Streams& s, std::uint16_t type);
/// The dimension style and block handles every dimension ends with.
[[nodiscard]] velmox_core::Status dimension_handles(Streams& s, native::Dimension& d);
/// Types 21 (linear) and 22 (aligned).
[[nodiscard]] DecodeResult dim_linear_like(Streams& s, std::uint16_t type);
/// The MTEXT body, also embedded in R2018 multi-line attributes.
[[nodiscard]] velmox_core::Result<native::entities::MText> mtext_fields(Streams& s);
}  // namespace annotation

namespace hatch {
/// The boundary items one hatch may still hold (paths, polyline vertices,
/// edges, spline knots, control and fit points), from `max_vertices`.
struct ItemBudget {
  std::uint64_t left = 0;
  /// Takes `count` items, or fails with "hatch boundary items above the
  /// vertex limit" and leaves the budget unchanged.
  [[nodiscard]] velmox_core::Status take(std::uint64_t count);
};
/// One edge of an edge path.
[[nodiscard]] velmox_core::Result<native::entities::HatchEdgeData> edge(Streams& s, ItemBudget& budget);
}  // namespace hatch

}  // namespace velmox_dwg::object
