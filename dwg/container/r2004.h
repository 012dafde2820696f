// The R2004 layout (also R2010, R2013, R2018): a scrambled file header, a
// page map and a section map in LZ77-compressed system pages, and sections
// assembled from checksummed data pages.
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

namespace velmox_dwg::container::r2004 {

inline constexpr std::uint32_t kPageMapType = 0x41630E3B;
inline constexpr std::uint32_t kSectionMapType = 0x4163003B;
inline constexpr std::uint32_t kDataPageType = 0x4163043B;

/// Where a page lies in the file.
struct PageLocation {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};
/// Page number to location; sealed after parsing.
using PageMap = FlatMap<std::int32_t, PageLocation>;

/// One page reference of a section description.
struct PageRef {
  std::int32_t page_number = 0;
  std::uint32_t data_size = 0;     ///< compressed size
  std::uint64_t start_offset = 0;  ///< in the section
};

struct SectionInfo {
  std::uint64_t size = 0;
  std::uint32_t max_page_size = 0;  ///< maximum decompressed page size
  std::uint32_t compressed = 0;     ///< 2: R2004 LZ77
  std::uint32_t encrypted = 0;      ///< 1: encrypted
  std::vector<PageRef> pages;
};
using SectionMap = std::map<std::string, SectionInfo>;

/// The fields of the unscrambled file header block that the read uses.
struct FileHeader {
  std::uint32_t page_map_id = 0;
  std::uint64_t page_map_address = 0;  ///< file address (already + 0x100)
  std::uint32_t section_map_id = 0;
};

/// Reads the plain and the scrambled file header (CRC mismatch is a
/// warning on `c`).
[[nodiscard]] velmox_core::Result<FileHeader> read_file_header(std::span<const std::uint8_t> bytes, Container& c);

/// Reads, checks and decompresses the system page at `address`.
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> read_system_page(std::span<const std::uint8_t> bytes,
                                                                              std::uint64_t address,
                                                                              std::uint32_t expected_type,
                                                                              Budget& budget, Container& c);

/// Walks the page-map entries (page addresses implied from 0x100 on).
[[nodiscard]] velmox_core::Result<PageMap> parse_page_map(std::span<const std::uint8_t> data);

/// The section map, the sections (a page size above 1 MiB is out of range)
/// and the whole layout, as every paged layout declares them.
using Layout = PagedLayout<SectionMap, PageMap>;
[[nodiscard]] Layout::ParseSectionMap parse_section_map;
[[nodiscard]] Layout::ReadSection read_section;
[[nodiscard]] ReadLayout read;

}  // namespace velmox_dwg::container::r2004
