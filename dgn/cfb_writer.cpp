// Compound-file writer: entries by path, then one layout pass.
#include "dgn/cfb_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/encoding/encoding.h"
#include "core/signatures.h"

namespace velmox_dgn::cfb {

using velmox_core::Error;
using velmox_core::error::IoKind;
using velmox_core::Result;
using velmox_core::Status;

namespace {

// Sector markers written into the FAT and directory links; `kFree` (all ones) is also the value
// used for an absent sibling or child link.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
// Streams shorter than 4096 bytes are stored in the mini stream in 64-byte mini sectors; 4096
// bytes or more get regular sectors.
constexpr std::uint64_t kMiniCutoff = 4096;
constexpr std::size_t kMini = 64;

// Pairs the UTF-16LE bytes into code units, low byte first. An encoding failure gives an empty
// string, which the name checks in `storage` and `stream` reject as zero units.
std::u16string utf16(std::string_view s) {
  static const auto* enc = velmox_core::encoding::for_label("utf-16le");
  const auto bytes = velmox_core::encoding::encode(*enc, s);
  std::u16string out;
  if (!bytes) return out;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>((*bytes)[i]) |
                                        (static_cast<std::uint8_t>((*bytes)[i + 1]) << 8)));
  return out;
}

// Folds ASCII a–z and the Latin-1 range 0xE0–0xFE, except 0xF7, by subtracting 32; for example
// 0xE9 becomes 0xC9. Every other code unit is returned unchanged.
char16_t upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// Little-endian stores. The vector overloads write at a byte offset into a buffer that must
// already be large enough.
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = v & 0xFF;
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { put16(b.data() + at, v); }
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { put32(b.data() + at, v); }
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v));
  put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Rounds up; for example ceil_div(100, 64) is 2.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

Error io(std::string text) { return Error::io(IoKind::Other, std::move(text)); }

}  // namespace

// Orders names by UTF-16 length first, then unit by unit after `upper`. "B" sorts before "AA"
// because it is shorter. Names equal after folding compare false both ways.
bool name_less(std::string_view a, std::string_view b) {
  const std::u16string ua = utf16(a), ub = utf16(b);
  if (ua.size() != ub.size()) return ua.size() < ub.size();
  for (std::size_t i = 0; i < ua.size(); ++i) {
    const char16_t x = upper(ua[i]), y = upper(ub[i]);
    if (x != y) return x < y;
  }
  return false;
}

// Any version other than 4 is written as 3. Node 0 is the root, reachable under the empty path,
// which is why "" names the root in `stream` and the setters.
Writer::Writer(std::uint16_t version) : version_(version == 4 ? 4 : 3) {
  Node root;
  root.name = "Root Entry";
  root.kind = EntryKind::Root;
  nodes_.push_back(std::move(root));
  index_.emplace("", 0);
}

// Sorting the (node index, path) pairs yields the paths in creation order, starting with the
// root's empty path.
std::vector<std::string> Writer::paths() const {
  std::vector<std::pair<std::size_t, std::string>> v;
  for (const auto& [p, i] : index_) v.emplace_back(i, p);
  std::sort(v.begin(), v.end());
  std::vector<std::string> out;
  for (auto& [i, p] : v) out.push_back(std::move(p));
  return out;
}

Result<std::size_t> Writer::node(std::string_view path) {
  const auto it = index_.find(std::string(path));
  if (it == index_.end()) return std::unexpected(io("CFB entry not found: " + std::string(path)));
  return it->second;
}

// Walks the path one prefix at a time. Existing storages are reused and missing ones are created
// under the storage reached so far. An empty path does nothing. A prefix that names a stream
// fails. An empty component, as in "a//b" or a trailing "/", fails as an invalid name. Names must
// be 1 to 31 UTF-16 units.
Status Writer::storage(std::string_view path) {
  std::size_t parent = 0;
  std::size_t from = 0;
  while (from <= path.size() && !path.empty()) {
    const std::size_t slash = path.find('/', from);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string here(path.substr(0, end));
    const std::string name(path.substr(from, end - from));
    const auto it = index_.find(here);
    if (it != index_.end()) {
      if (nodes_[it->second].kind == EntryKind::Stream)
        return std::unexpected(io("CFB path component is a stream: " + here));
      parent = it->second;
    } else {
      const std::size_t units = utf16(name).size();
      if (name.empty() || units == 0 || units > 31) return std::unexpected(io("invalid CFB entry name: " + name));
      Node n;
      n.name = name;
      n.kind = EntryKind::Storage;
      nodes_.push_back(std::move(n));
      nodes_[parent].children.push_back(nodes_.size() - 1);
      parent = nodes_.size() - 1;
      index_.emplace(here, parent);
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return {};
}

// The parent, meaning everything before the last '/' or the root when there is no '/', must
// already exist and not be a stream. An existing stream at `path` has its data replaced. A storage
// at `path` fails.
Status Writer::stream(std::string_view path, std::vector<std::uint8_t> data) {
  const std::size_t slash = path.rfind('/');
  const std::string parent_path(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const auto parent = index_.find(parent_path);
  if (parent == index_.end() || nodes_[parent->second].kind == EntryKind::Stream)
    return std::unexpected(io("CFB parent storage is missing: " + parent_path));
  if (const auto it = index_.find(std::string(path)); it != index_.end()) {
    if (nodes_[it->second].kind != EntryKind::Stream)
      return std::unexpected(io("CFB path names a storage: " + std::string(path)));
    nodes_[it->second].data = std::move(data);
    return {};
  }
  const std::size_t units = utf16(name).size();
  if (name.empty() || units == 0 || units > 31) return std::unexpected(io("invalid CFB entry name: " + name));
  Node n;
  n.name = name;
  n.kind = EntryKind::Stream;
  n.data = std::move(data);
  nodes_.push_back(std::move(n));
  nodes_[parent->second].children.push_back(nodes_.size() - 1);
  index_.emplace(std::string(path), nodes_.size() - 1);
  return {};
}

// The path must already exist; "" sets the root entry.
Status Writer::set_clsid(std::string_view path, const std::array<std::uint8_t, 16>& clsid) {
  auto i = node(path);
  if (!i) return std::unexpected(std::move(i).error());
  nodes_[*i].clsid = clsid;
  return {};
}
Status Writer::set_state_bits(std::string_view path, std::uint32_t bits) {
  auto i = node(path);
  if (!i) return std::unexpected(std::move(i).error());
  nodes_[*i].state_bits = bits;
  return {};
}
Status Writer::set_times(std::string_view path, std::uint64_t created, std::uint64_t modified) {
  auto i = node(path);
  if (!i) return std::unexpected(std::move(i).error());
  nodes_[*i].created = created;
  nodes_[*i].modified = modified;
  return {};
}

// Counts every part first, asks `room` for the whole file once, then writes sectors in this order:
// large stream chains, the mini stream, the mini FAT, the directory, the FAT and the DIFAT.
// Returns the file size.
Result<std::size_t> Writer::finish_into(std::uint64_t cap, velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room) const {
  // A sector is 4096 bytes in version 4 and 512 in version 3. `per` is the number of 32-bit FAT
  // entries per sector: 1024 or 128.
  const std::uint64_t ss = version_ == 4 ? 4096 : 512;
  const std::uint64_t per = ss / 4;
  const std::size_t n = nodes_.size();

  // Sector counts of every part, then the FAT and DIFAT that cover them.
  std::uint64_t big_sectors = 0, mini_bytes = 0;
  // Empty streams take no space and keep start `kEnd`. A 100-byte stream adds 128 mini-stream
  // bytes; a 5000-byte stream in version 3 adds ceil(5000/512) = 10 sectors.
  for (std::size_t i = 1; i < n; ++i) {
    const auto& d = nodes_[i];
    if (d.kind != EntryKind::Stream || d.data.empty()) continue;
    if (d.data.size() < kMiniCutoff)
      mini_bytes += ceil_div(d.data.size(), kMini) * kMini;
    else
      big_sectors += ceil_div(d.data.size(), ss);
  }
  const std::uint64_t mini_sectors = ceil_div(mini_bytes, ss);
  // The mini FAT holds one 4-byte entry per 64-byte mini sector. The directory uses 128 bytes per
  // node, so 5 nodes in version 3 take 640 bytes, which is 2 sectors with 3 padding slots.
  const std::uint64_t minifat_sectors = ceil_div(mini_bytes / kMini * 4, ss);
  const std::uint64_t dir_sectors = ceil_div(n * 128, ss);
  const std::uint64_t data_sectors = big_sectors + mini_sectors + minifat_sectors + dir_sectors;
  std::uint64_t fat = 0, difat = 0;
  // The FAT must also cover its own sectors and the DIFAT sectors. The header lists 109 FAT
  // sectors, and each DIFAT sector lists per − 1 more. Both counts only grow, so the loop settles.
  // Example, version 3 with 200 data sectors: f = 2, d = 0, then ceil(202/128) = 2 again, which is
  // stable.
  for (;;) {
    const std::uint64_t f = ceil_div(data_sectors + fat + difat, per);
    const std::uint64_t d = f > 109 ? ceil_div(f - 109, per - 1) : 0;
    if (f == fat && d == difat) break;
    fat = f;
    difat = d;
  }
  const std::uint64_t total_sectors = data_sectors + fat + difat;
  // Sector numbers must stay below the marker values. Dividing `cap` first keeps (total + 1) × ss
  // from overflowing; the +1 is the header sector.
  if (total_sectors >= kDifatSector || total_sectors > (cap / ss) || (total_sectors + 1) * ss > cap)
    return std::unexpected(io("CFB output limit exceeded"));

  // The file is written front to back, each byte once: the header sector
  // (its fields set last), then the sectors in the order they are given out.
  const auto file_size = static_cast<std::size_t>((total_sectors + 1) * ss);
  // The header sector is zeroed here and its fields are filled only after every other sector is
  // written.
  std::uint8_t* const out = room(file_size);
  std::memset(out, 0, static_cast<std::size_t>(ss));
  std::size_t written = static_cast<std::size_t>(ss);
  // The table is sized to whole FAT sectors; entries never given out stay `kFree`.
  std::vector<std::uint32_t> fat_table(static_cast<std::size_t>(fat * per), kFree);
  std::uint32_t next = 0;
  // Appends `bytes` as a fresh chain, its last sector padded with zeros, and
  // returns its first sector.
  auto chain = [&](const std::uint8_t* bytes, std::uint64_t size) -> std::uint32_t {
    const std::uint64_t count = ceil_div(size, ss);
    if (count == 0) return kEnd;
    const std::uint32_t first = next;
    std::memcpy(out + written, bytes, static_cast<std::size_t>(size));
    std::memset(out + written + size, 0, static_cast<std::size_t>(count * ss - size));
    written += static_cast<std::size_t>(count * ss);
    // Sectors are given out consecutively, so each chain links k to k + 1 and ends with `kEnd`. A
    // zero size gives out no sector and returns `kEnd`.
    for (std::uint64_t k = 0; k < count; ++k, ++next) fat_table[next] = k + 1 == count ? kEnd : next + 1;
    return first;
  };
  // Appends a sector of `per` little-endian words.
  auto words = [&](auto word_at) {
    for (std::uint64_t j = 0; j < per; ++j) put32(out + written + j * 4, word_at(j));
    written += static_cast<std::size_t>(ss);
  };
  // Storages and empty streams keep `kEnd`.
  std::vector<std::uint32_t> start(n, kEnd);
  std::vector<std::uint8_t> mini(static_cast<std::size_t>(mini_bytes), 0);
  std::vector<std::uint32_t> minifat(static_cast<std::size_t>(minifat_sectors * per), kFree);
  std::uint32_t mini_next = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto& d = nodes_[i];
    if (d.kind != EntryKind::Stream || d.data.empty()) continue;
    if (d.data.size() >= kMiniCutoff) {
      start[i] = chain(d.data.data(), d.data.size());
      continue;
    }
    // Short streams are packed in order and their start is a mini sector index. A first stream of
    // 100 bytes takes mini sectors 0 and 1 (minifat[0] = 1, minifat[1] = kEnd), so the next starts
    // at 2. The zero padding comes from `mini`'s initial fill.
    const std::uint64_t count = ceil_div(d.data.size(), kMini);
    start[i] = mini_next;
    std::memcpy(mini.data() + std::size_t{mini_next} * kMini, d.data.data(), d.data.size());
    for (std::uint64_t k = 0; k < count; ++k, ++mini_next) minifat[mini_next] = k + 1 == count ? kEnd : mini_next + 1;
  }
  // The root's chain carries the mini stream. Without short streams it is empty and the root's
  // start is `kEnd`.
  start[0] = chain(mini.data(), mini.size());
  std::vector<std::uint8_t> minifat_bytes(minifat.size() * 4);
  for (std::size_t k = 0; k < minifat.size(); ++k) put32(minifat_bytes, k * 4, minifat[k]);
  const std::uint32_t minifat_start = chain(minifat_bytes.data(), minifat_bytes.size());

  // Directory: entry i is node i; each storage's children form a balanced
  // binary tree in name order (all black).
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(dir_sectors * ss), 0);
  // Link slots that are never filled stay `kFree`, the "no entry" value.
  std::vector<std::uint32_t> left(n, kFree), right(n, kFree), child(n, kFree);
  for (std::size_t i = 0; i < n; ++i) {
    // The midpoint of each sorted range becomes the subtree root. With five sorted children a–e, c
    // is the storage's child, b is c's left and a is b's left, e is c's right and d is e's left.
    std::vector<std::size_t> kids = nodes_[i].children;
    std::sort(kids.begin(), kids.end(),
              [&](std::size_t a, std::size_t b) { return name_less(nodes_[a].name, nodes_[b].name); });
    if (kids.empty()) continue;
    // Explicit stack of [lo, hi) ranges with the parent slot to fill.
    struct Span {
      std::size_t lo, hi;
      std::uint32_t* slot;
    };
    std::vector<Span> todo{{0, kids.size(), &child[i]}};
    while (!todo.empty()) {
      const Span s = todo.back();
      todo.pop_back();
      if (s.lo >= s.hi) continue;
      const std::size_t mid = s.lo + (s.hi - s.lo) / 2;
      const std::size_t e = kids[mid];
      *s.slot = static_cast<std::uint32_t>(e);
      todo.push_back({s.lo, mid, &left[e]});
      todo.push_back({mid + 1, s.hi, &right[e]});
    }
  }
  // Slots past the last node are padding entries with all three links set to `kFree`.
  for (std::size_t i = 0; i < dir.size() / 128; ++i) {
    const std::size_t at = i * 128;
    if (i >= n) {
      put32(dir, at + 68, kFree);
      put32(dir, at + 72, kFree);
      put32(dir, at + 76, kFree);
      continue;
    }
    const auto& d = nodes_[i];
    const std::u16string name = utf16(d.name);
    for (std::size_t k = 0; k < name.size(); ++k) put16(dir, at + 2 * k, name[k]);
    // The length in bytes includes the terminator: "Root Entry" has 10 units, giving 22.
    put16(dir, at + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    // Type 5 marks the root, 1 a storage and 2 a stream. Colour 1 marks every entry black.
    dir[at + 66] = d.kind == EntryKind::Root ? 5 : d.kind == EntryKind::Storage ? 1 : 2;
    dir[at + 67] = 1;
    put32(dir, at + 68, left[i]);
    put32(dir, at + 72, right[i]);
    put32(dir, at + 76, child[i]);
    std::memcpy(dir.data() + at + 80, d.clsid.data(), 16);
    put32(dir, at + 96, d.state_bits);
    put64(dir, at + 100, d.created);
    put64(dir, at + 108, d.modified);
    // The root's start and size describe the mini stream; storages store 0 for both.
    const std::uint64_t size = i == 0 ? mini.size() : d.kind == EntryKind::Stream ? d.data.size() : 0;
    put32(dir, at + 116, i == 0 || d.kind == EntryKind::Stream ? start[i] : 0);
    put64(dir, at + 120, size);
  }
  // The directory is the last data chain, so the FAT sectors come right after it.
  const std::uint32_t dir_start = chain(dir.data(), dir.size());

  // FAT and DIFAT sectors mark themselves in the FAT; their counts were included in the fixed
  // point above.
  const std::uint32_t fat_start = next;
  for (std::uint64_t k = 0; k < fat; ++k) fat_table[next++] = kFatSector;
  const std::uint32_t difat_start = difat ? next : kEnd;
  for (std::uint64_t k = 0; k < difat; ++k) fat_table[next++] = kDifatSector;
  for (std::uint64_t k = 0; k < fat; ++k)
    words([&](std::uint64_t j) { return fat_table[static_cast<std::size_t>(k * per + j)]; });
  // DIFAT sectors: per - 1 FAT sector numbers each, then the next one.
  for (std::uint64_t k = 0; k < difat; ++k)
    words([&](std::uint64_t j) -> std::uint32_t {
      // The last word links to the next DIFAT sector, which follows directly, or is `kEnd`. The
      // other words list FAT sectors from the 110th onward; for example, in version 3 the first
      // DIFAT sector covers FAT indices 109 to 235.
      if (j + 1 == per) return k + 1 == difat ? kEnd : static_cast<std::uint32_t>(difat_start + k + 1);
      const std::uint64_t f = 109 + k * (per - 1) + j;
      return f < fat ? static_cast<std::uint32_t>(fat_start + f) : kFree;
    });
  // Checks that the counting pass and the writing pass agree on the size.
  if (written != file_size) return std::unexpected(io("CFB layout mismatch"));

  // Minor version 0x3E, byte-order mark 0xFFFE, sector shift 12 or 9, mini shift 6. The directory
  // sector count is stored only for version 4.
  std::memcpy(out, velmox_core::signature::kCompoundFile.data(), velmox_core::signature::kCompoundFile.size());
  put16(out + 24, 0x003E);
  put16(out + 26, version_);
  put16(out + 28, 0xFFFE);
  put16(out + 30, version_ == 4 ? 12 : 9);
  put16(out + 32, 6);
  put32(out + 40, version_ == 4 ? static_cast<std::uint32_t>(dir_sectors) : 0);
  put32(out + 44, static_cast<std::uint32_t>(fat));
  put32(out + 48, dir_start);
  put32(out + 56, static_cast<std::uint32_t>(kMiniCutoff));
  put32(out + 60, minifat_sectors ? minifat_start : kEnd);
  put32(out + 64, static_cast<std::uint32_t>(minifat_sectors));
  put32(out + 68, difat_start);
  put32(out + 72, static_cast<std::uint32_t>(difat));
  // The header's DIFAT lists the first 109 FAT sectors; unused slots are `kFree`.
  for (std::uint64_t k = 0; k < 109; ++k)
    put32(out + 76 + k * 4, k < fat ? static_cast<std::uint32_t>(fat_start + k) : kFree);
  return file_size;
}

// Backs `room` with a vector resized to the requested size, which the writer then fills.
Result<std::vector<std::uint8_t>> Writer::finish(std::uint64_t cap) const {
  std::vector<std::uint8_t> out;
  auto size = finish_into(cap, [&](std::size_t n) {
    out.resize(n);
    return out.data();
  });
  if (!size) return std::unexpected(std::move(size).error());
  return out;
}

}  // namespace velmox_dgn::cfb
