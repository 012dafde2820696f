// Bounded inflation on the platform zlib.
#include "dgn/zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <cstdint>

namespace velmox_dgn::zlib {

namespace {

// The first output room: a few times the input, as real pages inflate.
constexpr std::uint64_t kFirstRoom = 4096;
constexpr std::uint64_t kGuessRatio = 8;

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
  // The output is inflated in place and its room doubles when full, up to
  // one byte beyond the limit, so that an overflow shows.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  const std::uint64_t guess =
      input.size() > (UINT64_MAX - kFirstRoom) / kGuessRatio ? most : kFirstRoom + input.size() * kGuessRatio;
  r.data.resize(static_cast<std::size_t>(std::min(most, guess)));
  std::size_t wrote = 0, consumed = 0;
  for (;;) {
    if (wrote == r.data.size()) {
      if (r.data.size() >= most) {
        r.data.resize(static_cast<std::size_t>(limit));
        r.problem = std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
        return r;
      }
      const std::uint64_t grown = r.data.size() > most / 2 ? most : std::uint64_t{r.data.size()} * 2;
      r.data.resize(static_cast<std::size_t>(grown));
    }
    const std::size_t out_now = std::min<std::size_t>(r.data.size() - wrote, UINT_MAX);
    const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
    s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
    s.z.avail_in = static_cast<uInt>(in_now);
    s.z.next_out = r.data.data() + wrote;
    s.z.avail_out = static_cast<uInt>(out_now);
    const int rc = ::inflate(&s.z, Z_NO_FLUSH);
    const std::size_t got = out_now - s.z.avail_out;
    const std::size_t used = in_now - s.z.avail_in;
    if (rc == Z_NEED_DICT || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)) {
      r.data.resize(wrote);
      r.problem = rc == Z_NEED_DICT ? "zlib: deflate decompression error: requires a dictionary"
                                    : "zlib: deflate decompression error";
      return r;
    }
    wrote += got;
    consumed += used;
    if (wrote > limit) {
      r.data.resize(static_cast<std::size_t>(limit));
      r.problem = std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
      return r;
    }
    if (rc == Z_STREAM_END) {
      r.data.resize(wrote);
      r.complete = true;
      return r;
    }
    if (used == 0 && got == 0) {
      r.data.resize(wrote);
      r.problem = "zlib stream is truncated";
      return r;
    }
  }
}

}  // namespace velmox_dgn::zlib
