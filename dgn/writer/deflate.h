// Raw deflate data, bit for bit what zlib makes at level 1 with its default
// 32 KB window and memory level 8 (deflateInit2(level 1, -15, 8)), made in
// one pass over input held whole in memory.
//
//   writer::deflate::Fast z;               // about 200 KB of tables, reused
//   Bytes out;
//   z.compress(page_body, out);            // appends the raw deflate data
//
// zlib's level 1 takes the first match of at least 8 bytes among the last
// four strings of the same 3-byte hash within the window, never looks
// ahead, cuts a block every 16383 symbols and picks for each block the
// shortest of stored, fixed and dynamic codes. The same choices are made
// here, with zlib's tie rules in its Huffman trees, so that the files this
// writer made before keep their bytes; the window is read in place and
// matches are compared eight bytes at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmox_dgn::writer::deflate {

class Fast {
 public:
  Fast();
  ~Fast();
  Fast(const Fast&) = delete;
  Fast& operator=(const Fast&) = delete;

  /// Appends the raw deflate data of `data` (its last block final) to `out`.
  void compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

  struct State;  ///< inside deflate.cpp only

 private:
  std::unique_ptr<State> s_;
};

}  // namespace velmox_dgn::writer::deflate
