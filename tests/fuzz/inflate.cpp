// Fuzz entry point: DGN page inflation against the libraries alone. Any byte
// string is inflated as it stands and framed as a zlib stream that libdeflate
// inflates whole (two header bytes, the deflate data it reads, and the check
// value of what it gives), so that zlib's refusals meet a matching check
// value too. Under the default limit and a small one:
// - a stream zlib inflates whole comes out as zlib's bytes;
// - any other gives zlib's partial bytes and problem (steps of 64 KiB), or,
//   where libdeflate takes it whole within the limit, libdeflate's bytes,
//   zlib's partial bytes being their start;
// - the output never passes the limit.
// A difference aborts.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "dgn/zlib.h"
#include "tests/dgn/zlib_reference.h"

namespace {

namespace zl = velmox_dgn::zlib;

constexpr std::size_t kMostRaw = std::size_t{1} << 20;

// `deflate` framed as a zlib stream where libdeflate inflates it raw within
// kMostRaw bytes; empty otherwise.
std::vector<std::uint8_t> framed(std::span<const std::uint8_t> deflate) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return {};
  std::vector<std::uint8_t> out(kMostRaw);
  std::size_t used = 0, made = 0;
  const auto rc = libdeflate_deflate_decompress_ex(d, deflate.data(), deflate.size(), out.data(), out.size(), &used,
                                                   &made);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return {};
  std::vector<std::uint8_t> s{0x78, 0x01};
  s.insert(s.end(), deflate.begin(), deflate.begin() + static_cast<std::ptrdiff_t>(used));
  const uLong check = adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(made));
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(check >> shift));
  return s;
}

void as_the_libraries(std::span<const std::uint8_t> stream, std::uint64_t limit) {
  // One inflater and room for both calls: what the first leaves must not
  // show in the second.
  zl::Inflater inflater;
  zl::Buffer room;
  const zl::Outcome first = inflater.inflate_into(stream, limit, room);
  const std::vector<std::uint8_t> first_bytes(room.bytes().begin(), room.bytes().end());
  const zl::Outcome got = inflater.inflate_into(stream, limit, room);
  const auto bytes = room.bytes();
  if (first.complete != got.complete || first.problem != got.problem || !std::ranges::equal(first_bytes, bytes))
    std::abort();
  if (bytes.size() > limit || got.complete != !got.problem) std::abort();
  const auto want = zlib_reference::by_zlib(stream, limit);
  if (got.complete && !want.complete) {
    // Only a form libdeflate takes and zlib refuses.
    const auto lenient = zlib_reference::by_libdeflate(stream, bytes.size());
    if (!lenient || !std::ranges::equal(*lenient, bytes)) std::abort();
    if (want.data.size() > bytes.size() || !std::equal(want.data.begin(), want.data.end(), bytes.begin())) std::abort();
    return;
  }
  if (got.complete != want.complete || got.problem != want.problem || !std::ranges::equal(bytes, want.data))
    std::abort();
  if (got.exceeded != (want.problem && want.problem->starts_with("inflated size exceeds"))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A small limit from the first byte: streams that inflate past it.
  const std::uint64_t small = size == 0 ? 1 : std::uint64_t{data[0]} * 17 + 1;
  for (const std::uint64_t limit : {std::uint64_t{256} << 20, small}) {
    as_the_libraries(bytes, limit);
    if (size > 2) {
      const auto s = framed(bytes.subspan(2));
      if (!s.empty()) as_the_libraries(s, limit);
    }
  }
  return 0;
}
