// Fuzz entry point: DGN page inflation against the libraries alone. Any byte
// string is inflated as it stands and framed as a zlib stream that libdeflate
// inflates whole (two header bytes, the deflate data it reads, and the check
// value of what it gives), so that zlib's refusals meet a matching check
// value too. Under the default limit and a small one:
// - a stream zlib inflates whole comes out as zlib's bytes;
// - any other gives zlib's partial bytes and problem (steps of 64 KiB), or,
//   where libdeflate takes it whole within the limit, libdeflate's bytes,
//   zlib's partial bytes being their start;
// - the output never passes the limit;
// - an inflater and room used before, for any stream and limit, give the
//   same as new ones.
// A difference aborts.
#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "dgn/zlib.h"
#include "tests/dgn/zlib_reference.h"

namespace {

namespace zl = velmox_dgn::zlib;

constexpr std::size_t kMostRaw = std::size_t{1} << 20;

// Same length, same bytes, with one memcmp: std::equal's byte loop runs a
// coverage callback per byte in the fuzz build.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// `whole` begins with `start`.
bool begins_with(std::span<const std::uint8_t> whole, std::span<const std::uint8_t> start) {
  return start.size() <= whole.size() && same(start, whole.first(start.size()));
}

// libdeflate's raw decompressor and the room it inflates into, made once for
// the run: only the bytes a call writes are read after it, so neither what an
// earlier input left in the room nor the room's first contents matter.
struct RawInflater {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::unique_ptr<std::uint8_t[]> room = std::make_unique_for_overwrite<std::uint8_t[]>(kMostRaw);
  RawInflater() = default;
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  ~RawInflater() {
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
  }
};

// `deflate` framed as a zlib stream into `s` where libdeflate inflates it raw
// within kMostRaw bytes; `s` is left empty otherwise.
void framed(std::span<const std::uint8_t> deflate, zlib_reference::KeptBytes& s) {
  static RawInflater raw;
  s.clear();
  if (raw.decompressor == nullptr) return;
  std::size_t used = 0, made = 0;
  const auto rc =
      libdeflate_deflate_decompress_ex(raw.decompressor, deflate.data(), deflate.size(), raw.room.get(), kMostRaw,
                                       &used, &made);
  if (rc != LIBDEFLATE_SUCCESS) return;
  static constexpr std::uint8_t kHeader[] = {0x78, 0x01};
  s.append(kHeader, sizeof kHeader);
  s.append(deflate.data(), used);
  const uLong check = adler32(adler32(0, nullptr, 0), raw.room.get(), static_cast<uInt>(made));
  const std::uint8_t trailer[] = {static_cast<std::uint8_t>(check >> 24), static_cast<std::uint8_t>(check >> 16),
                                  static_cast<std::uint8_t>(check >> 8), static_cast<std::uint8_t>(check)};
  s.append(trailer, sizeof trailer);
}

// `stream` inflated twice by `inflater` into `room`, which earlier calls may
// have used: what they left, and what the first of the two leaves, must not
// show.
void as_the_libraries(std::span<const std::uint8_t> stream, std::uint64_t limit, zl::Inflater& inflater,
                      zl::Buffer& room) {
  const zl::Outcome first = inflater.inflate_into(stream, limit, room);
  // The first call's bytes and zlib's result, in room kept from input to
  // input (their contents are set anew each time).
  static zlib_reference::KeptBytes first_bytes;
  first_bytes.clear();
  first_bytes.append(room.bytes().data(), room.bytes().size());
  const zl::Outcome got = inflater.inflate_into(stream, limit, room);
  const auto bytes = room.bytes();
  if (first.complete != got.complete || first.problem != got.problem || !same(first_bytes.bytes(), bytes)) std::abort();
  if (bytes.size() > limit || got.complete != !got.problem) std::abort();
  static zlib_reference::KeptResult want;
  zlib_reference::by_zlib_into(stream, limit, want);
  if (got.complete && !want.complete) {
    // Only a form libdeflate takes and zlib refuses.
    const auto lenient = zlib_reference::by_libdeflate(stream, bytes.size());
    if (!lenient || !same(*lenient, bytes)) std::abort();
    if (!begins_with(bytes, want.data.bytes())) std::abort();
    return;
  }
  if (got.complete != want.complete || got.problem != want.problem || !same(bytes, want.data.bytes())) std::abort();
  if (got.exceeded != (want.problem && want.problem->starts_with("inflated size exceeds"))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A small limit from the first byte: streams that inflate past it.
  const std::uint64_t small = size == 0 ? 1 : std::uint64_t{data[0]} * 17 + 1;
  // The framed form does not depend on the limit: made once per input, in
  // room kept from input to input.
  static zlib_reference::KeptBytes framed_stream;
  framed_stream.clear();
  if (size > 2) framed(bytes.subspan(2), framed_stream);
  struct Call {
    std::span<const std::uint8_t> stream;
    std::uint64_t limit;
  };
  Call calls[4];
  std::size_t n = 0;
  for (const std::uint64_t limit : {std::uint64_t{256} << 20, small}) {
    calls[n++] = {bytes, limit};
    if (framed_stream.size() != 0) calls[n++] = {framed_stream.bytes(), limit};
  }
  // One inflater and room, new for each input, serve all its calls. The
  // last byte picks the call that meets them new, so that every stream and
  // limit does in some inputs.
  zl::Inflater inflater;
  zl::Buffer room;
  const std::size_t start = size == 0 ? 0 : data[size - 1] % n;
  for (std::size_t k = 0; k < n; ++k) {
    const Call& call = calls[(start + k) % n];
    as_the_libraries(call.stream, call.limit, inflater, room);
  }
  return 0;
}
