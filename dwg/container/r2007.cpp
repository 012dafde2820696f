/*
 * Reads an R2007 container. After the plain header, the file header at 0x80 is de-interleaved as 3
 * codewords of 239 data bytes and unpacked into a 272-byte record, whose fields locate the page
 * map and the section map. The page map is read first because the section map's location is found
 * through it by page id. Both system pages draw on one Budget, which read_sections then also uses
 * with parse_section_map and read_section to build every section.
 */
#include "dwg/container/r2007.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/byte_cursor.h"
#include "core/encoding/encoding.h"
#include "core/saturating.h"
#include "dwg/container/lz77_r2007.h"
#include "dwg/container/paged.h"
#include "dwg/container/plain_header.h"
#include "dwg/container/reed_solomon.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2007 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint64_t kHeaderAt = 0x80;
constexpr std::size_t kHeaderEncoded = 1024;
// 3 * 239 = 717 data bytes out of the 3 * 255 interleaved codeword bytes.
constexpr std::size_t kHeaderDecoded = 717;  // 3 codewords of 239 data bytes
constexpr std::size_t kRecordSize = 272;
using velmox_core::sat::kMax;

// |v| of a signed 64-bit value, without negating the minimum.
std::uint64_t magnitude(std::int64_t v) {
  // Negating in unsigned arithmetic avoids overflow; for INT64_MIN the result is 2^63.
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderAt + kHeaderEncoded) return std::unexpected(Error::eof(kHeaderAt, kHeaderEncoded));
  const std::vector<std::uint8_t> decoded =
      reed_solomon::deinterleave(bytes.subspan(kHeaderAt, kHeaderEncoded), 3, 239, kHeaderDecoded);
  ByteCursor cur(decoded, kHeaderAt);
  // A signed count at offset 24: positive means the payload is compressed, zero or negative means
  // it is stored; its magnitude is the payload length in either case.
  const std::int32_t c = *cur.le_at<std::int32_t>(24);
  const std::uint64_t length = magnitude(c);
  // The payload starts at byte 32, so at most 717 - 32 = 685 bytes are available.
  if (length > kHeaderDecoded - 32) {
    return std::unexpected(
        Error::invalid(kHeaderAt, "R2007 file header payload of " + std::to_string(length) + " bytes"));
  }
  const auto payload = std::span<const std::uint8_t>(decoded).subspan(32, static_cast<std::size_t>(length));
  std::vector<std::uint8_t> record;
  if (c > 0) {
    auto out = lz77_r2007::decompress(payload, kRecordSize, kHeaderAt);
    if (!out) return std::unexpected(out.error());
    record = std::move(*out);
  } else {
    record.assign(payload.begin(), payload.begin() + std::min<std::size_t>(payload.size(), kRecordSize));
  }
  // Zero padding keeps every fixed offset read by parse_header_record inside the record, even when
  // decompression or the copy gave fewer bytes.
  record.resize(kRecordSize, 0);
  return record;
}

// The highest field read is at 216, ending at byte 224 of 272.
HeaderRecord parse_header_record(std::span<const std::uint8_t, 272> record) {
  ByteCursor cur(record);
  const auto at = [&](std::size_t off) { return *cur.le_at<std::uint64_t>(off); };
  HeaderRecord h;
  h.page_map_correction = at(24);
  h.page_map_offset = at(56);
  h.page_map_compressed = at(80);
  h.page_map_uncompressed = at(88);
  h.max_page_id = at(104);
  h.section_map_compressed = at(176);
  h.section_map_page_id = at(192);
  h.section_map_uncompressed = at(200);
  h.section_map_correction = at(216);
  return h;
}

Result<std::vector<std::uint8_t>> read_system_page(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                                   std::uint64_t compressed_size, std::uint64_t uncompressed_size,
                                                   std::uint64_t correction, Budget& budget) {
  // The base is added only after the check, so the sum cannot wrap.
  if (offset > kMax - kPageBase) return std::unexpected(Error::invalid(kHeaderAt, "system page offset"));
  const std::uint64_t at = offset + kPageBase;
  if (compressed_size > kMax - 7) return std::unexpected(Error::invalid(at, "page size"));
  const std::uint64_t factor = correction == 0 ? 1 : correction;
  // The stored size is rounded up to a multiple of 8, then multiplied by the correction (0 counts
  // as 1), and cut into 239-byte data blocks that take 255 bytes each on disk. For example, a size
  // of 100 rounds to 104, which needs 1 block, so 255 bytes are read.
  const std::uint64_t rounded = (compressed_size + 7) & ~std::uint64_t{7};
  if (rounded != 0 && factor > kMax / rounded) return std::unexpected(Error::invalid(at, "page size"));
  const std::uint64_t total = rounded * factor;
  const std::uint64_t blocks = total / 239 + (total % 239 != 0 ? 1 : 0);
  if (blocks > kMax / 255) return std::unexpected(Error::invalid(at, "page size"));
  const std::uint64_t on_disk = blocks * 255;
  // The check is written as a subtraction so that at + on_disk cannot overflow.
  if (on_disk > bytes.size() || at > bytes.size() - on_disk) return std::unexpected(Error::eof(at, on_disk));
  if (uncompressed_size > kSystemPageMax) {
    return std::unexpected(
        Error::invalid(at, "system page of " + std::to_string(uncompressed_size) + " bytes"));
  }
  const std::vector<std::uint8_t> data = reed_solomon::deinterleave(
      bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(on_disk)), blocks, 239, total);

  // The full unpacked size is charged before decoding. On failure it is returned whole; otherwise
  // only the unused part is returned, at the end.
  VELMOX_TRY(budget.take(uncompressed_size));
  // Decompression never reads past what de-interleaving produced.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), compressed_size));
  std::vector<std::uint8_t> out;
  // A page counts as compressed only if it is smaller stored than unpacked; otherwise at most
  // uncompressed_size bytes are copied.
  if (compressed_size < uncompressed_size) {
    auto r = inflation_checked(lz77_r2007::decompress(std::span(data).first(m), uncompressed_size, at), m);
    if (!r) {
      budget.give_back(uncompressed_size);
      return std::unexpected(r.error());
    }
    out = std::move(*r);
  } else {
    out.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(m, uncompressed_size)));
  }
  budget.give_back(uncompressed_size - out.size());
  return out;
}

Result<PageMap> parse_page_map(std::span<const std::uint8_t> data, std::uint64_t max_page_id, Container& c) {
  PageMap map;
  ByteCursor pm(data);
  std::uint64_t running = 0;
  // Each entry is 16 bytes: a size, then a signed id whose sign is dropped. Trailing bytes shorter
  // than an entry are ignored. Offsets are running sums, so sizes 0x400 and 0x800 give offsets 0
  // and 0x400.
  while (pm.remaining() >= 16) {
    const std::uint64_t size = *pm.u64();
    const std::uint64_t id = magnitude(*pm.i64());
    if (max_page_id != 0 && id > max_page_id) {
      c.warn("dwg.page_map", "page id " + std::to_string(id) + " above the maximum " + std::to_string(max_page_id));
    }
    if (size > kMax - running) return std::unexpected(Error::invalid(pm.offset(), "page map offset overflow"));
    map.add(id, PageLocation{running, size});
    running += size;
  }
  // The map is sealed here, before any find on it.
  map.seal();
  return map;
}

Result<SectionMap> parse_section_map(std::span<const std::uint8_t> data, std::uint64_t page_limit) {
  static const velmox_core::encoding::Encoding& utf16le = *velmox_core::encoding::for_label("utf-16le");
  SectionMap map;
  ByteCursor cur(data);
  // Each record opens with eight 64-bit fields (64 bytes), followed by the name and the page
  // entries.
  while (cur.remaining() >= 64) {
    const std::size_t p = cur.position();
    SectionInfo info;
    info.size = *cur.u64();
    VELMOX_TRY(cur.u64());  // maximum size
    info.encrypted = *cur.u64();
    VELMOX_TRY(cur.u64());  // hash code
    const std::uint64_t name_length = *cur.u64();
    VELMOX_TRY(cur.u64());
    info.encoding = *cur.u64();
    const std::uint64_t page_count = *cur.u64();
    if (name_length > cur.remaining()) return std::unexpected(Error::invalid(p + 64, "section name length"));
    auto raw_name = cur.bytes(static_cast<std::size_t>(name_length));
    if (!raw_name) return std::unexpected(raw_name.error());
    // An odd last byte is dropped before UTF-16 decoding, and trailing NULs are trimmed from the
    // name.
    std::string name = velmox_core::encoding::decode(utf16le, raw_name->first(raw_name->size() & ~std::size_t{1})).text;
    while (!name.empty() && name.back() == '\0') name.pop_back();

    // Checked before anything is reserved: 56 bytes per page must be there.
    if (page_count > page_limit || page_count * 56 > cur.remaining()) {
      return std::unexpected(Error::invalid(cur.offset(), "section " + text::quoted(name) + " page count"));
    }
    info.pages.reserve(static_cast<std::size_t>(page_count));
    // Each page entry is 56 bytes: five 64-bit fields plus 16 skipped bytes.
    for (std::uint64_t k = 0; k < page_count; ++k) {
      PageRef ref;
      ref.start_offset = *cur.u64();
      VELMOX_TRY(cur.u64());  // size
      ref.page_id = *cur.u64();
      ref.uncompressed_size = *cur.u64();
      ref.compressed_size = *cur.u64();
      VELMOX_TRY(cur.skip(16));  // checksum, CRC
      info.pages.push_back(ref);
    }
    // Unnamed sections are dropped; a repeated name replaces the earlier entry.
    if (!name.empty()) map[std::move(name)] = std::move(info);
  }
  return map;
}

Result<Container> read(std::span<const std::uint8_t> bytes, VersionIndex version, const velmox_core::Limits& limits,
                       velmox_core::ModelBudget* model) {
  Container c;
  c.version = version;
  ByteCursor cur(bytes);
  VELMOX_TRY(read_plain_header(cur, c));

  auto record = read_file_header(bytes);
  if (!record) return std::unexpected(context("R2007 file header", record.error()));
  const HeaderRecord h = parse_header_record(std::span<const std::uint8_t, kRecordSize>(record->data(), kRecordSize));

  Budget budget(limits.max_decompressed_bytes, model);
  auto page_map_page = read_system_page(bytes, h.page_map_offset, h.page_map_compressed, h.page_map_uncompressed,
                                        h.page_map_correction, budget);
  if (!page_map_page) return std::unexpected(context("page map", page_map_page.error()));
  auto page_map = parse_page_map(*page_map_page, h.max_page_id, c);
  if (!page_map) return std::unexpected(page_map.error());
  // The page map buffer is released once the map has been built from it.
  page_map_page->clear();
  page_map_page->shrink_to_fit();

  // The section map page is looked up by id in the page map; its offset is again relative to
  // kPageBase.
  const PageLocation* sm = page_map->find(h.section_map_page_id);
  if (sm == nullptr) {
    return std::unexpected(Error::invalid(
        kHeaderAt, "section map page " + std::to_string(h.section_map_page_id) + " not in page map"));
  }
  auto section_map_page = read_system_page(bytes, sm->offset, h.section_map_compressed,
                                           h.section_map_uncompressed, h.section_map_correction, budget);
  // The section map page's Result is passed on as it is, without being checked here.
  VELMOX_TRY(read_sections<SectionMap>(bytes, std::move(section_map_page), parse_section_map, read_section, *page_map, budget, c));
  return c;
}

}  // namespace velmox_dwg::container::r2007
