// Bounded inflation: libdeflate's zlib decompressor where the stream
// inflates whole within the room, else the platform zlib in steps of 64 KiB,
// whose outcome, bytes and problems then stand.
#include "dgn/zlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace velmox_dgn::zlib {

namespace {

// The room libdeflate is first given: what real pages inflate to (up to 16
// times their stored bytes). A stream that needs more is given four times
// the room, up to kMostRoom; one longer still goes to zlib, whose output
// grows with the stream rather than ahead of it.
constexpr std::uint64_t kFirstRoom = 4096;
constexpr std::uint64_t kGuessRatio = 16;
constexpr std::uint64_t kMostRoom = std::uint64_t{16} << 20;
// The output zlib gives per step: a step that fails has its output dropped.
constexpr std::uint64_t kStep = std::uint64_t{64} << 10;

constexpr const char* kDataError = "zlib: deflate decompression error";

std::string exceeds(std::uint64_t limit) {
  return std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
}

// A zlib inflate state that ends with the scope.
struct ZStream {
  z_stream z{};
  bool ok = false;
  ZStream() { ok = inflateInit(&z) == Z_OK; }
  ~ZStream() {
    if (ok) inflateEnd(&z);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
};

// Makes room for `need` bytes in `out`, growing it by at least half where
// it grows, never past `most`.
void make_room(Buffer& out, std::uint64_t need, std::uint64_t most) {
  if (need <= out.capacity()) return;
  const std::uint64_t grown = std::max<std::uint64_t>(need, out.capacity() + out.capacity() / 2);
  out.reserve(static_cast<std::size_t>(std::min(grown, most)));
}

// The first `n` bytes that `input` inflates to, known to be there, as the
// bytes of `out`, in room of exactly their size.
void first_bytes(std::span<const std::uint8_t> input, std::uint64_t n, Buffer& out) {
  out.release();
  out.reserve(static_cast<std::size_t>(n));
  ZStream s;
  std::size_t consumed = 0;
  std::uint64_t wrote = 0;
  while (s.ok && wrote < n) {
    const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
    const auto out_now = static_cast<uInt>(std::min<std::uint64_t>(n - wrote, UINT_MAX));
    s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
    s.z.avail_in = static_cast<uInt>(in_now);
    s.z.next_out = out.data() + wrote;
    s.z.avail_out = out_now;
    const int rc = ::inflate(&s.z, Z_NO_FLUSH);
    wrote += out_now - s.z.avail_out;
    consumed += in_now - s.z.avail_in;
    if (rc != Z_OK) break;
  }
  out.resize_within(static_cast<std::size_t>(wrote));
}

// zlib, step by step: each step may write up to 64 KiB and one byte past
// the limit, which shows an overflow without inflating further. The output
// grows in place up to kMostRoom (or the room `out` has); past that the
// steps are only counted, and the bytes to keep inflated once more into
// room of their size: a long stream is held once, not beside part of
// itself while its room grows, and one that passes the limit is not held
// at all where `keep_cut` is false.
Outcome inflate_by_steps(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out, bool keep_cut) {
  Outcome r;
  out.resize_within(0);
  ZStream s;
  if (!s.ok) {
    r.problem = kDataError;
    return r;
  }
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  const std::uint64_t in_place = std::max<std::uint64_t>(kMostRoom, out.capacity());
  std::unique_ptr<std::uint8_t[]> scratch;  // the steps past the room in place
  std::uint64_t total = 0;                  // the bytes of the steps kept
  std::size_t consumed = 0;
  for (;;) {
    const std::uint64_t remaining = limit - total;
    const std::uint64_t allowance = std::min(remaining == UINT64_MAX ? remaining : remaining + 1, kStep);
    std::uint8_t* to = nullptr;
    if (!scratch && total + allowance <= in_place) {
      out.resize_within(static_cast<std::size_t>(total));  // the bytes kept while the room grows
      make_room(out, total + allowance, std::min(most, in_place));
      to = out.data() + total;
    } else {
      if (!scratch) {
        out.resize_within(static_cast<std::size_t>(total));
        scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kStep);
      }
      to = scratch.get();
    }
    const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
    s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
    s.z.avail_in = static_cast<uInt>(in_now);
    s.z.next_out = to;
    s.z.avail_out = static_cast<uInt>(allowance);
    const int rc = ::inflate(&s.z, Z_NO_FLUSH);
    const std::uint64_t wrote = allowance - s.z.avail_out;
    const std::size_t used = in_now - s.z.avail_in;
    if (rc == Z_NEED_DICT) {
      r.problem = "zlib: deflate decompression error: requires a dictionary";
      break;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      r.problem = kDataError;
      break;
    }
    if (wrote > remaining) {
      total = limit;
      r.problem = exceeds(limit);
      r.exceeded = true;
      break;
    }
    total += wrote;
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    consumed += used;
    if (used == 0 && wrote == 0) {
      r.problem = "zlib stream is truncated";
      break;
    }
  }
  if (!scratch) {
    out.resize_within(static_cast<std::size_t>(total));
  } else if (r.exceeded && !keep_cut) {
    out.release();
  } else {
    first_bytes(input, total, out);
  }
  return r;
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

Inflater::~Inflater() {
  if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
}

Outcome Inflater::inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  return inflate(input, limit, out, true);
}

Outcome Inflater::inflate_or_refuse(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  return inflate(input, limit, out, false);
}

Outcome Inflater::inflate(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out, bool keep_cut) {
  if (decompressor_ == nullptr) decompressor_ = libdeflate_alloc_decompressor();
  if (decompressor_ != nullptr && !input.empty() && limit != 0) {
    const std::uint64_t guess = input.size() > (kMostRoom - kFirstRoom) / kGuessRatio
                                    ? kMostRoom
                                    : kFirstRoom + input.size() * kGuessRatio;
    const std::uint64_t most = std::min(limit, kMostRoom);
    std::uint64_t room = std::min(limit, std::max<std::uint64_t>(out.capacity(), guess));
    for (;;) {
      out.resize_within(0);
      out.reserve(static_cast<std::size_t>(room));
      std::size_t in_used = 0, made = 0;
      const auto rc = libdeflate_zlib_decompress_ex(decompressor_, input.data(), input.size(), out.data(),
                                                    static_cast<std::size_t>(room), &in_used, &made);
      if (rc == LIBDEFLATE_SUCCESS) {
        out.resize_within(made);
        return Outcome{.problem = std::nullopt, .complete = true, .exceeded = false};
      }
      if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) break;
      room = std::min(most, 4 * room);
    }
  }
  return inflate_by_steps(input, limit, out, keep_cut);
}

Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Inflater inflater;
  Buffer room;
  Outcome o = inflater.inflate_into(input, limit, room);
  Inflated r;
  r.data.assign(room.bytes().begin(), room.bytes().end());
  r.problem = std::move(o.problem);
  r.complete = o.complete;
  return r;
}

}  // namespace velmox_dgn::zlib
