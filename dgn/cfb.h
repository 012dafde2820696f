// Compound-file (MS-CFB) reader of the DGN component.
//
// A compound file is a small file system inside one file: a header, a FAT of
// sector chains, a directory of storages and streams (red-black sibling trees
// below each storage) and a mini stream for short streams. `CompoundFile`
// parses one held in memory, lists every storage and stream under its full
// path and reads a stream's bytes on request. Every walk is bounded by the
// input: chains by the file's sector count, the directory by visited flags
// and a depth of 64. Structural problems are errors; nothing is repaired.
//
//   auto cf = CompoundFile::parse(bytes, true);
//   for (const auto& p : cf->paths) if (p.kind == EntryKind::Stream) cf->read_stream(p.index);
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

/// One reachable storage or stream.
struct PathEntry {
  std::string path;       ///< names from the root's children down, joined with "/"
  std::size_t index = 0;  ///< directory index (what `read_stream` takes)
  std::uint64_t size = 0;
  EntryKind kind = EntryKind::Empty;
};

/// A parsed compound file. Borrows the input bytes: it must not outlive them.
struct CompoundFile {
  std::vector<std::uint32_t> fat;
  std::vector<std::uint32_t> mini_fat;    ///< empty unless the mini stream was loaded
  std::vector<std::uint8_t> mini_stream;  ///< the root entry's stream; empty unless loaded
  std::vector<DirEntry> entries;          ///< entry 0 is the root
  std::vector<PathEntry> paths;           ///< every reachable entry, in directory-tree order
  std::span<const std::uint8_t> data;
  std::size_t sector_size = 512;
  std::size_t mini_sector_size = 64;
  std::uint64_t mini_cutoff = 4096;
  std::uint16_t version = 0;  ///< the header's major version

  /// Parses header, DIFAT, FAT and directory and lists the paths; with
  /// `load_mini` also the mini FAT and mini stream (needed by `read_stream`
  /// for short streams). Fails with end of data below 512 bytes, the
  /// unknown-format error for a wrong signature, invalid data otherwise.
  [[nodiscard]] static velmox_core::Result<CompoundFile> parse(std::span<const std::uint8_t> bytes, bool load_mini);

  /// The bytes of the regular sector chain at `start`; with `size`, exactly
  /// that many bytes. The chain may read at most the file's sector count.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_chain(std::uint32_t start,
                                                                          std::optional<std::uint64_t> size) const;

  /// The bytes of the stream at directory `index`, exactly its size.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_stream(std::size_t index) const;

  /// The path entry whose path equals `path` (exact comparison), or nullptr.
  [[nodiscard]] const PathEntry* find(std::string_view path) const;

  /// The number of whole sectors of the file, the header slot included.
  std::uint64_t sector_count() const { return data.size() / sector_size; }
};

/// One directory entry from its 128 bytes (shorter input reads as zeros).
[[nodiscard]] DirEntry parse_dir_entry(std::span<const std::uint8_t> bytes);

/// Whether `bytes` parse as a compound file whose root storage directly holds
/// an entry called `name` (ASCII letters compared without case). Never fails:
/// input that does not parse answers false.
[[nodiscard]] bool root_contains(std::span<const std::uint8_t> bytes, std::string_view name);

/// ASCII A-Z folded to a-z; other bytes unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace velmox_dgn::cfb
