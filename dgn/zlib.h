// Bounded zlib (RFC 1950) inflation for DGN V8 streams: libdeflate where it
// takes the stream whole within the room, else zlib in steps of 64 KiB.
//
// `inflate` never inflates past its limit and never fails: it returns what it
// got with a problem text when the stream was not inflated to its end.
//
//   auto r = velmox_dgn::zlib::inflate(page.subspan(16), budget_left);
//   if (!r.complete) warn(*r.problem);
//
// An `Inflater` does the same into a `Buffer` that keeps its room from one
// stream to the next, for a reader that inflates many pages in turn:
//
//   zlib::Inflater inflater;
//   zlib::Buffer room;
//   for (auto page : pages) { auto r = inflater.inflate_into(page, limit, room); use(room.bytes()); }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct libdeflate_decompressor;

namespace velmox_dgn::zlib {

/// Bytes whose room grows without being zeroed first and is kept between
/// uses by its owner.
class Buffer {
 public:
  Buffer() = default;
  /// The room moves; the buffer moved from is left empty.
  Buffer(Buffer&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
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
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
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
};

/// Inflates one zlib stream into at most `limit` bytes. Bytes after the end
/// of the stream are ignored. Problems: "inflated size exceeds {limit} bytes"
/// (the data is then the stream's first `limit` bytes), "zlib stream is
/// truncated", "zlib: deflate decompression error" (bad data or checksum;
/// the output of the failing 64 KiB step is dropped) and "zlib: deflate
/// decompression error: requires a dictionary".
[[nodiscard]] Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit);

/// The decompressor of one reader: libdeflate's, made for the first stream
/// and freed with the object, so that a read of many pages makes it once.
class Inflater {
 public:
  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// `inflate` into `out`, whose bytes become the inflated ones (the same as
  /// `inflate` gives, with the same outcome, whatever `out` held before). Its
  /// room is grown where the stream needs more and never shrunk.
  [[nodiscard]] Outcome inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out);
  /// `inflate_into`, except that a stream past the limit may leave `out`
  /// empty rather than holding its first `limit` bytes: for a reader that
  /// refuses such a stream, so that a bomb is never held to the limit.
  [[nodiscard]] Outcome inflate_or_refuse(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out);

 private:
  Outcome inflate(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out, bool keep_cut);

  libdeflate_decompressor* decompressor_ = nullptr;
};

}  // namespace velmox_dgn::zlib
