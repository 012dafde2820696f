// Bounded inflation on the platform zlib.
#include "dgn/zlib.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace velmox_dgn::zlib {

namespace {

// The first output room: a few times the input, as real pages inflate.
constexpr std::uint64_t kFirstRoom = 4096;
constexpr std::uint64_t kGuessRatio = 8;
// The room doubles up to this size. A stream longer than that is first
// inflated through a small scratch buffer to learn its size, then once more
// into a buffer of exactly that size: a stream that passes the limit is
// refused without its output ever being held, and a long one is held once,
// not beside half of itself while the room grows.
constexpr std::size_t kMostDoubled = std::size_t{16} << 20;
constexpr std::size_t kScratch = std::size_t{64} << 10;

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

// One call of zlib's inflate from `input` at `consumed` into `room` bytes
// at `out`; `got` is what it wrote. Returns zlib's code, with Z_OK for a
// call that made progress and Z_BUF_ERROR for one that made none. All the
// input is there, so each call asks to finish: a stream that ends within
// the room given is then inflated without a copy into zlib's window.
int step(Stream& s, std::span<const std::uint8_t> input, std::size_t& consumed, std::uint8_t* out, std::size_t room,
         std::size_t& got) {
  const std::size_t out_now = std::min<std::size_t>(room, UINT_MAX);
  const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
  s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
  s.z.avail_in = static_cast<uInt>(in_now);
  s.z.next_out = out;
  s.z.avail_out = static_cast<uInt>(out_now);
  const int rc = ::inflate(&s.z, Z_FINISH);
  got = out_now - s.z.avail_out;
  const std::size_t used = in_now - s.z.avail_in;
  consumed += used;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return got == 0 && used == 0 ? Z_BUF_ERROR : Z_OK;
  return rc;
}

bool failed(int rc) { return rc == Z_NEED_DICT || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR); }

std::string failure(int rc) {
  return rc == Z_NEED_DICT ? "zlib: deflate decompression error: requires a dictionary"
                           : "zlib: deflate decompression error";
}

std::string exceeds(std::uint64_t limit) {
  return std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
}

// The first `n` bytes that `input` inflates to, known to be there, as the
// bytes of `out`.
void first_bytes(std::span<const std::uint8_t> input, std::size_t n, Buffer& out) {
  out.resize_within(0);
  out.reserve(n);
  Stream s;
  std::size_t wrote = 0, consumed = 0, got = 0;
  while (s.ok && wrote < n) {
    const int rc = step(s, input, consumed, out.data() + wrote, n - wrote, got);
    wrote += got;
    if (failed(rc) || rc == Z_STREAM_END || got == 0) break;
  }
  // Bytes a broken step left unwritten read as zeros, as they always have.
  std::fill(out.data() + wrote, out.data() + n, std::uint8_t{0});
  out.resize_within(n);
}

}  // namespace

void Buffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Not zeroed: every byte is written before it is read.
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = n;
}

Outcome inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  Outcome r;
  out.resize_within(0);
  Stream s;
  if (!s.ok) {
    r.problem = "zlib: deflate decompression error";
    return r;
  }
  const std::uint64_t guess =
      input.size() > (UINT64_MAX - kFirstRoom) / kGuessRatio ? UINT64_MAX : kFirstRoom + input.size() * kGuessRatio;
  const std::uint64_t most_doubled = std::min<std::uint64_t>(limit, kMostDoubled);
  // The room handed to zlib grows by the same steps whatever room the buffer
  // already has: where a damaged stream stops, the output of the failing
  // step is dropped, so what is kept of it must depend on the stream alone.
  std::size_t room = static_cast<std::size_t>(std::min(most_doubled, guess));
  out.reserve(room);
  std::size_t wrote = 0, consumed = 0, got = 0;
  int rc = Z_OK;
  // Inflated in place, the room doubling when full up to `most_doubled`.
  for (;;) {
    if (wrote == room) {
      if (wrote >= most_doubled) break;
      // Straight to the most when one more doubling would pass it, so that
      // the room is not grown again by a little at the end.
      const std::uint64_t doubled = std::max<std::uint64_t>(kFirstRoom, 2 * std::uint64_t{wrote});
      const std::uint64_t grown = 2 * doubled > most_doubled ? most_doubled : doubled;
      out.resize_within(wrote);  // the bytes kept while the room grows
      out.reserve(static_cast<std::size_t>(grown));  // exactly this room, not double of it
      room = static_cast<std::size_t>(grown);
    }
    rc = step(s, input, consumed, out.data() + wrote, room - wrote, got);
    if (failed(rc)) {
      out.resize_within(wrote);
      r.problem = failure(rc);
      return r;
    }
    wrote += got;
    if (rc == Z_STREAM_END) {
      out.resize_within(wrote);
      r.complete = true;
      return r;
    }
    if (rc == Z_BUF_ERROR && got == 0) {
      out.resize_within(wrote);
      r.problem = "zlib stream is truncated";
      return r;
    }
  }
  out.resize_within(wrote);
  // The room is full at the limit or at the most it doubles to: the rest is
  // counted through the scratch buffer, then kept only if within the limit.
  std::array<std::uint8_t, kScratch> scratch;
  std::uint64_t total = wrote;
  for (;;) {
    rc = step(s, input, consumed, scratch.data(), scratch.size(), got);
    if (failed(rc)) {
      r.problem = failure(rc);
      break;
    }
    total += got;
    if (total > limit) {
      r.problem = exceeds(limit);
      r.exceeded = true;
      return r;
    }
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    if (rc == Z_BUF_ERROR && got == 0) {
      r.problem = "zlib stream is truncated";
      break;
    }
  }
  if (total > wrote) {
    // Held once, in room of its size only.
    out.release();
    first_bytes(input, static_cast<std::size_t>(total), out);
  }
  return r;
}

Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Buffer room;
  Outcome o = inflate_into(input, limit, room);
  Inflated r;
  r.data.assign(room.bytes().begin(), room.bytes().end());
  r.problem = std::move(o.problem);
  r.complete = o.complete;
  r.exceeded = o.exceeded;
  return r;
}

}  // namespace velmox_dgn::zlib
