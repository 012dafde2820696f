/*
 * Reads the R2004-and-later paged container. After the plain header, a 0x6C-byte block at 0x80 is
 * unmasked and checked to get the page map address and the two map ids. The page map system page
 * is decompressed and parsed into page number to file address entries, and those locate the
 * section map page. read_sections then parses the section map and pulls the named sections through
 * read_section. All expansion is charged to one Budget built from the limits, so each system
 * page's declared size is taken before it is expanded and the unused part is given back.
 */
#include "dwg/container/r2004.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/byte_cursor.h"
#include "core/encoding/encoding.h"
#include "dwg/container/checksums.h"
#include "dwg/container/lz77_r2004.h"
#include "dwg/container/paged.h"
#include "dwg/container/plain_header.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2004 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint64_t kBlockAt = 0x80;
constexpr std::size_t kBlockSize = 0x6C;

}  // namespace

Result<FileHeader> read_file_header(std::span<const std::uint8_t> bytes, Container& c) {
  const auto ctx = [](Error e) { return std::unexpected(context("R2004 file header", std::move(e))); };
  ByteCursor cur(bytes);
  if (auto plain = read_plain_header(cur, c); !plain) return ctx(plain.error());
  // The two end-of-data errors distinguish input that stops before the block from input that stops
  // inside it; for example, a 0x90-byte file lacks 0x5C bytes of the block (0xEC - 0x90).
  if (bytes.size() < kBlockAt) return ctx(Error::eof(0x1C, kBlockAt - bytes.size()));
  if (bytes.size() < kBlockAt + kBlockSize) return ctx(Error::eof(kBlockAt, kBlockAt + kBlockSize - bytes.size()));

  // The published R2004 header generator: a linear congruential sequence
  // from 1 whose bits 16..23 mask each byte.
  std::array<std::uint8_t, kBlockSize> block;
  // Works on a copy, so unmasking and zeroing the CRC field never touch the caller's bytes.
  std::memcpy(block.data(), bytes.data() + kBlockAt, kBlockSize);
  std::uint32_t x = 1;
  for (auto& b : block) {
    x = x * 0x343FDu + 0x269EC3u;
    b ^= static_cast<std::uint8_t>(x >> 16);
  }
  // Twelve bytes are compared, so the id's trailing zero byte is part of the check.
  if (std::memcmp(block.data(), "AcFssFcAJMB\0", 12) != 0) {
    return ctx(Error::invalid(kBlockAt, "R2004 file header id is not AcFssFcAJMB"));
  }
  ByteCursor blk(block);
  FileHeader h;
  // These unchecked dereferences rely on every offset plus width lying inside the 0x6C-byte block;
  // the last field, 0x68 + 4, ends exactly at its end.
  h.page_map_id = *blk.le_at<std::uint32_t>(0x50);
  const std::uint64_t address = *blk.le_at<std::uint64_t>(0x54);
  h.section_map_id = *blk.le_at<std::uint32_t>(0x5C);
  // Refuses an address that adding 0x100 would wrap, instead of letting it overflow.
  if (address > std::numeric_limits<std::uint64_t>::max() - 0x100) {
    return ctx(Error::invalid(0xDC, "page map address"));
  }
  h.page_map_address = address + 0x100;

  const std::uint32_t stored = *blk.le_at<std::uint32_t>(0x68);
  // The CRC is computed over the unmasked block with its own field zeroed; a mismatch only warns,
  // at file offset 0xE8 (0x80 + 0x68).
  std::memset(block.data() + 0x68, 0, 4);
  const std::uint32_t computed = checksums::crc32(block);
  if (computed != stored) {
    c.warn("dwg.crc_mismatch",
           "R2004 file header CRC " + text::hex_padded(stored, 8) + ", computed " + text::hex_padded(computed, 8),
           0xE8);
  }
  return h;
}

Result<std::vector<std::uint8_t>> read_system_page(std::span<const std::uint8_t> bytes, std::uint64_t address,
                                                   std::uint32_t expected_type, Budget& budget, Container& c) {
  // An address past the end fails as end of data needing the 20-byte page header; an address equal
  // to the size passes here and fails at the head read.
  if (bytes.size() < address) return std::unexpected(Error::eof(address, 20));
  ByteCursor cur(bytes.subspan(static_cast<std::size_t>(address)), address);
  auto head = cur.bytes(20);
  if (!head) return std::unexpected(head.error());
  ByteCursor h(*head, address);
  // The head holds exactly 20 bytes, so these five little-endian reads at 4-byte steps cannot
  // fail.
  const std::uint32_t type = *h.le_at<std::uint32_t>(0);
  const std::uint32_t decompressed = *h.le_at<std::uint32_t>(4);
  const std::uint32_t compressed = *h.le_at<std::uint32_t>(8);
  const std::uint32_t compression = *h.le_at<std::uint32_t>(12);
  const std::uint32_t stored = *h.le_at<std::uint32_t>(16);
  if (type != expected_type) {
    return std::unexpected(Error::invalid(
        address, "system page type " + text::hex_padded(type, 8) + ", expected " + text::hex_padded(expected_type, 8)));
  }
  // The decompressed size is capped before any budget charge; the compressed size is bounded only
  // by what the file holds, through the bytes read below.
  if (decompressed > kSystemPageMax) {
    return std::unexpected(Error::invalid(address, "system page of " + std::to_string(decompressed) + " bytes"));
  }
  auto data = cur.bytes(compressed);
  if (!data) return std::unexpected(data.error());

  std::array<std::uint8_t, 20> zeroed;
  std::memcpy(zeroed.data(), head->data(), 20);
  std::memset(zeroed.data() + 16, 0, 4);
  // The checksum is seeded with 0, runs over the header with its checksum field zeroed, then
  // continues over the stored data.
  const std::uint32_t computed = checksums::page_checksum(checksums::page_checksum(0, zeroed), *data);
  if (computed != stored) {
    c.warn("dwg.checksum_mismatch",
           "system page checksum " + text::hex_padded(stored, 8) + ", computed " + text::hex_padded(computed, 8),
           address);
  }

  // Charged before expansion; on failure the whole charge is returned, and on a short output the
  // difference is returned, so a page declaring 1000 bytes that yields 900 keeps 900 charged.
  VELMOX_TRY(budget.take(decompressed));
  std::vector<std::uint8_t> out;
  // Compression 2 means LZ77. Any other value is taken as stored bytes, cut to the declared size,
  // so 300 stored bytes with 256 declared keep 256, and a shorter stored page gives no size
  // warning.
  if (compression == 2) {
    // address + 20 is the file offset of the first stored byte, so decoder errors report file
    // positions.
    auto r = inflation_checked(lz77_r2004::decompress(*data, decompressed, address + 20), data->size());
    if (!r) {
      budget.give_back(decompressed);
      return std::unexpected(r.error());
    }
    out = std::move(*r);
  } else {
    out.assign(data->begin(), data->begin() + std::min(compressed, decompressed));
  }
  if (out.size() < decompressed) budget.give_back(decompressed - out.size());
  if (compression == 2 && out.size() != decompressed) {
    c.warn("dwg.size_mismatch",
           "system page decompressed to " + std::to_string(out.size()) + " bytes, header says " +
               std::to_string(decompressed),
           address);
  }
  return out;
}

Result<PageMap> parse_page_map(std::span<const std::uint8_t> data) {
  PageMap map;
  ByteCursor cur(data);
  // Pages lie back to back from 0x100, and every entry's size advances the address whether or not
  // it is kept: entries (1, 0x7400) then (2, 0x100) place page 1 at 0x100 and page 2 at 0x7500.
  std::uint64_t address = 0x100;
  // A trailing remainder under 8 bytes is ignored, and the check covers the two unchecked reads.
  while (cur.remaining() >= 8) {
    const std::int32_t number = *cur.i32();
    const std::uint32_t size = *cur.u32();
    // A negative number marks a gap that advances the address but is not listed; too few bytes for
    // its extra 16 fails.
    if (number < 0) VELMOX_TRY(cur.skip(16));  // a gap: 16 more bytes
    if (size > std::numeric_limits<std::uint64_t>::max() - address) {
      return std::unexpected(Error::invalid(cur.offset(), "page map address overflow"));
    }
    if (number >= 0) map.add(number, PageLocation{address, size});
    address += size;
  }
  map.seal();
  return map;
}

Result<SectionMap> parse_section_map(std::span<const std::uint8_t> data, std::uint64_t page_limit) {
  // Under 4 bytes the missing count bytes are reported at 0; under 20, the missing header bytes
  // are reported from offset 4.
  if (data.size() < 4) return std::unexpected(Error::eof(0, 4 - data.size()));
  if (data.size() < 20) return std::unexpected(Error::eof(4, 20 - data.size()));
  ByteCursor cur(data);
  const std::uint32_t count = *cur.u32();
  VELMOX_TRY(cur.skip(16));
  SectionMap map;
  // Stops at the count or at the end of the data, so a count larger than the entries present is
  // not an error, while a partial entry fails at its read.
  for (std::uint32_t i = 0; i < count && !cur.at_end(); ++i) {
    SectionInfo info;
    auto size = cur.u64();
    if (!size) return std::unexpected(size.error());
    info.size = *size;
    auto pages = cur.u32();
    if (!pages) return std::unexpected(pages.error());
    auto max_page = cur.u32();
    if (!max_page) return std::unexpected(max_page.error());
    info.max_page_size = *max_page;
    VELMOX_TRY(cur.u32());
    auto compressed = cur.u32();
    if (!compressed) return std::unexpected(compressed.error());
    info.compressed = *compressed;
    VELMOX_TRY(cur.u32());
    auto encrypted = cur.u32();
    if (!encrypted) return std::unexpected(encrypted.error());
    info.encrypted = *encrypted;
    auto raw_name = cur.bytes(64);
    if (!raw_name) return std::unexpected(raw_name.error());
    // The 64-byte name ends at its first zero byte, or uses all 64 bytes when there is none, and
    // is decoded as UTF-8.
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(raw_name->data(), 0, 64));
    const std::size_t name_len = zero ? static_cast<std::size_t>(zero - raw_name->data()) : 64;
    std::string name =
        velmox_core::encoding::decode(velmox_core::encoding::utf8(), raw_name->first(name_len)).text;

    // Checked before anything is reserved: 16 bytes per page must be there.
    if (*pages > page_limit || std::uint64_t{*pages} * 16 > cur.remaining()) {
      return std::unexpected(Error::invalid(cur.offset(), "section " + text::quoted(name) + " claims " +
                                                              std::to_string(*pages) + " pages"));
    }
    // The check above bounds this reserve by page_limit and by the remaining input over 16; for
    // example, 10 pages need 160 bytes.
    info.pages.reserve(*pages);
    for (std::uint32_t k = 0; k < *pages; ++k) {
      PageRef ref;
      // Each reference is a signed page number, a data size and a 64-bit start offset, covered by
      // that size check.
      ref.page_number = *cur.i32();
      ref.data_size = *cur.u32();
      ref.start_offset = *cur.u64();
      info.pages.push_back(ref);
    }
    // A repeated name replaces the earlier entry, while the name list built later sees it once.
    map[std::move(name)] = std::move(info);
  }
  return map;
}

Result<Container> read(std::span<const std::uint8_t> bytes, VersionIndex version, const velmox_core::Limits& limits,
                       velmox_core::ModelBudget* model) {
  Container c;
  c.version = version;
  Budget budget(limits.max_decompressed_bytes, model);
  auto header = read_file_header(bytes, c);
  if (!header) return std::unexpected(header.error());

  auto page_map_page = read_system_page(bytes, header->page_map_address, kPageMapType, budget, c);
  if (!page_map_page) return std::unexpected(context("page map", page_map_page.error()));
  auto page_map = parse_page_map(*page_map_page);
  if (!page_map) return std::unexpected(context("page map", page_map.error()));
  page_map_page->clear();
  page_map_page->shrink_to_fit();
  // Page numbers are signed, so an id above the int32 range is treated as unlisted; either way
  // this only warns.
  if (header->page_map_id > std::uint32_t{std::numeric_limits<std::int32_t>::max()} ||
      !page_map->contains(static_cast<std::int32_t>(header->page_map_id))) {
    c.warn("dwg.page_map", "page map id " + std::to_string(header->page_map_id) + " not listed in the page map");
  }

  const PageLocation* sm = header->section_map_id <= std::uint32_t{std::numeric_limits<std::int32_t>::max()}
                               ? page_map->find(static_cast<std::int32_t>(header->section_map_id))
                               : nullptr;
  // Unlike the page map id, an unlisted section map id is fatal, reported at the block's offset.
  if (sm == nullptr) {
    return std::unexpected(Error::invalid(
        kBlockAt, "section map page " + std::to_string(header->section_map_id) + " not in page map"));
  }
  auto section_map_page = read_system_page(bytes, sm->address, kSectionMapType, budget, c);
  // A failed section map page read is passed in as is, and read_sections reports it under the name
  // "section map".
  VELMOX_TRY(read_sections<SectionMap>(bytes, std::move(section_map_page), parse_section_map, read_section, *page_map, budget, c));
  return c;
}

}  // namespace velmox_dwg::container::r2004
