// Bounded inflation on the platform zlib.
#include "dgn/zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace velmox_dgn::zlib {

namespace {

// The output grows by at most one chunk per step.
constexpr std::size_t kChunk = 65536;

struct Stream {
  z_stream z{};
  bool ok = false;
  Stream() { ok = inflateInit(&z) == Z_OK; }
  ~Stream() {
    if (ok) inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

}  // namespace

Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Inflated r;
  Stream s;
  if (!s.ok) {
    r.problem = "zlib: deflate decompression error";
    return r;
  }
  std::uint8_t chunk[kChunk];
  std::size_t consumed = 0;
  for (;;) {
    const std::uint64_t remaining = limit - std::min<std::uint64_t>(limit, r.data.size());
    // One byte beyond what the limit allows, so that an overflow shows.
    const std::size_t allowance = remaining >= kChunk ? kChunk : static_cast<std::size_t>(remaining) + 1;
    const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
    s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
    s.z.avail_in = static_cast<uInt>(in_now);
    s.z.next_out = chunk;
    s.z.avail_out = static_cast<uInt>(allowance);
    const int rc = ::inflate(&s.z, Z_NO_FLUSH);
    const std::size_t wrote = allowance - s.z.avail_out;
    const std::size_t used = in_now - s.z.avail_in;
    if (rc == Z_NEED_DICT) {
      r.problem = "zlib: deflate decompression error: requires a dictionary";
      return r;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      r.problem = "zlib: deflate decompression error";
      return r;
    }
    if (wrote > remaining) {
      r.data.insert(r.data.end(), chunk, chunk + remaining);
      r.problem = std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
      return r;
    }
    r.data.insert(r.data.end(), chunk, chunk + wrote);
    if (rc == Z_STREAM_END) {
      r.complete = true;
      return r;
    }
    consumed += used;
    if (used == 0 && wrote == 0) {
      r.problem = "zlib stream is truncated";
      return r;
    }
  }
}

}  // namespace velmox_dgn::zlib
