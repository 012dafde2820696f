// The checked writing (gml/xml/serialize.h): the checks before the XML text
// is written and the confirmation after.
#include "gml/xml/serialize.h"

#include <cstdint>
#include <utility>

#include "core/memory.h"
#include "gml/geometry.h"
#include "gml/xml/read_back.h"

namespace velmox_gml::xml {
namespace {

using velmox_core::Error;
using velmox_core::Status;

// Room in a vector of its own.
class VectorRoom final : public Destination {
 public:
  std::uint8_t* room(std::size_t n) override {
    bytes.resize(n);
    return bytes.data();
  }
  std::vector<std::uint8_t> bytes;
};

// The output of a tree that passed its checks: sized, written into room
// of that size taken from `to`, and confirmed to read back.
Status write_checked(const native::CityGmlDocument& document, const velmox_core::Limits& limits, Destination& to) {
  const std::uint64_t size = output_size(document);
  if (size > limits.max_input_bytes) {
    // Written as far as the cap allows, so that a refused comment before
    // the cap is reported as such.
    Output partial(limits.max_input_bytes);
    VELMOX_TRY(write_tree(document, partial));
    return std::unexpected(Error::io(velmox_core::error::IoKind::Other, "XML output byte limit"));
  }
  std::uint8_t* room = to.room(static_cast<std::size_t>(size));
  // Filled front to back and handed to the caller: one fault per 2 MiB of
  // a large output rather than per 4 KiB (the first to_citygml of a 40 MB
  // output in half the time).
  velmox_core::memory::prefer_huge_pages(room, static_cast<std::size_t>(size));
  VELMOX_TRY(write_exact(document, room, size));
  return confirm_read_back(std::span<const std::uint8_t>(room, static_cast<std::size_t>(size)), document.root,
                           limits.max_depth);
}

}  // namespace

Status serialize_into(const native::CityGmlDocument& document, const velmox_core::ReadOptions& options,
                      validate::Strings strings, Destination& to) {
  if (strings != validate::Strings::Walked) VELMOX_TRY(validate::elements(document.root, options.limits, strings));
  return write_checked(document, options.limits, to);
}

Status validated_serialize_into(const native::CityGmlDocument& document, const validate::ValidationOptions& options,
                                Destination& to) {
  // The structural checks without the walk list, then the geometry checks
  // over a walk of their own, which reads only what they look at.
  validate::ValidationOptions structural = options;
  structural.geometry = false;
  if (auto report = validate::validate(document, structural); !report) {
    return std::unexpected(std::move(report).error());
  }
  if (options.geometry) {
    auto issues = geometry::inspect_tree(document.root, options);
    if (!issues) return std::unexpected(std::move(issues).error());
    if (!issues->empty()) return std::unexpected(Error::invalid(issues->front().offset, issues->front().message));
  }
  return write_checked(document, options.limits, to);
}

velmox_core::Result<std::vector<std::uint8_t>> serialize(const native::CityGmlDocument& document,
                                                         const velmox_core::ReadOptions& options,
                                                         validate::Strings strings) {
  VectorRoom room;
  VELMOX_TRY(serialize_into(document, options, strings, room));
  return std::move(room.bytes);
}

}  // namespace velmox_gml::xml
