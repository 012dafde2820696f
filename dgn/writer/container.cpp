// Compound-file rewrite of the seed.
#include "dgn/writer/container.h"

#include <map>
#include <set>

#include "dgn/cfb.h"
#include "dgn/cfb_writer.h"

namespace velmox_dgn::writer::container {

using velmox_core::Error;
using velmox_core::error::IoKind;
using velmox_core::Result;

namespace {

// Compound-file reader errors reach the caller as input/output errors.
Error as_io(const Error& e) {
  // Io and limit errors pass through unchanged, so a limit hit inside the reader still reaches the
  // caller as a limit; any other kind becomes an Io error that carries the original's text.
  if (e.kind() == velmox_core::error::ErrorKind::Io || e.kind() == velmox_core::error::ErrorKind::LimitExceeded)
    return e;
  return Error::io(IoKind::Other, "invalid compound file: " + e.display());
}

Result<cfb::CompoundFile> open(std::span<const std::uint8_t> seed) {
  auto cf = cfb::CompoundFile::parse(seed, true);
  if (!cf) return std::unexpected(as_io(cf.error()));
  return cf;
}

}  // namespace

// Each slash-separated component is kept unless it is empty, "." or ".." (".." is dropped, not
// resolved): "/a//./b/../c" gives "a/b/c", and "" or "/" gives "".
std::string stream_key(std::string_view path) {
  std::string out;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view c = path.substr(from, end - from);
    if (!c.empty() && c != "." && c != "..") {
      if (!out.empty()) out += '/';
      out += c;
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

Result<Bytes> stream(std::span<const std::uint8_t> seed, std::string_view path, std::uint64_t limit) {
  auto cf = open(seed);
  if (!cf) return std::unexpected(std::move(cf).error());
  const auto* p = cf->find(stream_key(path));
  if (!p || p->kind != cfb::EntryKind::Stream)
    return std::unexpected(Error::io(IoKind::NotFound, "CFB stream not found: " + std::string(path)));
  // The size is checked before the stream is read, so an oversized stream is never read.
  if (p->size > limit) return std::unexpected(Error::limit("DGN seed stream"));
  auto data = cf->read_stream(p->index);
  if (!data) return std::unexpected(as_io(data.error()));
  return data;
}

Result<Bytes> rewrite(std::span<const std::uint8_t> seed, StreamMap map, const velmox_core::ReadOptions& options) {
  Bytes out;
  // The callback sizes `out` to whatever rewrite_into asks for and hands back its storage; on
  // failure the vector is dropped.
  auto size = rewrite_into(seed, std::move(map), options, [&](std::size_t n) {
    out.resize(n);
    return out.data();
  });
  if (!size) return std::unexpected(std::move(size).error());
  return out;
}

Result<std::size_t> rewrite_into(std::span<const std::uint8_t> seed, StreamMap map,
                                 const velmox_core::ReadOptions& options,
                                 velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room) {
  const auto& limits = options.limits;
  VELMOX_TRY(velmox_core::check_input_size(seed.size(), limits.max_input_bytes, "DGN seed bytes"));
  auto cf = open(seed);
  if (!cf) return std::unexpected(std::move(cf).error());

  // Every entry counted before anything is written: the root, then the paths.
  std::uint64_t total = 0, count = 0;
  // Counts one entry and its bytes. It fails once the count would pass max_objects or the byte
  // total would pass max_decompressed_bytes; the test against UINT64_MAX - total keeps the sum
  // from wrapping first.
  auto take = [&](std::uint64_t size) -> velmox_core::Status {
    if (count >= limits.max_objects) return std::unexpected(Error::limit("CFB entries"));
    ++count;
    if (size > UINT64_MAX - total || total + size > limits.max_decompressed_bytes)
      return std::unexpected(Error::limit("CFB streams"));
    total += size;
    return {};
  };
  VELMOX_TRY(take(cf->entries[0].size));
  for (const auto& p : cf->paths) VELMOX_TRY(take(p.size));

  cfb::Writer out(cf->version);
  // Every seed storage is made before any stream, so storages that hold no stream are kept too.
  for (const auto& p : cf->paths)
    if (p.kind == cfb::EntryKind::Storage) VELMOX_TRY(out.storage(cf->path(p)));
  // New content moves into the file, unless two seed paths share its key.
  std::map<std::string, int> uses;
  // A key's content is moved only when exactly one seed stream maps to it; a second path with the
  // same key would otherwise be written from a moved-from buffer.
  for (const auto& p : cf->paths)
    if (p.kind == cfb::EntryKind::Stream) ++uses[stream_key(cf->path(p))];
  std::set<std::string> handled;
  for (const auto& p : cf->paths) {
    if (p.kind != cfb::EntryKind::Stream) continue;
    const std::string path = cf->path(p);
    const std::string key = stream_key(path);
    // A mapped key replaces the seed stream, and empty content deletes it by writing nothing;
    // either way the key is marked handled so the loop below does not add it again.
    if (const auto it = map.find(key); it != map.end()) {
      handled.insert(key);
      if (it->second) VELMOX_TRY(out.stream(path, uses[key] == 1 ? std::move(*it->second) : *it->second));
      continue;
    }
    auto data = cf->read_stream(p.index);
    if (!data) return std::unexpected(as_io(data.error()));
    VELMOX_TRY(out.stream(path, std::move(*data)));
  }
  // Keys that match no seed stream become new streams, with a storage made from the part before
  // the last slash; empty content or an empty key adds nothing.
  for (auto& [key, content] : map) {
    if (!content || handled.contains(key) || key.empty()) continue;
    if (const std::size_t slash = key.rfind('/'); slash != std::string::npos) VELMOX_TRY(out.storage(key.substr(0, slash)));
    VELMOX_TRY(out.stream(key, std::move(*content)));
  }

  // New entries take the seed root's created time; seed entries keep theirs.
  std::set<std::string> seed_paths{""};
  for (const auto& p : cf->paths) seed_paths.insert(cf->path(p));
  const std::uint64_t root_created = cf->entries[0].created;
  for (const auto& path : out.paths())
    if (!seed_paths.contains(path)) VELMOX_TRY(out.set_times(path, root_created, root_created));
  // Paths deleted by the map are skipped; the class id is copied for storages and the root but not
  // for streams, while state bits and both times are copied for all.
  auto copy_meta = [&](const std::string& path, const cfb::DirEntry& e) -> velmox_core::Status {
    if (!out.exists(path)) return {};
    if (e.kind != cfb::EntryKind::Stream) VELMOX_TRY(out.set_clsid(path, e.clsid));
    VELMOX_TRY(out.set_state_bits(path, e.state_bits));
    return out.set_times(path, e.created, e.modified);
  };
  VELMOX_TRY(copy_meta("", cf->entries[0]));
  for (const auto& p : cf->paths) VELMOX_TRY(copy_meta(cf->path(p), cf->entries[p.index]));
  return out.finish_into(limits.max_input_bytes, room);
}

}  // namespace velmox_dgn::writer::container
