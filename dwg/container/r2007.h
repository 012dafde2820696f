// The R2007 layout: a Reed-Solomon interleaved file header, page map and
// section map, and sections assembled from (usually interleaved) data pages,
// all compressed with the R2007 LZ77 variant.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "dwg/container/budget.h"
#include "dwg/container/container.h"
#include "dwg/container/flat_map.h"
#include "dwg/container/paged.h"

namespace velmox_dwg::container::r2007 {

/// Data pages and system pages are addressed from this file offset.
inline constexpr std::uint64_t kPageBase = 0x480;

/// The fields of the 272-byte header record that the read uses.
struct HeaderRecord {
  std::uint64_t page_map_correction = 0;
  std::uint64_t page_map_offset = 0;
  std::uint64_t page_map_compressed = 0;
  std::uint64_t page_map_uncompressed = 0;
  std::uint64_t max_page_id = 0;
  std::uint64_t section_map_compressed = 0;
  std::uint64_t section_map_page_id = 0;
  std::uint64_t section_map_uncompressed = 0;
  std::uint64_t section_map_correction = 0;
};

struct PageLocation {
  std::uint64_t offset = 0;  ///< relative to 0x480
  std::uint64_t size = 0;
};
/// |page id| to location; sealed after parsing.
using PageMap = FlatMap<std::uint64_t, PageLocation>;

struct PageRef {
  std::uint64_t start_offset = 0;
  std::uint64_t page_id = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
};

struct SectionInfo {
  std::uint64_t size = 0;
  std::uint64_t encrypted = 0;  ///< 1: encrypted
  std::uint64_t encoding = 0;   ///< 4: pages are Reed-Solomon interleaved
  std::vector<PageRef> pages;
};
using SectionMap = std::map<std::string, SectionInfo>;

/// The 272-byte header record: de-interleaved, then decompressed or copied.
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_file_header(std::span<const std::uint8_t> bytes);
HeaderRecord parse_header_record(std::span<const std::uint8_t, 272> record);

/// A system page at `offset` (relative to 0x480), de-interleaved with 239
/// data bytes per block and decompressed.
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_system_page(
    std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t compressed_size,
    std::uint64_t uncompressed_size, std::uint64_t correction, Budget& budget);

/// Walks the page-map entries (offsets implied from 0); an id above a
/// non-zero `max_page_id` is a warning on `c`.
[[nodiscard]] velmox_core::Result<PageMap> parse_page_map(std::span<const std::uint8_t> data,
                                                          std::uint64_t max_page_id, Container& c);

/// The section map, the sections (a page above 1 MiB is out of range) and
/// the whole layout, as every paged layout declares them.
using Layout = PagedLayout<SectionMap, PageMap>;
[[nodiscard]] Layout::ParseSectionMap parse_section_map;
[[nodiscard]] Layout::ReadSection read_section;
[[nodiscard]] ReadLayout read;

}  // namespace velmox_dwg::container::r2007
