// The V7 record walk: a single pass that frames records by their word
// counts, stops at the 0xFFFF terminator, at a record that runs past the
// end (with a warning) or when fewer than four bytes remain.
#include <string>

#include "core/byte_cursor.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes, const velmox_core::Limits& limits,
                                  const velmox_core::encoding::Encoding& enc) {
  V7File file;
  const velmox_core::ByteCursor cur(bytes);
  std::uint64_t count = 0;
  std::size_t offset = 0;
  while (bytes.size() >= 4 && offset <= bytes.size() - 4) {
    if (*cur.le_at<std::uint16_t>(offset) == 0xFFFF) break;
    const std::uint64_t size = 2 * std::uint64_t{*cur.le_at<std::uint16_t>(offset + 2)} + 4;
    if (size > bytes.size() - offset) {
      file.warnings.push_back({"dgn.v7_truncated",
                               "record at " + std::to_string(offset) + " declares " + std::to_string(size) +
                                   " bytes but the file ends",
                               offset, std::nullopt});
      break;
    }
    if (count != UINT64_MAX) ++count;
    if (count > limits.max_objects) {
      return std::unexpected(velmox_core::Error::limit("more than " + std::to_string(limits.max_objects) + " objects"));
    }
    if (file.records.size() == file.records.capacity()) {
      // Grow by what the rest of the input can hold at most (4 bytes a record).
      file.records.reserve(file.records.size() + std::min<std::size_t>((bytes.size() - offset) / 4 + 1,
                                                                       file.records.size() + 1024));
    }
    file.records.push_back({bytes.subspan(offset, size), offset});
    offset += size;
  }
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
