// The decompression budget of one container read and the buffer that
// assembles a section from pages placed at their start offsets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace velmox_dwg::container {

/// Bytes one container read may still produce, shared by every system page,
/// data page and zero fill of that read.
class Budget {
 public:
  explicit Budget(std::uint64_t remaining) noexcept : remaining_(remaining) {}

  /// Takes `n` bytes, or fails with "decompressed data above {remaining}
  /// bytes" and changes nothing.
  [[nodiscard]] velmox_core::Status take(std::uint64_t n);
  /// Gives `n` unused bytes back (saturating).
  void give_back(std::uint64_t n) noexcept;
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  std::uint64_t remaining_;
};

/// A section under construction. `data` never grows beyond `size`; gaps and
/// the final fill are zero bytes bounded by the gap allowance and charged to
/// the budget.
class SectionBuffer {
 public:
  SectionBuffer(std::uint64_t size, std::uint64_t gap_allowance) noexcept
      : size_(size), gap_allowance_(gap_allowance) {}

  /// Places `page` at `offset`; false when the gap before it exceeds the
  /// allowance (nothing changes). Only the budget's limit error fails.
  [[nodiscard]] velmox_core::Result<bool> place(std::uint64_t offset, std::span<const std::uint8_t> page,
                                                Budget& budget);

  struct Finished {
    std::vector<std::uint8_t> bytes;
    std::uint64_t uncovered = 0;  ///< declared bytes no page and no fill reached
  };
  /// Pads the end with zeros within the allowance and hands the bytes over.
  [[nodiscard]] velmox_core::Result<Finished> finish(Budget& budget) &&;

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t gap_allowance() const noexcept { return gap_allowance_; }
  const std::vector<std::uint8_t>& data() const noexcept { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  std::uint64_t size_;
  std::uint64_t gap_allowance_;
};

}  // namespace velmox_dwg::container
