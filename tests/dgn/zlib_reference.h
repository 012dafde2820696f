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
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zlib_reference {

struct Result {
  std::vector<std::uint8_t> data;
  std::optional<std::string> problem;
  bool complete = false;
};

inline Result by_zlib(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Result r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    r.problem = "zlib: deflate decompression error";
    return r;
  }
  // The whole input at once: zlib moves through it by itself (the tests'
  // inputs are far below 4 GiB).
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  std::vector<std::uint8_t> step;
  for (;;) {
    const std::uint64_t remaining = limit - r.data.size();
    const std::uint64_t allowance = std::min<std::uint64_t>(remaining == UINT64_MAX ? remaining : remaining + 1, 65536);
    step.assign(static_cast<std::size_t>(allowance), 0);
    z.next_out = step.data();
    z.avail_out = static_cast<uInt>(allowance);
    const uInt in_before = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t wrote = step.size() - z.avail_out;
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
      r.data.insert(r.data.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(remaining));
      r.problem = "inflated size exceeds " + std::to_string(limit) + " bytes";
      break;
    }
    r.data.insert(r.data.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(wrote));
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    if (!moved && wrote == 0) {
      r.problem = "zlib stream is truncated";
      break;
    }
  }
  inflateEnd(&z);
  return r;
}

// libdeflate's bytes where it inflates the whole stream into at most
// `room` bytes; nullopt otherwise.
inline std::optional<std::vector<std::uint8_t>> by_libdeflate(std::span<const std::uint8_t> input, std::size_t room) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out(room);
  std::size_t in_used = 0, made = 0;
  const auto rc = libdeflate_zlib_decompress_ex(d, input.data(), input.size(), out.data(), out.size(), &in_used, &made);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  out.resize(made);
  return out;
}

}  // namespace zlib_reference
