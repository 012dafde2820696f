// Helpers shared by the table, block and entity readers: handles, extended
// data as properties, linetype names and value conversion.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "core/model.h"
#include "dxf/reader/records.h"
#include "dxf/scan.h"

namespace velmox_dxf::reader::common {

/// The record's handle: the first code-5 text that parses, else the first
/// code-105 text parsed, else none.
std::optional<std::uint64_t> handle(std::span<const native::Pair> pairs);
/// The same from the first code-5 and the first code-105 pair (or nullptr).
std::optional<std::uint64_t> handle(const native::Pair* first_5, const native::Pair* first_105);

/// Sets `out` to a copy of `text`. Texts of up to 15 bytes (most style
/// names), which the string keeps in place, are copied with a few
/// word moves rather than a library call.
inline void assign_text(std::optional<std::string>& out, const std::string& text) {
  const std::size_t n = text.size();
  if (n > 15) {
    out = text;
    return;
  }
  out.emplace().resize_and_overwrite(n, [&text](char* dst, std::size_t len) {
    native::copy_short(dst, text.data(), len);
    return len;
  });
}

/// A group value as a property value, by its variant.
velmox_core::model::Value to_value(const native::Value& v);

/// A point as the list [x, y, z].
velmox_core::model::Value point_value(const velmox_core::model::Point3& p);

/// One "dxf.xdata.{app}" property per registered application, from the
/// first 1001 pair of the record on; each holds [[code, value], ...].
void xdata_props(const records::Record& record, velmox_core::model::PropertyMap& props);

/// Stores the pairs collected for one application under "dxf.xdata.{app}".
void xdata_pairs_to_props(const std::string& app, std::span<const native::Pair* const> pairs,
                          velmox_core::model::PropertyMap& props);

/// ByLayer (any case) and the empty name give none; ByBlock (any case)
/// gives "ByBlock"; other names stay as written.
std::optional<std::string> normalize_linetype(const std::optional<std::string>& name);
/// The same for a name that may be absent (nullptr).
std::optional<std::string> normalize_linetype(const std::string* name);

}  // namespace velmox_dxf::reader::common
