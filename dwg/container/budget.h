// The decompression budget of one container read and the buffer that
// assembles a section from pages placed at their start offsets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/model_budget.h"

namespace velmox_dwg::container {

/// Bytes one container read may still produce, shared by every system page,
/// data page and zero fill of that read. With the read's model budget, every
/// byte taken is charged to it as well (the bytes are held until the read
/// ends), and every byte given back released.
class Budget {
 public:
  explicit Budget(std::uint64_t remaining, velmox_core::ModelBudget* model = nullptr) noexcept
      : remaining_(remaining), model_(model) {}

  /// Takes `n` bytes, or fails with "decompressed data above {remaining}
  /// bytes" and changes nothing, or with the model budget's error.
  [[nodiscard]] velmox_core::Status take(std::uint64_t n);
  /// Gives `n` unused bytes back (saturating).
  void give_back(std::uint64_t n) noexcept;
  /// Charges `n` bytes of room held but not produced to the model budget
  /// only, or fails with its error; `unhold` releases them.
  [[nodiscard]] velmox_core::Status hold(std::uint64_t n);
  void unhold(std::uint64_t n) noexcept;
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  std::uint64_t remaining_;
  velmox_core::ModelBudget* model_;
};

/// A section under construction. `data` never grows beyond `size`; gaps and
/// the final fill are zero bytes bounded by the gap allowance and charged to
/// the budget. The room the buffer holds beyond its bytes (it grows by
/// doubling) is held on the budget, the new room before it is allocated.
/// The first room is made for `expected` bytes at least (what the pages are
/// expected to give), so that a section whose pages give them is never
/// moved while it grows.
class SectionBuffer {
 public:
  SectionBuffer(std::uint64_t size, std::uint64_t gap_allowance, std::uint64_t expected = 0) noexcept
      : size_(size), gap_allowance_(gap_allowance), expected_(expected) {}

  /// Places `page` at `offset`; false when the gap before it exceeds the
  /// allowance (nothing changes). Only the budget's limit error fails.
  [[nodiscard]] velmox_core::Result<bool> place(std::uint64_t offset, std::span<const std::uint8_t> page,
                                                Budget& budget);

  /// A window of `length` writable bytes at `offset` for a page decoded in
  /// place: only where the page follows the bytes placed so far and the
  /// window lies within the section and within the room already made
  /// (nothing is charged, nothing moves); empty otherwise, and the page is
  /// then placed with `place`. Until `keep`, the bytes end with the window.
  [[nodiscard]] std::span<std::uint8_t> window(std::uint64_t offset, std::uint64_t length);
  /// Keeps the first `n` bytes of the window as the page's (0 when the
  /// page could not be decoded).
  void keep(std::uint64_t n, Budget& budget) noexcept;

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
  /// Makes room for `end` bytes, held on `budget`.
  [[nodiscard]] velmox_core::Status room_for(std::uint64_t end, Budget& budget);
  /// Holds what the room exceeds the bytes by, no more, no less.
  void settle(Budget& budget) noexcept;

  std::vector<std::uint8_t> data_;
  std::uint64_t held_ = 0;  ///< room beyond the bytes, held on the budget
  std::uint64_t window_at_ = 0;  ///< where the open window starts
  std::uint64_t size_;
  std::uint64_t gap_allowance_;
  std::uint64_t expected_;
};

}  // namespace velmox_dwg::container
