// Bounded zlib (RFC 1950) inflation for DGN V8 streams: one pass of our own
// where that gives what zlib gives, else zlib step by step.
//
// `inflate` never inflates past its limit and never fails: it returns what it
// got with a problem text when the stream was not inflated to its end.
//
//   auto r = velmox_dgn::zlib::inflate(page.subspan(16), budget_left);
//   if (!r.complete) warn(*r.problem);
//
// `inflate_into` does the same into a `Buffer` that keeps its room from one
// stream to the next, for a reader that inflates many pages in turn:
//
//   zlib::Buffer room;
//   for (auto page : pages) { auto r = zlib::inflate_into(page, limit, room); use(room.bytes()); }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmox_dgn::zlib {

/// Bytes whose room grows without being zeroed first and is kept between
/// uses: inflating page after page into one buffer touches no fresh memory
/// once the room fits the largest page.
class Buffer {
 public:
  Buffer() = default;
  /// The room moves; the buffer moved from is left empty.
  Buffer(Buffer&& o) noexcept
      : data_(std::move(o.data_)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        touched_(std::exchange(o.touched_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    touched_ = std::exchange(o.touched_, 0);
    return *this;
  }
  std::uint8_t* data() noexcept { return data_.get(); }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  /// Sets the size to `n` (at most the capacity); new bytes are unset.
  void resize_within(std::size_t n) noexcept { size_ = n < capacity_ ? n : capacity_; }
  /// Makes the room exactly `n` bytes when it is smaller, keeping the bytes
  /// held; a larger room is kept.
  void reserve(std::size_t n);
  /// Gives the room back.
  void release() noexcept {
    data_.reset();
    size_ = capacity_ = touched_ = 0;
  }
  /// How many bytes of the room, from its start, are known to be in
  /// memory: written since the room was made.
  std::size_t touched() const noexcept { return touched_; }
  /// Faults in the room up to `n` bytes (at most the capacity) by one
  /// call, where it was not yet: a first write of fresh memory then costs
  /// no fault per page.
  void touch(std::size_t n) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t touched_ = 0;
};

/// How one inflation ended.
struct Outcome {
  std::optional<std::string> problem;  ///< absent exactly when `complete`
  bool complete = false;               ///< the end of the zlib stream was reached
  bool exceeded = false;               ///< the stream inflates past the limit
};

struct Inflated {
  std::vector<std::uint8_t> data;      ///< the inflated bytes, whole or partial
  std::optional<std::string> problem;  ///< absent exactly when `complete`
  bool complete = false;               ///< the end of the zlib stream was reached
  bool exceeded = false;               ///< the stream inflates past the limit
};

/// Inflates one zlib stream into at most `limit` bytes. Bytes after the end
/// of the stream are ignored. Problems: "inflated size exceeds {limit} bytes"
/// (`exceeded`; the data is the stream's first bytes, at most 16 MiB and at
/// most the limit, so that a stream of zeros is never held to the limit),
/// "zlib stream is truncated", "zlib: deflate decompression error" (bad data
/// or checksum; the failing step's output is dropped) and "zlib: deflate
/// decompression error: requires a dictionary".
[[nodiscard]] Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit);

/// The Adler-32 sum of `bytes` continued from `adler` (1 to start), as a
/// zlib stream's check value; 32 bytes at a time where the processor has
/// AVX2, else 16 where it has SSE2.
[[nodiscard]] std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

/// `inflate` into `out`, whose bytes become the inflated ones (the same as
/// `inflate` gives, with the same outcome, whatever `out` held before). Its
/// room is grown where the stream needs more and never shrunk.
[[nodiscard]] Outcome inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out);

/// The way `inflate_into` takes where the one pass does not take the
/// stream: zlib alone, step by step. Both give the same bytes and outcome
/// for every input.
[[nodiscard]] Outcome inflate_into_by_steps(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out);

/// The pass `inflate_into` first takes, inflating and checking the stream
/// at once: true where it inflated the whole stream into `out` (its bytes
/// then those `inflate_into_by_steps` gives, complete), false where it left
/// the stream to zlib (what it left in `out` then means nothing).
[[nodiscard]] bool inflate_into_one_pass(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out);

}  // namespace velmox_dgn::zlib
