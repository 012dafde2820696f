// The output buffer shared by the two LZ77 decoders: a byte list that never
// holds more than the declared size (plus a few bytes of slack that let
// matches be copied in 16-byte steps), and the match copy itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmox_dwg::container::lz77 {

class Output {
 public:
  /// Wide copies may write this far past the logical end.
  static constexpr std::size_t kSlack = 32;
  static constexpr std::uint64_t kInitial = 0x100000;  // 1 MiB

  explicit Output(std::uint64_t declared) : declared_(declared) {
    buf_.resize(static_cast<std::size_t>(std::min(declared, kInitial)) + kSlack);
  }

  std::size_t size() const noexcept { return len_; }
  /// Room for `n` more bytes; the caller has checked size() + n <= declared.
  std::uint8_t* reserve(std::size_t n) {
    if (len_ + n + kSlack > buf_.size()) {
      const std::uint64_t want = std::max<std::uint64_t>(2 * std::uint64_t{buf_.size()}, len_ + n + kSlack);
      buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, declared_ + kSlack)));
    }
    return buf_.data() + len_;
  }
  void advance(std::size_t n) noexcept { len_ += n; }
  std::uint8_t* data() noexcept { return buf_.data(); }

  void append(const std::uint8_t* src, std::size_t n) {
    std::uint8_t* dst = reserve(n);
    if (n != 0) std::memcpy(dst, src, n);
    len_ += n;
  }

  /// Appends `count` bytes each copied from `dist` bytes before the end
  /// (1 <= dist <= size(); overlap repeats the pattern).
  void copy_match(std::size_t dist, std::size_t count) {
    std::uint8_t* dst = reserve(count);
    const std::uint8_t* src = dst - dist;
    if (dist >= 16) {
      // Each 16-byte step reads only bytes written before it.
      for (std::size_t i = 0; i < count; i += 16) std::memcpy(dst + i, src + i, 16);
    } else if (dist >= 8) {
      for (std::size_t i = 0; i < count; i += 8) std::memcpy(dst + i, src + i, 8);
    } else {
      for (std::size_t i = 0; i < count; ++i) dst[i] = src[i];
    }
    len_ += count;
  }

  std::vector<std::uint8_t> take() && {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;
  std::uint64_t declared_;
};

}  // namespace velmox_dwg::container::lz77
