// What a bounded inflation must give, made with the libraries alone: zlib
// in output steps of 64 KiB (the output of a failing step dropped, one byte
// of allowance past the limit to show an overflow), and libdeflate's result
// where it takes a stream whole. The tests and the differential fuzz target
// hold `velmox_dgn::zlib::inflate` to these.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zlib_reference {

// Bytes set anew from call to call in room that only grows: emptying a
// std::vector of bytes walks every byte it held in a sanitizer build (one
// checked step per byte), setting the count back does not.
class KeptBytes {
 public:
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {room_.get(), size_}; }
  void append(const std::uint8_t* from, std::size_t n) {
    if (n == 0) return;
    if (n > capacity_ - size_) {
      const std::size_t capacity = std::max(size_ + n, 2 * capacity_);
      auto room = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      if (size_ != 0) std::memcpy(room.get(), room_.get(), size_);
      room_ = std::move(room);
      capacity_ = capacity;
    }
    std::memcpy(room_.get() + size_, from, n);
    size_ += n;
  }

 private:
  std::unique_ptr<std::uint8_t[]> room_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

template <class Data>
struct BasicResult {
  Data data;
  std::optional<std::string> problem;
  bool complete = false;
};
using Result = BasicResult<std::vector<std::uint8_t>>;
// A result whose room is kept from stream to stream.
using KeptResult = BasicResult<KeptBytes>;

// Appends `n` bytes at `from` to `data` with one memcpy: the vector's own
// range copies run byte by byte, each byte checked, in an instrumented build.
inline void append(std::vector<std::uint8_t>& data, const std::uint8_t* from, std::size_t n) {
  if (n == 0) return;
  const std::size_t at = data.size();
  data.resize(at + n);
  std::memcpy(data.data() + at, from, n);
}

inline void append(KeptBytes& data, const std::uint8_t* from, std::size_t n) { data.append(from, n); }

// zlib's inflate state and the room of one step, made once per thread and
// never moved (the state points back at its stream): `inflateReset` sets the
// state anew for each stream, and only the bytes zlib writes into the room
// are read.
struct ZlibScratch {
  static constexpr std::size_t kStep = 65536;
  z_stream z{};
  bool ok = inflateInit(&z) == Z_OK;
  std::unique_ptr<std::uint8_t[]> step = std::make_unique_for_overwrite<std::uint8_t[]>(kStep);
  ZlibScratch() = default;
  ZlibScratch(const ZlibScratch&) = delete;
  ZlibScratch& operator=(const ZlibScratch&) = delete;
  ~ZlibScratch() {
    if (ok) inflateEnd(&z);
  }
};

// `by_zlib` into `r`, whose every field is set anew: with a KeptResult, for
// a caller that checks many streams in turn in the same room.
template <class Data>
void by_zlib_into(std::span<const std::uint8_t> input, std::uint64_t limit, BasicResult<Data>& r) {
  r.data.clear();
  r.problem.reset();
  r.complete = false;
  thread_local ZlibScratch scratch;
  if (!scratch.ok || inflateReset(&scratch.z) != Z_OK) {
    r.problem = "zlib: deflate decompression error";
    return;
  }
  z_stream& z = scratch.z;
  constexpr std::size_t kStep = ZlibScratch::kStep;
  std::uint8_t* const step = scratch.step.get();
  // The whole input at once: zlib moves through it by itself (the tests'
  // inputs are far below 4 GiB).
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  for (;;) {
    const std::uint64_t remaining = limit - r.data.size();
    const std::uint64_t allowance = std::min<std::uint64_t>(remaining == UINT64_MAX ? remaining : remaining + 1, kStep);
    z.next_out = step;
    z.avail_out = static_cast<uInt>(allowance);
    const uInt in_before = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t wrote = static_cast<std::size_t>(allowance) - z.avail_out;
    const bool moved = z.avail_in != in_before;
    if (rc == Z_NEED_DICT) {
      r.problem = "zlib: deflate decompression error: requires a dictionary";
      break;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      r.problem = "zlib: deflate decompression error";
      break;
    }
    if (wrote > remaining) {
      append(r.data, step, static_cast<std::size_t>(remaining));
      r.problem = "inflated size exceeds " + std::to_string(limit) + " bytes";
      break;
    }
    append(r.data, step, wrote);
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    if (!moved && wrote == 0) {
      r.problem = "zlib stream is truncated";
      break;
    }
  }
}

inline Result by_zlib(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Result r;
  by_zlib_into(input, limit, r);
  return r;
}

// libdeflate's bytes where it inflates the whole stream into at most
// `room` bytes; nullopt otherwise. The decompressor is made once per thread
// (it keeps nothing from one stream to the next) and the room is not
// zeroed: only the bytes libdeflate writes are kept.
inline std::optional<std::vector<std::uint8_t>> by_libdeflate(std::span<const std::uint8_t> input, std::size_t room) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
  if (d == nullptr) return std::nullopt;
  const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(room, 1));
  std::size_t in_used = 0, made = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d.get(), input.data(), input.size(), out.get(), room, &in_used, &made);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  append(bytes, out.get(), made);
  return bytes;
}

}  // namespace zlib_reference
