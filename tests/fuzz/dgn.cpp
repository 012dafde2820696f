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

// The compound file with every storage and stream as in `file`, and the
// stream at paths[`replaced`] holding `replacement`; nullopt when the writer
// refuses a name or the file would pass `cap` bytes.
std::optional<std::vector<std::uint8_t>> rebuild(const cfb::CompoundFile& file, std::size_t replaced,
                                                 std::vector<std::uint8_t> replacement, std::size_t cap) {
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
      std::vector<std::uint8_t> bytes;
      if (i == replaced) {
        bytes = std::move(replacement);
      } else {
        auto read = file.read_stream(p.index);
        if (!read) return std::nullopt;
        bytes = std::move(*read);
      }
      const auto slash = path.rfind('/');
      if (slash != std::string::npos && !w.storage(std::string_view(path).substr(0, slash))) return std::nullopt;
      if (!w.stream(path, std::move(bytes))) return std::nullopt;
    } else {
      continue;
    }
    if (!w.set_clsid(path, e.clsid) || !w.set_state_bits(path, e.state_bits) ||
        !w.set_times(path, e.created, e.modified)) {
      return std::nullopt;
    }
  }
  auto out = w.finish(cap);
  if (!out) return std::nullopt;
  return std::move(*out);
}

// One mutation of the inflated bytes of a compressed stream of the compound
// file in `data`, written back; the new size, or nullopt when the input is
// no compound file with such a stream or the result does not fit.
std::optional<std::size_t> mutate_page(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                       std::minstd_rand& rng) {
  auto file = cfb::CompoundFile::parse({data, size}, true);
  if (!file || file->entries.empty()) return std::nullopt;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < file->paths.size(); ++i) {
    const auto& p = file->paths[i];
    if (p.kind != cfb::EntryKind::Stream || p.size < 2 || p.size > kMaxInflated) continue;
    auto bytes = file->read_stream(p.index);
    if (!bytes) continue;
    // Page streams: 16 bytes of header words; the file header stream: 20.
    for (std::size_t at : {std::size_t{16}, std::size_t{20}, std::size_t{0}}) {
      if (zlib_header_at(*bytes, at)) {
        candidates.push_back({i, at});
        break;
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  const Candidate pick = candidates[rng() % candidates.size()];
  auto stream = file->read_stream(file->paths[pick.path].index);
  if (!stream) return std::nullopt;
  auto inflated = velmox_dgn::zlib::inflate(std::span(*stream).subspan(pick.offset), kMaxInflated);
  if (inflated.data.empty()) return std::nullopt;

  std::vector<std::uint8_t> body = std::move(inflated.data);
  const std::size_t used = body.size();
  body.resize(std::min(kMaxInflated, used * 2 + 64));
  body.resize(LLVMFuzzerMutate(body.data(), used, body.size()));

  uLongf packed_size = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> packed(pick.offset + packed_size);
  std::memcpy(packed.data(), stream->data(), pick.offset);
  const int level = static_cast<int>(rng() % 10);
  if (compress2(packed.data() + pick.offset, &packed_size, body.data(), static_cast<uLong>(body.size()), level) !=
      Z_OK) {
    return std::nullopt;
  }
  packed.resize(pick.offset + packed_size);

  auto out = rebuild(*file, pick.path, std::move(packed), max_size);
  if (!out || out->size() > max_size) return std::nullopt;
  std::memcpy(data, out->data(), out->size());
  return out->size();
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
