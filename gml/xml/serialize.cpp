// The checked writing (gml/xml/serialize.h): the checks before the XML text
// is written and the confirmation after.
#include "gml/xml/serialize.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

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

// Asks for huge pages for the whole 2 MiB pages inside the room of a large
// output, which this call fills front to back and hands to its caller: one
// fault per 2 MiB rather than per 4 KiB (measured with bench/table.py: the
// first to_citygml of a 23 MB model's 40 MB output in half the time). Only
// that room is advised; where the system gives no huge pages on request,
// nothing changes.
void prefer_huge_pages([[maybe_unused]] std::uint8_t* room, [[maybe_unused]] std::uint64_t size) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(room) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(room) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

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
  prefer_huge_pages(room, size);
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
