// Fuzz entry point: DGN page inflation, our one pass against zlib step by
// step. Any byte string is inflated both ways, as it stands and framed as a
// zlib stream that zlib inflates whole (two header bytes, the deflate data
// zlib reads to its end, and the check value of what it gives), so that the
// one pass meets damaged codes and tables behind a correct check value too.
// Both ways must end alike: the same bytes, problem and flags, under the
// default limit and under a small one. A difference aborts.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dgn/zlib.h"

namespace {

namespace zl = velmox_dgn::zlib;

constexpr std::size_t kMostRaw = std::size_t{1} << 20;

// `deflate` framed as a zlib stream where zlib inflates it raw to its end
// within kMostRaw bytes; empty otherwise.
std::vector<std::uint8_t> framed(std::span<const std::uint8_t> deflate) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
  // One room for every run: zeroing a fresh one each time would be most of
  // the run's cost.
  static std::vector<std::uint8_t> out(kMostRaw);
  z.next_in = const_cast<Bytef*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t used = deflate.size() - z.avail_in;
  const std::size_t made = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  std::vector<std::uint8_t> s{0x78, 0x01};
  s.insert(s.end(), deflate.begin(), deflate.begin() + static_cast<std::ptrdiff_t>(used));
  const std::uint32_t check = zl::adler32(1, std::span(out).first(made));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(check >> shift));
  return s;
}

void same_both_ways(std::span<const std::uint8_t> stream, std::uint64_t limit) {
  zl::Buffer one, steps;
  // Left-over bytes in the room must not show in the result.
  one.reserve(64);
  std::fill(one.data(), one.data() + 64, std::uint8_t{0xA5});
  one.resize_within(64);
  const zl::Outcome a = zl::inflate_into(stream, limit, one);
  const zl::Outcome b = zl::inflate_into_by_steps(stream, limit, steps);
  const auto x = one.bytes();
  const auto y = steps.bytes();
  if (a.complete != b.complete || a.exceeded != b.exceeded || a.problem != b.problem ||
      !std::equal(x.begin(), x.end(), y.begin(), y.end())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A small limit from the first byte: streams that inflate past it.
  const std::uint64_t small = size == 0 ? 1 : std::uint64_t{data[0]} * 17 + 1;
  for (const std::uint64_t limit : {std::uint64_t{256} << 20, small}) {
    same_both_ways(bytes, limit);
    if (size > 2) {
      const auto s = framed(bytes.subspan(2));
      if (!s.empty()) same_both_ways(s, limit);
    }
  }
  return 0;
}
