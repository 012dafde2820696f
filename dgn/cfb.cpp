// Compound-file reader: header, DIFAT, FAT, directory, chains, mini stream.
#include "dgn/cfb.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/byte_cursor.h"
#include "core/encoding/encoding.h"
#include "core/signatures.h"

namespace velmox_dgn::cfb {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kDirEntrySize = 128;
constexpr int kMaxPathDepth = 64;
// What one directory entry costs held: the entry, a name beyond the short
// string room and its path list entry.
constexpr std::uint64_t kEntryCost = sizeof(DirEntry) + 96 + sizeof(PathEntry);

// Header fields (offsets from the start of the file).
constexpr std::size_t kMajorVersion = 26;
constexpr std::size_t kSectorShift = 30;
constexpr std::size_t kMiniSectorShift = 32;
constexpr std::size_t kFatSectorCount = 44;
constexpr std::size_t kFirstDirSector = 48;
constexpr std::size_t kMiniCutoffAt = 56;
constexpr std::size_t kFirstMiniFatSector = 60;
constexpr std::size_t kFirstDifatSector = 68;
constexpr std::size_t kDifatSectorCount = 72;
constexpr std::size_t kHeaderDifat = 76;
constexpr std::size_t kHeaderDifatEntries = 109;

// Every little-endian read here is inside a range already known to be present.
using velmox_core::peek_le;

std::uint64_t sector_offset(std::uint32_t s, std::size_t sector_size) {
  return (static_cast<std::uint64_t>(s) + 1) * sector_size;
}

bool sector_inside(std::uint32_t s, const CompoundFile& cf) {
  const std::uint64_t off = sector_offset(s, cf.sector_size);
  return off <= cf.data.size() && cf.sector_size <= cf.data.size() - off;
}

void append_u32s(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) {
  const std::size_t n = bytes.size() / 4;
  const std::size_t at = out.size();
  out.resize(at + n);
  if constexpr (std::endian::native == std::endian::little) {
    if (n != 0) std::memcpy(out.data() + at, bytes.data(), n * 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = *peek_le<std::uint32_t>(bytes, i * 4);
  }
}

// Header, DIFAT and FAT into `cf`.
velmox_core::Status load_fat(std::span<const std::uint8_t> bytes, CompoundFile& cf) {
  if (bytes.size() < kHeaderSize) return std::unexpected(Error::eof(0, kHeaderSize - bytes.size()));
  if (!velmox_core::signature::starts_compound_file(bytes)) return std::unexpected(Error::unknown_format());

  cf.data = bytes;
  cf.version = *peek_le<std::uint16_t>(bytes, kMajorVersion);
  const auto shift = *peek_le<std::uint16_t>(bytes, kSectorShift);
  if (shift != 9 && shift != 12)
    return std::unexpected(
        Error::invalid(kSectorShift, std::string("unsupported CFB sector shift ") + std::to_string(shift)));
  cf.sector_size = std::size_t{1} << shift;
  const auto mini_shift = *peek_le<std::uint16_t>(bytes, kMiniSectorShift);
  if (mini_shift != 6)
    return std::unexpected(Error::invalid(
        kMiniSectorShift, std::string("unsupported CFB mini sector shift ") + std::to_string(mini_shift)));
  cf.mini_cutoff = *peek_le<std::uint32_t>(bytes, kMiniCutoffAt);
  const std::uint64_t n_sectors = cf.sector_count();
  const std::size_t per_sector = cf.sector_size / 4;

  // DIFAT: the 109 header entries, then the chain of DIFAT sectors, at most
  // min(declared count, sector count) of them; a loop simply hits the bound.
  std::vector<std::uint32_t> difat;
  append_u32s(bytes.subspan(kHeaderDifat, kHeaderDifatEntries * 4), difat);
  std::uint32_t ds = *peek_le<std::uint32_t>(bytes, kFirstDifatSector);
  const std::uint64_t difat_bound =
      std::min<std::uint64_t>(*peek_le<std::uint32_t>(bytes, kDifatSectorCount), n_sectors);
  for (std::uint64_t i = 0; i < difat_bound && ds <= kMaxRegularSector; ++i) {
    if (!sector_inside(ds, cf))
      return std::unexpected(Error::invalid(sector_offset(ds, cf.sector_size), "DIFAT sector outside the file"));
    const auto sector = bytes.subspan(sector_offset(ds, cf.sector_size), cf.sector_size);
    append_u32s(sector.first(cf.sector_size - 4), difat);
    ds = *peek_le<std::uint32_t>(sector, cf.sector_size - 4);
  }

  // FAT: the first m DIFAT entries name its sectors; markers still count.
  const std::uint64_t m = std::min<std::uint64_t>(
      {*peek_le<std::uint32_t>(bytes, kFatSectorCount), n_sectors, static_cast<std::uint64_t>(difat.size())});
  cf.fat.reserve(static_cast<std::size_t>(m) * per_sector);
  for (std::uint64_t i = 0; i < m; ++i) {
    const std::uint32_t s = difat[i];
    if (s > kMaxRegularSector) continue;
    if (!sector_inside(s, cf))
      return std::unexpected(Error::invalid(sector_offset(s, cf.sector_size), "FAT sector outside the file"));
    append_u32s(bytes.subspan(sector_offset(s, cf.sector_size), cf.sector_size), cf.fat);
  }

  return {};
}

// The sectors of the directory chain at `start`, bounded by the file's
// sector count; each sector lies whole inside the file.
Result<std::vector<std::uint32_t>> dir_sectors(const CompoundFile& cf, std::uint32_t start) {
  std::vector<std::uint32_t> out;
  if (start > kMaxRegularSector) return out;
  if (cf.sector_size > cf.data.size())
    return std::unexpected(Error::invalid(sector_offset(start, cf.sector_size), "CFB sector chain loops"));
  const std::uint64_t n = cf.sector_count();
  for (std::uint32_t s = start;;) {
    if (!sector_inside(s, cf))
      return std::unexpected(Error::invalid(sector_offset(s, cf.sector_size), "CFB sector outside the file"));
    out.push_back(s);
    if (s >= cf.fat.size() || cf.fat[s] > kMaxRegularSector) break;
    s = cf.fat[s];
    if (out.size() >= n) return std::unexpected(Error::invalid(sector_offset(s, cf.sector_size), "CFB sector chain loops"));
  }
  return out;
}

// The 128 bytes of directory entry `i` (i below the entry count).
std::span<const std::uint8_t> dir_bytes(const CompoundFile& cf, const std::vector<std::uint32_t>& sectors,
                                        std::size_t i) {
  const std::size_t per = cf.sector_size / kDirEntrySize;
  const std::uint64_t off = sector_offset(sectors[i / per], cf.sector_size) + (i % per) * kDirEntrySize;
  return cf.data.subspan(static_cast<std::size_t>(off), kDirEntrySize);
}

// Walks the regular sector chain at `start` as `read_chain` reads it,
// handing each sector and the number of its bytes taken to `take(s, off, n)`
// (`off` its offset in the file); gives the bytes taken, or the error that
// `read_chain` gives.
template <class F>
Result<std::uint64_t> walk_chain(const CompoundFile& cf, std::uint32_t start, std::optional<std::uint64_t> size,
                                 F&& take) {
  std::uint64_t got = 0;
  if (start > kMaxRegularSector) {
    if (size && *size > 0) return std::unexpected(Error::eof(0, *size));
    return got;
  }
  const std::size_t sector_size = cf.sector_size;
  const std::span<const std::uint8_t> data = cf.data;
  if (sector_size > data.size())
    return std::unexpected(Error::invalid(sector_offset(start, sector_size), "CFB sector chain loops"));
  const std::uint64_t n = cf.sector_count();
  std::uint32_t s = start;
  std::uint64_t count = 0;
  for (;;) {
    const std::uint64_t off = sector_offset(s, sector_size);
    const bool whole = off <= data.size() && sector_size <= data.size() - off;
    std::size_t n_take = sector_size;
    if (size) {
      const std::uint64_t remaining = *size - got;
      if (remaining < sector_size) n_take = static_cast<std::size_t>(remaining);
      // A last sector cut by the end of the file serves when the wanted bytes lie inside.
      if (!whole && !(n_take > 0 && n_take < sector_size && off <= data.size() && n_take <= data.size() - off))
        return std::unexpected(Error::invalid(off, "CFB sector outside the file"));
    } else if (!whole) {
      return std::unexpected(Error::invalid(off, "CFB sector outside the file"));
    }
    take(s, static_cast<std::size_t>(off), n_take);
    got += n_take;
    if (size && got >= *size) break;
    if (s >= cf.fat.size() || cf.fat[s] > kMaxRegularSector) break;
    s = cf.fat[s];
    if (++count >= n) return std::unexpected(Error::invalid(sector_offset(s, sector_size), "CFB sector chain loops"));
  }
  if (size && got < *size) return std::unexpected(Error::eof(0, *size - got));
  return got;
}

Result<CompoundFile> parse_impl(std::span<const std::uint8_t> bytes, bool load_mini,
                                velmox_core::ModelBudget* budget) {
  CompoundFile cf;
  VELMOX_TRY(load_fat(bytes, cf));
  // Directory: each entry is charged before it is held, with the room of
  // a long name and of its place in the path list.
  const std::uint32_t dir_start = *peek_le<std::uint32_t>(bytes, kFirstDirSector);
  auto sectors = dir_sectors(cf, dir_start);
  if (!sectors) return std::unexpected(std::move(sectors).error());
  const std::size_t n_entries = sectors->size() * (cf.sector_size / kDirEntrySize);
  if (budget != nullptr) VELMOX_TRY(budget->charge(n_entries * kEntryCost));
  cf.entries.reserve(n_entries);
  for (std::size_t i = 0; i < n_entries; ++i) cf.entries.push_back(parse_dir_entry(dir_bytes(cf, *sectors, i)));
  if (cf.entries.empty() || cf.entries[0].kind != EntryKind::Root)
    return std::unexpected(Error::invalid(sector_offset(dir_start, cf.sector_size), "CFB directory has no root entry"));

  cf.paths = [&] {
    // Path walk: an in-order walk of each storage's sibling tree with an
    // explicit stack; a storage's descendants follow it directly. Visited
    // flags list each entry at most once whatever the links form.
    std::vector<PathEntry> out;
    out.reserve(cf.entries.size());  // each entry is listed at most once
    std::vector<bool> visited(cf.entries.size(), false);
    visited[0] = true;
    // The levels share one stack: a level's entries lie above `base`, and
    // a level below resumes once the one above it has emptied its part.
    std::vector<std::uint32_t> stack;
    struct Level {
      std::size_t base;      // where the level's part of the stack starts
      std::uint32_t parent;  // position of the storage in `out`
      std::uint32_t next;    // where the next left descent starts
    };
    std::vector<Level> levels;
    levels.reserve(8);
    levels.push_back({0, kNoParent, cf.entries[0].child});
    while (!levels.empty()) {
      Level& lv = levels.back();
      for (std::uint32_t i = lv.next; i != kNoStream && i < cf.entries.size() && !visited[i];) {
        visited[i] = true;
        if (cf.entries[i].kind == EntryKind::Empty) break;
        stack.push_back(i);
        i = cf.entries[i].left;
      }
      lv.next = kNoStream;
      if (stack.size() == lv.base) {
        if (lv.parent != kNoParent) out[lv.parent].end = static_cast<std::uint32_t>(out.size());
        levels.pop_back();
        continue;
      }
      const std::uint32_t i = stack.back();
      stack.pop_back();
      const DirEntry& e = cf.entries[i];
      const auto at = static_cast<std::uint32_t>(out.size());
      PathEntry p;
      p.index = i;
      p.size = e.size;
      p.parent = lv.parent;
      p.end = at + 1;
      p.kind = e.kind;
      lv.next = e.right;
      const bool descend = e.kind == EntryKind::Storage && levels.size() <= kMaxPathDepth;
      out.push_back(p);
      if (descend) levels.push_back({stack.size(), at, e.child});
    }
    return out;
  }();

  if (load_mini) {
    const std::uint32_t mf = *peek_le<std::uint32_t>(bytes, kFirstMiniFatSector);
    if (mf <= kMaxRegularSector) {
      // Sector by sector from the file, without a copy of the chain first.
      auto taken = walk_chain(cf, mf, std::nullopt, [&](std::uint32_t, std::size_t off, std::size_t n) {
        append_u32s(bytes.subspan(off, n), cf.mini_fat);
      });
      if (!taken) return std::unexpected(std::move(taken).error());
    }
    const DirEntry& root = cf.entries[0];
    if (root.start <= kMaxRegularSector && root.size != 0) {
      // The mini stream is charged as though it were held: what a read may
      // take does not hang on how its short streams are reached.
      if (budget != nullptr) VELMOX_TRY(budget->charge(std::min<std::uint64_t>(root.size, bytes.size())));
      std::vector<std::uint32_t> sectors;
      auto taken = walk_chain(cf, root.start, root.size,
                              [&](std::uint32_t s, std::size_t, std::size_t) { sectors.push_back(s); });
      if (!taken) return std::unexpected(std::move(taken).error());
      cf.mini_sectors = std::move(sectors);
      cf.mini_stream_size = root.size;
    }
  }
  return cf;
}

}  // namespace

DirEntry parse_dir_entry(std::span<const std::uint8_t> bytes) {
  // Shorter input is read from a zero-filled copy.
  std::array<std::uint8_t, kDirEntrySize> b;
  std::span<const std::uint8_t> s = bytes.first(std::min(bytes.size(), kDirEntrySize));
  if (s.size() < kDirEntrySize) {
    b.fill(0);
    std::memcpy(b.data(), s.data(), s.size());
    s = b;
  }
  DirEntry e;
  const std::size_t len = std::min<std::size_t>(*peek_le<std::uint16_t>(s, 64), 64);
  const std::size_t name_bytes = len < 2 ? 0 : (len - 2) & ~std::size_t{1};
  // Names are nearly always ASCII: those are taken unit by unit, any other
  // through the UTF-16 decoder.
  e.name.resize(name_bytes / 2);
  unsigned other = 0;  // nonzero once a unit is 0 or above 0x7F
  for (std::size_t k = 0; k < name_bytes; k += 2) {
    other |= s[k + 1] | (s[k] & 0x80u) | static_cast<unsigned>(s[k] == 0);
    e.name[k / 2] = static_cast<char>(s[k]);
  }
  if (other != 0) {
    static const auto* utf16 = velmox_core::encoding::for_label("utf-16le");
    e.name = velmox_core::encoding::decode(*utf16, s.first(name_bytes)).text;
  }
  e.type_byte = s[66];
  switch (e.type_byte) {
    case 0:
      e.kind = EntryKind::Empty;
      break;
    case 1:
      e.kind = EntryKind::Storage;
      break;
    case 2:
      e.kind = EntryKind::Stream;
      break;
    case 5:
      e.kind = EntryKind::Root;
      break;
    default:
      e.kind = EntryKind::Other;
      break;
  }
  e.color = s[67];
  e.left = *peek_le<std::uint32_t>(s, 68);
  e.right = *peek_le<std::uint32_t>(s, 72);
  e.child = *peek_le<std::uint32_t>(s, 76);
  std::memcpy(e.clsid.data(), s.data() + 80, 16);
  e.state_bits = *peek_le<std::uint32_t>(s, 96);
  e.created = *peek_le<std::uint64_t>(s, 100);
  e.modified = *peek_le<std::uint64_t>(s, 108);
  e.start = *peek_le<std::uint32_t>(s, 116);
  e.size = *peek_le<std::uint32_t>(s, 120);
  return e;
}

Result<CompoundFile> CompoundFile::parse(std::span<const std::uint8_t> bytes, bool load_mini,
                                         velmox_core::ModelBudget* budget) {
  return parse_impl(bytes, load_mini, budget);
}

Result<std::vector<std::uint8_t>> CompoundFile::read_chain(std::uint32_t start,
                                                           std::optional<std::uint64_t> size) const {
  std::vector<std::uint8_t> out;
  // A chain reads at most the file's sector count, so it never holds more than the file.
  if (size && start <= kMaxRegularSector && sector_size <= data.size())
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, data.size())));
  auto got = walk_chain(*this, start, size, [&](std::uint32_t, std::size_t off, std::size_t n) {
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(off),
               data.begin() + static_cast<std::ptrdiff_t>(off + n));
  });
  if (!got) return std::unexpected(std::move(got).error());
  return out;
}

Result<std::vector<std::uint8_t>> CompoundFile::read_stream(std::size_t index) const {
  if (index >= entries.size())
    return std::unexpected(Error::invalid(0, std::string("no CFB directory entry ") + std::to_string(index)));
  const DirEntry& e = entries[index];
  if (e.kind != EntryKind::Stream)
    return std::unexpected(Error::invalid(0, std::string("CFB entry ") + e.name + " is not a stream"));
  std::vector<std::uint8_t> out;
  if (e.size == 0) return out;
  if (e.size > data.size())
    return std::unexpected(Error::invalid(0, std::string("CFB stream ") + e.name + " is larger than the file"));
  if (e.size >= mini_cutoff) return read_chain(e.start, e.size);

  if (e.start > kMaxRegularSector) return std::unexpected(Error::eof(0, e.size));
  out.reserve(static_cast<std::size_t>(e.size));
  const std::uint64_t bound = mini_stream_size / mini_sector_size + 1;
  // Mini sectors that follow one another in the file are copied as one run.
  std::uint64_t got = 0;
  std::size_t run_at = 0, run_size = 0;
  const auto flush = [&] {
    const auto at = data.begin() + static_cast<std::ptrdiff_t>(run_at);
    out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(run_size));
    run_size = 0;
  };
  std::uint32_t m = e.start;
  for (std::uint64_t count = 0;;) {
    const std::uint64_t off = static_cast<std::uint64_t>(m) * mini_sector_size;
    if (off > mini_stream_size || mini_sector_size > mini_stream_size - off)
      return std::unexpected(Error::invalid(0, "CFB mini sector outside the mini stream"));
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(mini_sector_size, e.size - got));
    // A mini sector never spans two sectors of the mini stream.
    const auto at = static_cast<std::size_t>(mini_offset(off));
    if (run_size != 0 && at != run_at + run_size) flush();
    if (run_size == 0) run_at = at;
    run_size += take;
    got += take;
    if (got >= e.size) break;
    if (m >= mini_fat.size() || mini_fat[m] > kMaxRegularSector) break;
    m = mini_fat[m];
    if (++count >= bound) return std::unexpected(Error::invalid(0, "CFB mini sector chain loops"));
  }
  if (got < e.size) return std::unexpected(Error::eof(0, e.size - got));
  flush();
  return out;
}

std::span<const std::uint8_t> CompoundFile::contiguous_stream(std::size_t index) const {
  if (index >= entries.size()) return {};
  const DirEntry& e = entries[index];
  if (e.kind != EntryKind::Stream || e.size == 0 || e.start > kMaxRegularSector) return {};
  if (e.size < mini_cutoff) {
    // A short stream: every mini sector but the last followed by the next
    // one, all of them whole inside the mini stream, as `read_stream` needs
    // them, and the sectors of the mini stream under them following one
    // another in the file.
    if (e.size > data.size()) return {};
    const std::uint64_t sectors = (e.size + mini_sector_size - 1) / mini_sector_size;
    const std::uint64_t off = std::uint64_t{e.start} * mini_sector_size;
    if (off > mini_stream_size || sectors * mini_sector_size > mini_stream_size - off) return {};
    for (std::uint64_t i = 0, m = e.start; i + 1 < sectors; ++i, ++m)
      if (m >= mini_fat.size() || mini_fat[m] != m + 1) return {};
    const std::size_t last = static_cast<std::size_t>((off + e.size - 1) / sector_size);
    for (std::size_t k = static_cast<std::size_t>(off / sector_size); k < last; ++k)
      if (mini_sectors[k + 1] != mini_sectors[k] + 1) return {};
    return data.subspan(static_cast<std::size_t>(mini_offset(off)), static_cast<std::size_t>(e.size));
  }
  if (sector_size > data.size()) return {};
  const std::uint64_t off = sector_offset(e.start, sector_size);
  if (off > data.size() || e.size > data.size() - off) return {};
  // Every sector but the last must be followed by the next one in the file.
  const std::uint64_t sectors = (e.size + sector_size - 1) / sector_size;
  for (std::uint64_t i = 0, s = e.start; i + 1 < sectors; ++i, ++s)
    if (s >= fat.size() || fat[s] != s + 1) return {};
  return data.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(e.size));
}

std::span<const std::uint8_t> CompoundFile::stream_head(std::size_t index, std::size_t n) const {
  if (index >= entries.size() || entries[index].kind != EntryKind::Stream) return {};
  const DirEntry& e = entries[index];
  const bool mini = e.size < mini_cutoff;
  const std::uint64_t area = mini ? mini_stream_size : data.size();
  const std::size_t unit = mini ? mini_sector_size : sector_size;
  const std::uint64_t off = mini ? std::uint64_t{e.start} * unit : sector_offset(e.start, unit);
  if (e.start > kMaxRegularSector || off > area || unit > area - off) return {};
  // A mini sector lies whole in one sector of the mini stream.
  return data.subspan(static_cast<std::size_t>(mini ? mini_offset(off) : off),
                      static_cast<std::size_t>(std::min<std::uint64_t>({n, unit, e.size})));
}

const PathEntry* CompoundFile::child(std::uint32_t parent, std::string_view name, bool fold_case) const {
  const PathEntry* found = nullptr;
  for_each_child(parent, [&](std::uint32_t i) {
    if (found) return;
    const std::string& n = entries[paths[i].index].name;
    if (fold_case ? velmox_core::ascii::equals_nocase(n, name) : n == name) found = &paths[i];
  });
  return found;
}

const PathEntry* CompoundFile::find(std::string_view path) const {
  // One component at a time; a name may itself hold "/", so each child whose
  // name is a prefix of the rest is tried (the first in path-list order wins).
  struct Step {
    std::uint32_t parent;
    std::string_view rest;
  };
  std::vector<Step> todo{{kNoParent, path}};
  const PathEntry* best = nullptr;
  while (!todo.empty()) {
    const Step st = todo.back();
    todo.pop_back();
    for_each_child(st.parent, [&](std::uint32_t i) {
      const std::string& n = entries[paths[i].index].name;
      if (!st.rest.starts_with(n)) return;
      if (st.rest.size() == n.size()) {
        if (!best || &paths[i] < best) best = &paths[i];
      } else if (st.rest[n.size()] == '/' && paths[i].kind == EntryKind::Storage) {
        todo.push_back({i, st.rest.substr(n.size() + 1)});
      }
    });
  }
  return best;
}

std::string CompoundFile::path(const PathEntry& p) const {
  // Sized first, then filled from the end: one block for the whole path.
  std::size_t size = 0;
  for (const PathEntry* q = &p;; q = &paths[q->parent]) {
    size += entries[q->index].name.size();
    if (q->parent == kNoParent) break;
    ++size;
  }
  std::string out(size, '/');
  std::size_t end = size;
  for (const PathEntry* q = &p;; q = &paths[q->parent]) {
    const std::string& name = entries[q->index].name;
    end -= name.size();
    name.copy(out.data() + end, name.size());
    if (q->parent == kNoParent) break;
    --end;
  }
  return out;
}


bool root_contains(std::span<const std::uint8_t> bytes, std::string_view name) {
  if (bytes.size() < kHeaderSize) return false;
  CompoundFile cf;
  if (!load_fat(bytes, cf)) return false;
  auto sectors = dir_sectors(cf, *peek_le<std::uint32_t>(bytes, kFirstDirSector));
  if (!sectors || sectors->empty()) return false;
  const std::size_t n_entries = sectors->size() * (cf.sector_size / kDirEntrySize);
  const auto entry = [&](std::size_t i) { return parse_dir_entry(dir_bytes(cf, *sectors, i)); };
  const DirEntry root = entry(0);
  if (root.kind != EntryKind::Root) return false;
  // Only the root's sibling tree: its children, none of their descendants.
  std::vector<bool> visited(n_entries, false);
  std::vector<std::uint32_t> stack{root.child};
  while (!stack.empty()) {
    const std::uint32_t i = stack.back();
    stack.pop_back();
    if (i == kNoStream || i >= n_entries || visited[i] || i == 0) continue;
    visited[i] = true;
    const DirEntry e = entry(i);
    if (e.kind == EntryKind::Empty) continue;
    if (velmox_core::ascii::equals_nocase(e.name, name)) return true;
    stack.push_back(e.left);
    stack.push_back(e.right);
  }
  return false;
}

}  // namespace velmox_dgn::cfb
