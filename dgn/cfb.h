// Compound-file (MS-CFB) reader of the DGN component.
//
// A compound file is a small file system inside one file: a header, a FAT of
// sector chains, a directory of storages and streams (red-black sibling trees
// below each storage) and a mini stream for short streams. `CompoundFile`
// parses one held in memory, lists every reachable storage and stream as a
// tree (each entry knows its storage by position, no path strings are kept)
// and reads a stream's bytes on request. Every walk is bounded by the input:
// chains by the file's sector count, the directory by visited flags and a
// depth of 64. Structural problems are errors; nothing is repaired.
//
//   auto cf = CompoundFile::parse(bytes, true);
//   for (const auto& p : cf->paths) if (p.kind == EntryKind::Stream) cf->read_stream(p.index);
//   const auto* h = cf->child(kNoParent, "Dgn~H", true);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model_budget.h"

namespace velmox_dgn::cfb {

/// Sector numbers above this value are markers (end of chain, free, FAT and
/// DIFAT sectors); they end a chain.
inline constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
/// The "no entry" index of sibling and child links.
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

enum class EntryKind : std::uint8_t { Empty, Storage, Stream, Root, Other };

/// One 128-byte directory entry.
struct DirEntry {
  std::string name;                 ///< UTF-8 of the stored UTF-16LE name
  std::uint64_t size = 0;           ///< stream size (low 32 bits of the stored size)
  std::uint32_t left = kNoStream;   ///< left sibling index
  std::uint32_t right = kNoStream;  ///< right sibling index
  std::uint32_t child = kNoStream;  ///< root of the storage's sibling tree
  std::uint32_t start = 0;          ///< starting sector (mini sector below the cutoff)
  EntryKind kind = EntryKind::Empty;
  std::uint8_t type_byte = 0;            ///< the stored object type (what `Other` holds)
  std::uint8_t color = 0;                ///< red-black colour flag as stored
  std::array<std::uint8_t, 16> clsid{};  ///< class identifier as stored
  std::uint32_t state_bits = 0;
  std::uint64_t created = 0;   ///< FILETIME as stored
  std::uint64_t modified = 0;  ///< FILETIME as stored
};

/// The parent position of the root storage's children.
inline constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

/// One reachable storage or stream. A storage's descendants follow it
/// directly in `CompoundFile::paths`, up to the position `end`.
struct PathEntry {
  std::size_t index = 0;  ///< directory index (what `read_stream` takes)
  std::uint64_t size = 0;
  std::uint32_t parent = kNoParent;  ///< position of the holding storage in `paths`
  std::uint32_t end = 0;             ///< one past the position of the last descendant
  EntryKind kind = EntryKind::Empty;
};

/// A parsed compound file. Borrows the input bytes: it must not outlive them.
struct CompoundFile {
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;  ///< empty unless the mini stream was loaded
  /// The regular sectors of the root entry's stream (the mini stream), in
  /// chain order: its bytes stay in the file and are read through these.
  /// Empty unless loaded.
  std::vector<std::uint32_t> mini_sectors;
  /// The bytes of the mini stream, all of them inside the file (the last
  /// sector may be cut by the end of the file after them); 0 unless loaded.
  std::uint64_t mini_stream_size = 0;
  std::vector<DirEntry> entries;          ///< entry 0 is the root
  std::vector<PathEntry> paths;           ///< every reachable entry, in directory-tree order
  std::span<const std::uint8_t> data;
  std::size_t sector_size = 512;
  std::size_t mini_sector_size = 64;
  std::uint64_t mini_cutoff = 4096;
  std::uint16_t version = 0;  ///< the header's major version

  /// Parses header, DIFAT, FAT and directory and lists the paths; with
  /// `load_mini` also the mini FAT and mini stream (needed by `read_stream`
  /// for short streams). With `budget`, each directory entry and the mini
  /// stream are charged to it before they are held. Fails with end of data
  /// below 512 bytes, the unknown-format error for a wrong signature, the
  /// budget's error, invalid data otherwise.
  [[nodiscard]] static velmox_core::Result<CompoundFile> parse(std::span<const std::uint8_t> bytes, bool load_mini,
                                                               velmox_core::ModelBudget* budget = nullptr);

  /// The bytes of the regular sector chain at `start`; with `size`, exactly
  /// that many bytes. The chain may read at most the file's sector count.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_chain(std::uint32_t start,
                                                                          std::optional<std::uint64_t> size) const;

  /// The bytes of the stream at directory `index`, exactly its size.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_stream(std::size_t index) const;

  /// The bytes of the stream at directory `index` without a copy, when it
  /// is a regular stream whose sectors follow one another in the file, or a
  /// short one whose mini sectors follow one another in the loaded mini
  /// stream and lie in sectors of it that follow one another in the file:
  /// then the same bytes as `read_stream`. Empty otherwise (an empty
  /// stream, a chain that jumps, a range outside the file or the mini
  /// stream), when `read_stream` is the way to read it.
  [[nodiscard]] std::span<const std::uint8_t> contiguous_stream(std::size_t index) const;

  /// The first bytes of the stream at directory `index`, at most `n` and at
  /// most one sector, without a copy: what its first sector holds, or an
  /// empty span when that sector lies outside the file.
  [[nodiscard]] std::span<const std::uint8_t> stream_head(std::size_t index, std::size_t n) const;

  /// The path entry whose path equals `path` (exact comparison), or nullptr.
  [[nodiscard]] const PathEntry* find(std::string_view path) const;

  /// The names from the root's children down to `p`, joined with "/".
  [[nodiscard]] std::string path(const PathEntry& p) const;

  /// The first child called `name` of the storage at position `parent`
  /// (`kNoParent`: the root), ASCII letters compared without case when
  /// `fold_case`; nullptr when there is none.
  [[nodiscard]] const PathEntry* child(std::uint32_t parent, std::string_view name, bool fold_case) const;

  /// The positions in `paths` of the children of the storage at `parent`.
  template <class F>
  void for_each_child(std::uint32_t parent, F&& f) const {
    std::size_t i = parent == kNoParent ? 0 : std::size_t{parent} + 1;
    const std::size_t last = parent == kNoParent ? paths.size() : paths[parent].end;
    for (; i < last; i = paths[i].end) f(static_cast<std::uint32_t>(i));
  }

  /// The position of `p` in `paths`.
  std::uint32_t position(const PathEntry& p) const { return static_cast<std::uint32_t>(&p - paths.data()); }

  /// The number of whole sectors of the file, the header slot included.
  std::uint64_t sector_count() const { return data.size() / sector_size; }

  /// The file offset of byte `at` of the mini stream (below
  /// `mini_stream_size`).
  std::uint64_t mini_offset(std::uint64_t at) const {
    return (std::uint64_t{mini_sectors[static_cast<std::size_t>(at / sector_size)]} + 1) * sector_size +
           at % sector_size;
  }
};

/// One directory entry from its 128 bytes (shorter input reads as zeros).
[[nodiscard]] DirEntry parse_dir_entry(std::span<const std::uint8_t> bytes);

/// Whether `bytes` hold a compound file whose root storage directly holds an
/// entry called `name` (ASCII letters compared without case). Reads the
/// header, the FAT and only the directory entries of the root's children.
/// Never fails: input that does not parse answers false.
[[nodiscard]] bool root_contains(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace velmox_dgn::cfb
