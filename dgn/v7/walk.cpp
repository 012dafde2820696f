// The V7 record walk: frames records by their word counts in one pass,
// stops at the 0xFFFF terminator, at a record that runs past the end (with a
// warning) or when fewer than four bytes remain. No record list is held: the
// readers frame the records again as they visit them.
#include <algorithm>
#include <string>

#include "core/byte_cursor.h"
#include "core/parallel.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

namespace {

// The first read of each page of an input that the caller has just filled
// costs several microseconds on the virtual machines this project is
// measured on, though the system counts no fault for it: 0.1 to 0.2 s for a
// 73 MB file, a fifth of its first read, and asking the system to map the
// pages in beforehand does not remove it. Measured there, threads that read
// one byte of each page before the walk take that cost side by side (0.05 s
// with eight), and the walk then runs at memory speed. Reading changes
// nothing, so the result is the same.
void touch_pages(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t pieces = (bytes.size() + kPiece - 1) / kPiece;
  const unsigned workers = velmox_core::parallel::workers_for(pieces, kPiece);
  if (workers < 2) return;
  velmox_core::parallel::for_each_index(pieces, workers, [&](unsigned, std::size_t i) {
    const std::size_t from = i * kPiece;
    const std::size_t to = std::min(bytes.size(), from + kPiece);
    const volatile std::uint8_t* p = bytes.data();
    for (std::size_t at = from; at < to; at += kPage) (void)p[at];
  });
}

}  // namespace

velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes, const velmox_core::Limits& limits,
                                  const velmox_core::encoding::Encoding& enc) {
  V7File file;
  file.bytes = bytes;
  touch_pages(bytes);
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
