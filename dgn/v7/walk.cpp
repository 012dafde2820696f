// The V7 record walk: frames records by their word counts (one pass to
// count them, one to list them), stops at the 0xFFFF terminator, at a
// record that runs past the end (with a warning) or when fewer than four
// bytes remain.
#include <string>

#include "core/byte_cursor.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes, const velmox_core::Limits& limits,
                                  const velmox_core::encoding::Encoding& enc, velmox_core::ModelBudget* budget) {
  V7File file;
  const velmox_core::ByteCursor cur(bytes);
  // Frames the records, handing each to `visit`; returns where the walk
  // stopped, with the truncation warning when `warn`.
  const auto walk = [&](bool warn, auto&& visit) {
    std::size_t offset = 0;
    while (bytes.size() >= 4 && offset <= bytes.size() - 4) {
      if (*cur.le_at<std::uint16_t>(offset) == 0xFFFF) break;
      const std::uint64_t size = 2 * std::uint64_t{*cur.le_at<std::uint16_t>(offset + 2)} + 4;
      if (size > bytes.size() - offset) {
        if (warn) {
          file.warnings.push_back({"dgn.v7_truncated",
                                   "record at " + std::to_string(offset) + " declares " + std::to_string(size) +
                                       " bytes but the file ends",
                                   offset, std::nullopt});
        }
        break;
      }
      visit(offset, static_cast<std::size_t>(size));
      offset += size;
    }
    return offset;
  };
  // Records are counted first and the list sized once: a list grown by
  // doubling may hold room for twice its records, and at 24 bytes a record
  // an input of four-byte records would cost twelve times its size.
  std::uint64_t count = 0;
  const std::size_t offset = walk(true, [&](std::size_t, std::size_t) { ++count; });
  if (count > limits.max_objects) {
    return std::unexpected(velmox_core::Error::limit("more than " + std::to_string(limits.max_objects) + " objects"));
  }
  if (budget != nullptr) VELMOX_TRY(budget->charge(count * sizeof(V7Record)));
  file.records.reserve(static_cast<std::size_t>(count));
  walk(false, [&](std::size_t at, std::size_t size) { file.records.push_back({bytes.subspan(at, size), at}); });
  file.end_offset = offset;
  for (const V7Record& r : file.records) {
    if (r.bytes.size() >= 2 && (r.bytes[1] & 0x7F) == 9) {
      file.tcb = parse_tcb(r.bytes, enc);
      break;
    }
  }
  file.is_3d = (!bytes.empty() && bytes[0] == 0xC8) || (file.tcb && file.tcb->is_3d);
  return file;
}

}  // namespace velmox_dgn::v7
