// Fuzz entry point: the DGN reader (V7 design files, V8 compound files) on
// arbitrary bytes, called directly. Each input is read with the default
// options and with tight limits and raw records kept; any byte string must
// give a document or an error, and a document read under tight limits must
// read under the default ones too.
//
// In the fuzz tree (VELMOX_FUZZ_MUTATOR) the target brings its own mutator:
// the element pages of a V8 file are zlib streams inside the compound file,
// so byte-level mutation of the file almost never reaches the element
// decoder with anything but a broken stream. Most mutations therefore pick a
// zlib-compressed stream of the compound file, inflate it, mutate the
// inflated bytes, deflate them again and write the compound file anew with
// that stream (its size follows); the rest, and every input that is no
// compound file, get the plain mutation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dgn/reader.h"
#include "tests/fuzz/tight_reads.h"

#ifdef VELMOX_FUZZ_MUTATOR
#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dgn/cfb.h"
#include "dgn/cfb_writer.h"
#include "dgn/zlib.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)velmox_dgn::is_v8(bytes);
  velmox_fuzz::read_default_and_tight("fuzz_dgn", bytes, [](auto in, const auto& options) {
    return velmox_dgn::read(in, options);
  });
  return 0;
}

#ifdef VELMOX_FUZZ_MUTATOR

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

namespace cfb = velmox_dgn::cfb;

// The inflated bytes a mutation works on at most; pages of the samples
// inflate to far less.
constexpr std::size_t kMaxInflated = 1 << 20;

// A zlib stream (RFC 1950) starts with a deflate method byte and a check
// that makes the first two bytes a multiple of 31.
bool zlib_header_at(std::span<const std::uint8_t> s, std::size_t at) {
  return s.size() >= at + 2 && (s[at] & 0x0F) == 8 && (s[at] >> 4) <= 7 && (s[at] * 256 + s[at + 1]) % 31 == 0;
}

struct Candidate {
  std::size_t path = 0;    // position in CompoundFile::paths
  std::size_t offset = 0;  // where the zlib stream starts in the stream
};

// The deflater of `level` (0 to 9), made once for the run and reset for each
// stream: deflateReset gives it the state deflateInit would, so a page packs
// to the bytes compress2 gives, without making and freeing its room of a
// quarter megabyte per mutation.
z_stream* deflater(int level) {
  struct Deflaters {
    std::array<z_stream, 10> z{};
    std::array<bool, 10> made{};
    Deflaters() = default;
    Deflaters(const Deflaters&) = delete;
    Deflaters& operator=(const Deflaters&) = delete;
    ~Deflaters() {
      for (std::size_t l = 0; l < z.size(); ++l)
        if (made[l]) deflateEnd(&z[l]);
    }
  };
  static Deflaters all;
  const auto l = static_cast<std::size_t>(level);
  if (!all.made[l]) {
    if (deflateInit(&all.z[l], level) != Z_OK) return nullptr;
    all.made[l] = true;
  } else if (deflateReset(&all.z[l]) != Z_OK) {
    return nullptr;
  }
  return &all.z[l];
}

// `body` deflated at `level` after the `head` bytes; nullopt where zlib fails.
std::optional<std::vector<std::uint8_t>> packed(std::span<const std::uint8_t> head,
                                                const std::vector<std::uint8_t>& body, int level) {
  z_stream* z = deflater(level);
  if (z == nullptr) return std::nullopt;
  const uLong bound = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> out(head.size() + bound);
  if (!head.empty()) std::memcpy(out.data(), head.data(), head.size());
  z->next_in = const_cast<Bytef*>(body.data());
  z->avail_in = static_cast<uInt>(body.size());
  z->next_out = out.data() + head.size();
  z->avail_out = static_cast<uInt>(bound);
  if (deflate(z, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  out.resize(head.size() + (bound - z->avail_out));
  return out;
}

// The compound file with every storage and stream as in `file` (the streams'
// bytes in `streams`, by position in `paths`), and the stream at
// paths[`replaced`] holding `replacement`, written over `data`; its size, or
// nullopt when the writer refuses a name or the file would pass `cap` bytes.
std::optional<std::size_t> rebuild(const cfb::CompoundFile& file, std::vector<std::vector<std::uint8_t>>& streams,
                                   std::size_t replaced, std::vector<std::uint8_t> replacement, std::size_t cap,
                                   std::uint8_t* data) {
  cfb::Writer w(file.version);
  const auto& root = file.entries.front();
  if (!w.set_clsid("", root.clsid) || !w.set_state_bits("", root.state_bits) ||
      !w.set_times("", root.created, root.modified)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < file.paths.size(); ++i) {
    const auto& p = file.paths[i];
    const auto& e = file.entries[p.index];
    const std::string path = file.path(p);
    if (p.kind == cfb::EntryKind::Storage) {
      if (!w.storage(path)) return std::nullopt;
    } else if (p.kind == cfb::EntryKind::Stream) {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos && !w.storage(std::string_view(path).substr(0, slash))) return std::nullopt;
      if (!w.stream(path, i == replaced ? std::move(replacement) : std::move(streams[i]))) return std::nullopt;
    } else {
      continue;
    }
    if (!w.set_clsid(path, e.clsid) || !w.set_state_bits(path, e.state_bits) ||
        !w.set_times(path, e.created, e.modified)) {
      return std::nullopt;
    }
  }
  // The file goes straight into the input's room: nothing reads the parsed
  // file's bytes once the writer holds every stream.
  auto out = w.finish_into(cap, [data](std::size_t) { return data; });
  if (!out) return std::nullopt;
  return *out;
}

// One mutation of the inflated bytes of a compressed stream of the compound
// file in `data`, written back; the new size, or nullopt when the input is
// no compound file with such a stream or the result does not fit.
std::optional<std::size_t> mutate_page(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                       std::minstd_rand& rng) {
  auto file = cfb::CompoundFile::parse({data, size}, true);
  if (!file || file->entries.empty()) return std::nullopt;
  // Every stream is read once: its head tells a candidate, and all of them
  // go into the file written anew, which cannot be written without one.
  std::vector<std::vector<std::uint8_t>> streams(file->paths.size());
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < file->paths.size(); ++i) {
    const auto& p = file->paths[i];
    if (p.kind != cfb::EntryKind::Stream) continue;
    auto bytes = file->read_stream(p.index);
    if (!bytes) return std::nullopt;
    streams[i] = std::move(*bytes);
    if (p.size < 2 || p.size > kMaxInflated) continue;
    // Page streams: 16 bytes of header words; the file header stream: 20.
    for (std::size_t at : {std::size_t{16}, std::size_t{20}, std::size_t{0}}) {
      if (zlib_header_at(streams[i], at)) {
        candidates.push_back({i, at});
        break;
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  const Candidate pick = candidates[rng() % candidates.size()];
  const std::span<const std::uint8_t> stream = streams[pick.path];
  auto inflated = velmox_dgn::zlib::inflate(stream.subspan(pick.offset), kMaxInflated);
  if (inflated.data.empty()) return std::nullopt;

  std::vector<std::uint8_t> body = std::move(inflated.data);
  const std::size_t used = body.size();
  body.resize(std::min(kMaxInflated, used * 2 + 64));
  body.resize(LLVMFuzzerMutate(body.data(), used, body.size()));

  const int level = static_cast<int>(rng() % 10);
  auto page = packed(stream.first(pick.offset), body, level);
  if (!page) return std::nullopt;
  return rebuild(*file, streams, pick.path, std::move(*page), max_size, data);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand rng(seed);
  // Three mutations in four go to an inflated page where there is one.
  if (rng() % 4 != 0) {
    if (const auto n = mutate_page(data, size, max_size, rng)) return *n;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

#endif  // VELMOX_FUZZ_MUTATOR
