#include "dwg/container/budget.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace velmox_dwg::container {

using velmox_core::Error;

velmox_core::Status Budget::take(std::uint64_t n) {
  if (n > remaining_) {
    return std::unexpected(Error::limit("decompressed data above " + std::to_string(remaining_) + " bytes"));
  }
  if (model_ != nullptr) VELMOX_TRY(model_->charge(n));
  remaining_ -= n;
  return {};
}

void Budget::give_back(std::uint64_t n) noexcept {
  if (model_ != nullptr) model_->release(n);
  remaining_ = n > std::numeric_limits<std::uint64_t>::max() - remaining_ ? std::numeric_limits<std::uint64_t>::max()
                                                                           : remaining_ + n;
}

velmox_core::Status Budget::hold(std::uint64_t n) {
  if (model_ != nullptr) VELMOX_TRY(model_->charge(n));
  return {};
}

void Budget::unhold(std::uint64_t n) noexcept {
  if (model_ != nullptr) model_->release(n);
}

velmox_core::Status SectionBuffer::room_for(std::uint64_t end, Budget& budget) {
  const std::uint64_t capacity = data_.capacity();
  if (end <= capacity) return {};
  const std::uint64_t grown = std::min(size_, std::max({end, 2 * capacity, capacity == 0 ? expected_ : 0}));
  // Both buffers live while the bytes move: the new one is held first,
  // then the old one (its bytes and its room) given back.
  VELMOX_TRY(budget.hold(grown));
  data_.reserve(static_cast<std::size_t>(grown));
  budget.unhold(capacity);
  held_ = grown - data_.size();
  return {};
}

void SectionBuffer::settle(Budget& budget) noexcept {
  const std::uint64_t room = data_.capacity() - data_.size();
  if (room < held_) budget.unhold(held_ - room);
  held_ = room;
}

velmox_core::Result<bool> SectionBuffer::place(std::uint64_t offset, std::span<const std::uint8_t> page,
                                               Budget& budget) {
  if (offset >= size_) return true;
  // offset < size_, and size_ bytes were charged or bounded by the caller,
  // so every length below fits in memory terms of what was paid for.
  if (offset > data_.size()) {
    const std::uint64_t gap = offset - data_.size();
    if (gap > gap_allowance_) return false;
    VELMOX_TRY(budget.take(gap));
    gap_allowance_ -= gap;
    VELMOX_TRY(room_for(offset, budget));
    data_.resize(static_cast<std::size_t>(offset), 0);
    settle(budget);
  }
  const std::uint64_t n = std::min<std::uint64_t>(size_ - offset, page.size());
  const std::uint64_t end = offset + n;
  if (data_.size() < end) {
    VELMOX_TRY(room_for(end, budget));
    if (offset == data_.size()) {
      // Appended, as pages mostly come: copied once, not zero-filled first.
      data_.insert(data_.end(), page.data(), page.data() + n);
      settle(budget);
      return true;
    }
    data_.resize(static_cast<std::size_t>(end), 0);
    settle(budget);
  }
  if (n != 0) std::memcpy(data_.data() + offset, page.data(), static_cast<std::size_t>(n));
  return true;
}

std::span<std::uint8_t> SectionBuffer::window(std::uint64_t offset, std::uint64_t length) {
  // offset == data_.size() <= size_.
  if (offset != data_.size() || length > size_ - offset || length > data_.capacity() - offset) return {};
  window_at_ = offset;
  // Within the capacity: no allocation, and the room stays held as it was.
  data_.resize(static_cast<std::size_t>(offset + length));
  return std::span<std::uint8_t>(data_).subspan(static_cast<std::size_t>(offset));
}

void SectionBuffer::keep(std::uint64_t n, Budget& budget) noexcept {
  data_.resize(static_cast<std::size_t>(window_at_ + n));
  settle(budget);
}

velmox_core::Result<SectionBuffer::Finished> SectionBuffer::finish(Budget& budget) && {
  const std::uint64_t missing = size_ > data_.size() ? size_ - data_.size() : 0;
  const std::uint64_t fill = std::min(gap_allowance_, missing);
  VELMOX_TRY(budget.take(fill));
  VELMOX_TRY(room_for(data_.size() + fill, budget));
  data_.resize(data_.size() + static_cast<std::size_t>(fill), 0);
  settle(budget);
  gap_allowance_ -= fill;
  return Finished{std::move(data_), missing - fill};
}

}  // namespace velmox_dwg::container
