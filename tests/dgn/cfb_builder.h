// A small compound-file writer for test fixtures: storages and streams under
// a root, 512- or 4096-byte sectors, short streams in the mini stream. The
// sibling trees are balanced binary trees in the format's name order. The
// result records where things went so tests can break them on purpose.
// python3-olefile reads what it writes (tests/python/test_dgn_v8.py and the
// cfb_olefile ctest).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cfb_test {

using Bytes = std::vector<std::uint8_t>;

// Ends a sector chain in the FAT and mini FAT, and is the start recorded for an empty stream or an
// empty mini stream.
inline constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// Fills the FAT entries past the last used sector and the header's unused FAT slots.
inline constexpr std::uint32_t kFree = 0xFFFFFFFF;
// Marks the FAT entries of the sectors that hold the FAT itself.
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
// An absent left, right or child link in a directory entry.
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Writes little-endian and grows the buffer when the write would run past its end, so fields can
// be written in any order.
inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
inline void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  put_u32(b, at, static_cast<std::uint32_t>(v));
  put_u32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// Reads little-endian; the top byte is widened to 32 bits before its shift, so a byte of 0x80 or
// more cannot overflow int.
inline std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

struct Entry {
  std::string name;       ///< ASCII (plus control bytes such as 0x05)
  std::uint8_t type = 2;  ///< 1 storage, 2 stream, 5 root
  // Index of the parent storage in the builder's entry list; -1 for the root.
  int parent = -1;
  Bytes data;
  // Filled by build() unless the test sets `manual_links`.
  std::uint32_t left = kNone, right = kNone, child = kNone;
  // First sector of the data; for a stream shorter than mini_cutoff, this counts 64-byte mini
  // sectors.
  std::uint32_t start = kEnd;
  std::uint64_t size = 0;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t state_bits = 0;
  std::uint64_t created = 0, modified = 0;
};

// The file bytes plus the positions build() chose, so tests can patch the bytes afterwards.
struct Built {
  Bytes bytes;
  std::size_t sector_size = 512;
  std::uint32_t dir_start = 0;
  std::uint32_t fat_start = 0;  ///< first FAT sector
  std::uint32_t mini_stream_start = kEnd;
  std::vector<Entry> entries;  ///< as written, index = directory index

  // Sector s starts one sector further in, because the header fills the first sector_size bytes;
  // with 512-byte sectors, sector 0 is at byte 512.
  std::size_t sector_offset(std::uint32_t s) const { return (std::size_t{s} + 1) * sector_size; }
  /// Byte offset of FAT entry `s` (all FAT sectors are consecutive).
  std::size_t fat_entry_offset(std::uint32_t s) const { return sector_offset(fat_start) + 4 * std::size_t{s}; }
  // Entries are 128 bytes each, and the directory's sectors are consecutive because place() lays
  // out every chain in one run.
  std::size_t dir_entry_offset(std::size_t i) const { return sector_offset(dir_start) + 128 * i; }
  /// Index of the entry named `name`.
  std::size_t index_of(const std::string& name) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name == name) return i;
    // Returns SIZE_MAX when no entry has the name; if several do, the first one wins.
    return SIZE_MAX;
  }
};

class Builder {
 public:
  // A shift of 9 gives 512-byte sectors and 12 gives 4096. Entry 0 is the root, and the other
  // entries' parent indices refer to it.
  explicit Builder(unsigned sector_shift = 9) : shift_(sector_shift) {
    Entry root;
    root.name = "Root Entry";
    root.type = 5;
    entries_.push_back(root);
  }
  // When true, build() writes the left, right and child links exactly as set on the entries, so
  // tests can make broken trees.
  bool manual_links = false;
  // Streams shorter than this many bytes go into the mini stream; the value is also written to the
  // header.
  std::uint32_t mini_cutoff = 4096;

  int storage(int parent, std::string name) { return add(parent, std::move(name), 1, {}); }
  int stream(int parent, std::string name, Bytes data) { return add(parent, std::move(name), 2, std::move(data)); }
  /// Adds storages and a stream along a "/"-separated path below the root.
  int stream_at(const std::string& path, Bytes data) {
    int parent = 0;
    std::size_t from = 0;
    // Every piece before the last slash names a storage, reused if one of that name already sits
    // under the same parent. The last piece is always a new stream, so "a/b/s" makes a and b once
    // and puts a stream s under b.
    for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
      parent = find_or_add_storage(parent, path.substr(from, slash - from));
    return stream(parent, path.substr(from), std::move(data));
  }
  // Like stream_at, except the last piece is also a storage, found or added.
  int storage_at(const std::string& path) {
    int parent = 0;
    std::size_t from = 0;
    for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
      parent = find_or_add_storage(parent, path.substr(from, slash - from));
    return find_or_add_storage(parent, path.substr(from));
  }
  std::vector<Entry>& entries() { return entries_; }

  // Works on a copy of the entries, so build() can be called more than once. Sectors are laid out
  // in this order: large streams, the mini stream, the mini FAT, the directory, and the FAT last.
  Built build() const {
    Built out;
    out.sector_size = std::size_t{1} << shift_;
    const std::size_t ss = out.sector_size;
    std::vector<Entry> es = entries_;
    if (!manual_links) link(es);

    std::vector<Bytes> sectors;  // file sectors after the header
    std::vector<std::uint32_t> fat;
    // Appends the data as consecutive sectors and chains each FAT entry to the next index, ending
    // in kEnd. For example, 1000 bytes in 512-byte sectors starting at sector 4 take sectors 4 and
    // 5, with FAT entries 5 and kEnd. Empty data takes no sector.
    auto place = [&](const Bytes& data) -> std::uint32_t {
      if (data.empty()) return kEnd;
      const auto first = static_cast<std::uint32_t>(sectors.size());
      for (std::size_t off = 0; off < data.size(); off += ss) {
        Bytes s(ss, 0);
        std::memcpy(s.data(), data.data() + off, std::min(ss, data.size() - off));
        sectors.push_back(std::move(s));
        fat.push_back(static_cast<std::uint32_t>(sectors.size()));
      }
      fat.back() = kEnd;
      return first;
    };

    // Streams: regular chains, or mini sectors of 64 bytes in the mini stream.
    Bytes mini;
    std::vector<std::uint32_t> mini_fat;
    for (std::size_t i = 1; i < es.size(); ++i) {
      Entry& e = es[i];
      if (e.type != 2) continue;
      // A stream's size always comes from its data, so a size set on the entry is overwritten.
      e.size = e.data.size();
      if (e.data.empty()) {
        e.start = kEnd;
      } else if (e.data.size() >= mini_cutoff) {
        e.start = place(e.data);
      } else {
        // The stream starts at the next free 64-byte mini sector, and its mini FAT entries chain
        // the way place() does. For example, 100 bytes into an empty mini stream take mini sectors
        // 0 and 1, with entries 1 and kEnd.
        e.start = static_cast<std::uint32_t>(mini.size() / 64);
        for (std::size_t off = 0; off < e.data.size(); off += 64) {
          Bytes chunk(64, 0);
          std::memcpy(chunk.data(), e.data.data() + off, std::min<std::size_t>(64, e.data.size() - off));
          mini.insert(mini.end(), chunk.begin(), chunk.end());
          mini_fat.push_back(static_cast<std::uint32_t>(mini.size() / 64));
        }
        mini_fat.back() = kEnd;
      }
    }
    // The root entry's start and size describe the mini stream; with no small streams the start is
    // kEnd and the size 0.
    es[0].start = place(mini);
    es[0].size = mini.size();
    out.mini_stream_start = es[0].start;
    Bytes mini_fat_bytes;
    for (std::size_t i = 0; i < mini_fat.size(); ++i) put_u32(mini_fat_bytes, 4 * i, mini_fat[i]);
    const std::uint32_t mini_fat_start = place(mini_fat_bytes);

    Bytes dir;
    for (std::size_t i = 0; i < es.size(); ++i) write_entry(dir, 128 * i, es[i]);
    out.dir_start = place(dir);

    // FAT sectors go last; they must also cover themselves.
    const std::size_t per = ss / 4;
    std::size_t n_fat = 0;
    while (n_fat * per < sectors.size() + n_fat) ++n_fat;
    out.fat_start = static_cast<std::uint32_t>(sectors.size());
    for (std::size_t i = 0; i < n_fat; ++i) fat.push_back(kFatSect);
    // Pads the FAT with kFree up to whole sectors.
    fat.resize(n_fat * per, kFree);
    for (std::size_t i = 0; i < n_fat; ++i) {
      Bytes s(ss, 0);
      for (std::size_t k = 0; k < per; ++k) put_u32(s, 4 * k, fat[i * per + k]);
      sectors.push_back(std::move(s));
    }

    Bytes h(ss, 0);
    const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h.data(), sig, 8);
    put_u16(h, 24, 0x3E);
    // The field at 26 is 4 for 4096-byte sectors and 3 otherwise. The directory sector count at 40
    // is filled only for 4096-byte sectors and stays 0 for 512.
    put_u16(h, 26, shift_ == 12 ? 4 : 3);
    put_u16(h, 28, 0xFFFE);
    put_u16(h, 30, static_cast<std::uint16_t>(shift_));
    put_u16(h, 32, 6);
    put_u32(h, 40, shift_ == 12 ? static_cast<std::uint32_t>((dir.size() + ss - 1) / ss) : 0);
    put_u32(h, 44, static_cast<std::uint32_t>(n_fat));
    put_u32(h, 48, out.dir_start);
    put_u32(h, 56, mini_cutoff);
    // With no small streams, the mini FAT start written here is kEnd and its sector count at 64 is
    // 0.
    put_u32(h, 60, mini_fat_start);
    put_u32(h, 64, static_cast<std::uint32_t>((mini_fat_bytes.size() + ss - 1) / ss));
    put_u32(h, 68, kEnd);
    put_u32(h, 72, 0);
    // The 109 header slots list the FAT sectors in order, with kFree after the last one.
    for (std::size_t i = 0; i < 109; ++i)
      put_u32(h, 76 + 4 * i, i < n_fat ? out.fat_start + static_cast<std::uint32_t>(i) : kFree);
    out.bytes = std::move(h);
    for (const auto& s : sectors) out.bytes.insert(out.bytes.end(), s.begin(), s.end());
    out.entries = std::move(es);
    return out;
  }

 private:
  int add(int parent, std::string name, std::uint8_t type, Bytes data) {
    Entry e;
    e.name = std::move(name);
    e.type = type;
    e.parent = parent;
    e.data = std::move(data);
    entries_.push_back(std::move(e));
    return static_cast<int>(entries_.size() - 1);
  }
  int find_or_add_storage(int parent, const std::string& name) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].parent == parent && entries_[i].name == name && entries_[i].type == 1) return static_cast<int>(i);
    return storage(parent, name);
  }

  // The format's order: shorter names first, then by upper-cased code units.
  static bool name_less(const std::string& a, const std::string& b) {
    // Length decides first, so "ab" sorts before "abc". Equal lengths compare upper-cased, so "a"
    // sorts before "B".
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int ca = std::toupper(static_cast<unsigned char>(a[i]));
      const int cb = std::toupper(static_cast<unsigned char>(b[i]));
      if (ca != cb) return ca < cb;
    }
    return false;
  }

  // Makes the middle of sorted[lo, hi) the subtree root and recurses on each half. With five
  // children, the third becomes the root, with the second and fifth below it.
  static std::uint32_t balanced(std::vector<Entry>& es, const std::vector<std::uint32_t>& sorted, std::size_t lo,
                                std::size_t hi) {
    if (lo >= hi) return kNone;
    const std::size_t mid = lo + (hi - lo) / 2;
    es[sorted[mid]].left = balanced(es, sorted, lo, mid);
    es[sorted[mid]].right = balanced(es, sorted, mid + 1, hi);
    return sorted[mid];
  }

  // For the root and each storage, gathers its children by parent index and sorts them in name
  // order, keeping equal names in insertion order. It then hangs the balanced tree from child; a
  // storage with no children gets kNone.
  static void link(std::vector<Entry>& es) {
    for (std::size_t p = 0; p < es.size(); ++p) {
      if (es[p].type != 1 && es[p].type != 5) continue;
      std::vector<std::uint32_t> kids;
      for (std::size_t i = 1; i < es.size(); ++i)
        if (es[i].parent == static_cast<int>(p)) kids.push_back(static_cast<std::uint32_t>(i));
      std::stable_sort(kids.begin(), kids.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return name_less(es[a].name, es[b].name); });
      es[p].child = balanced(es, kids, 0, kids.size());
    }
  }

  static void write_entry(Bytes& dir, std::size_t at, const Entry& e) {
    // Entries are written in index order, so each call appends 128 zeroed bytes for this entry.
    dir.resize(at + 128, 0);
    // At most 31 code units, leaving room in the 64-byte name field for the terminating zero; each
    // byte of the name becomes one 16-bit unit.
    std::size_t units = std::min<std::size_t>(e.name.size(), 31);
    for (std::size_t i = 0; i < units; ++i) put_u16(dir, at + 2 * i, static_cast<unsigned char>(e.name[i]));
    // The length is in bytes and includes the terminator, e.g. "Root Entry" gives 2 * 10 + 2 = 22.
    put_u16(dir, at + 64, static_cast<std::uint16_t>(2 * units + 2));
    dir[at + 66] = e.type;
    dir[at + 67] = 1;  // black
    put_u32(dir, at + 68, e.left);
    put_u32(dir, at + 72, e.right);
    put_u32(dir, at + 76, e.child);
    std::copy(e.clsid.begin(), e.clsid.end(), dir.begin() + static_cast<std::ptrdiff_t>(at + 80));
    put_u32(dir, at + 96, e.state_bits);
    put_u64(dir, at + 100, e.created);
    put_u64(dir, at + 108, e.modified);
    put_u32(dir, at + 116, e.start);
    put_u64(dir, at + 120, e.size);
  }

  unsigned shift_;
  std::vector<Entry> entries_;
};

}  // namespace cfb_test
