// The V7 record walk: frames records by their word counts in one pass,
// stops at the 0xFFFF terminator, at a record that runs past the end (with a
// warning) or when fewer than four bytes remain. No record list is held: the
// readers frame the records again as they visit them.
#include <algorithm>
#include <string>

#include "core/byte_cursor.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes, const velmox_core::Limits& limits,
                                  const velmox_core::encoding::Encoding& enc) {
  V7File file;
  file.bytes = bytes;
  const velmox_core::ByteCursor cur(bytes);
  std::size_t offset = 0;
  std::uint64_t count = 0;
  bool seen_tcb = false;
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
    if (++count > limits.max_objects) {
      return std::unexpected(velmox_core::Error::limit("more than " + std::to_string(limits.max_objects) + " objects"));
    }
    // Only the first type 9 record is the design header, even when it is
    // too short to give one.
    if (!seen_tcb && (bytes[offset + 1] & 0x7F) == 9) {
      seen_tcb = true;
      file.tcb = parse_tcb(bytes.subspan(offset, static_cast<std::size_t>(size)), enc);
    }
    offset += static_cast<std::size_t>(size);
  }
  file.record_count = count;
  file.end_offset = offset;
  file.is_3d = (!bytes.empty() && bytes[0] == 0xC8) || (file.tcb && file.tcb->is_3d);
  return file;
}

}  // namespace velmox_dgn::v7
