// R2004 data pages: from a section description to the section's bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "dwg/container/checksums.h"
#include "dwg/container/lz77_r2004.h"
#include "dwg/container/paged.h"
#include "dwg/container/r2004.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2004 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint32_t kMaxPageSize = 0x100000;  // 1 MiB
constexpr std::uint32_t kPageMask = 0x4164536B;

using Placed = PlacedPage<PageRef, PageLocation>;

// One data page's stored data, after its header and checksums. Errors are
// the page's own; checksum and size disagreements are warnings.
Result<std::span<const std::uint8_t>> page_data(std::span<const std::uint8_t> bytes, const Placed& page,
                                                Container& c) {
  const std::uint64_t at = page.where.address;
  if (at > bytes.size()) return std::unexpected(Error::eof(at, 32));
  ByteCursor cur(bytes.subspan(static_cast<std::size_t>(at)), at);
  auto masked = cur.bytes(32);
  if (!masked) return std::unexpected(masked.error());
  std::array<std::uint8_t, 32> head;
  const std::uint32_t mask = kPageMask ^ static_cast<std::uint32_t>(at);
  for (std::size_t i = 0; i < 32; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, masked->data() + i, 4);
    w ^= mask;
    std::memcpy(head.data() + i, &w, 4);
  }
  ByteCursor h(head, at);
  const std::uint32_t type = *h.le_at<std::uint32_t>(0);
  const std::uint32_t size = *h.le_at<std::uint32_t>(8);
  const std::uint32_t header_sum = *h.le_at<std::uint32_t>(24);
  const std::uint32_t data_sum = *h.le_at<std::uint32_t>(28);
  if (type != kDataPageType) {
    return std::unexpected(Error::invalid(at, "data page type " + text::hex_padded(type, 8)));
  }
  if (size != page.ref.data_size) {
    c.warn("dwg.size_mismatch",
           "data page size " + std::to_string(size) + " differs from section map " +
               std::to_string(page.ref.data_size),
           at);
  }
  auto data = cur.bytes(size);
  if (!data) return std::unexpected(data.error());

  const std::uint32_t data_computed = checksums::page_checksum(0, *data);
  std::memset(head.data() + 24, 0, 4);
  const std::uint32_t header_computed = checksums::page_checksum(data_computed, head);
  if (data_computed != data_sum || header_computed != header_sum) {
    c.warn("dwg.checksum_mismatch",
           "data page checksums " + text::hex_padded(data_sum, 8) + "/" + text::hex_padded(header_sum, 8) +
               ", computed " + text::hex_padded(data_computed, 8) + "/" + text::hex_padded(header_computed, 8),
           at);
  }
  return *data;
}

// One data page's bytes: decoded into `window` when it is not empty, else
// into `expanded`, or, when stored uncompressed, its bytes in the file (not
// copied first).
Result<std::span<const std::uint8_t>> read_page(std::span<const std::uint8_t> bytes, const SectionInfo& info,
                                                const Placed& page, std::span<std::uint8_t> window,
                                                std::vector<std::uint8_t>& expanded, Container& c) {
  auto data = page_data(bytes, page, c);
  if (!data) return std::unexpected(std::move(data).error());
  if (info.compressed != 2) return data->first(std::min<std::size_t>(data->size(), info.max_page_size));
  return expand_page<lz77_r2004::decompress_into, lz77_r2004::decompress>(*data, info.max_page_size,
                                                                         page.where.address + 32, window, expanded);
}

}  // namespace

Result<std::vector<std::uint8_t>> read_section(std::span<const std::uint8_t> bytes, std::string_view name,
                                               const SectionInfo& info, const PageMap& pages, Budget& budget,
                                               Container& c) {
  const std::string sname(name);
  if (info.max_page_size < 1 || info.max_page_size > kMaxPageSize) {
    return std::unexpected(
        Error::invalid(0, "section " + sname + " has page size " + text::hex(info.max_page_size)));
  }
  const std::vector<Placed> kept =
      unique_pages(name, info.pages, pages, &PageRef::page_number, &PageLocation::address, c);

  // What the pages can hold at most, plus room for gaps; the zero fill of
  // gaps and end adds at most one page more than the pages can hold,
  // whatever size the section claims.
  const std::uint64_t max_page = info.max_page_size;
  std::uint64_t held = 0;
  for (const Placed& p : kept) {
    const std::uint64_t page_bound = info.compressed == 2 ? std::uint64_t{p.ref.data_size} * 256 + 0x400
                                                          : std::uint64_t{p.ref.data_size};
    held = velmox_core::sat::add(held, std::min(max_page, page_bound));
  }
  const std::uint64_t bound = velmox_core::sat::add(held, max_page * 64);

  // The section's room is made at once for what its pages can hold, up to
  // the input's size: the pages of a section as written fill it, and it is
  // not moved as it grows.
  PageAssembly section(name, info.size, bound,
                       std::min({max_page * 64, kMaxGapAllowance, velmox_core::sat::add(held, max_page)}), c,
                       std::min<std::uint64_t>(held, bytes.size()));
  std::vector<std::uint8_t> expanded;  // a page decoded apart
  for (const Placed& p : kept) {
    if (p.ref.start_offset >= section.size()) continue;
    // Each page is charged the full page size, whatever its stored size.
    VELMOX_TRY(section.add_page(
        p.ref.start_offset, max_page, info.compressed == 2, budget, p.where.address,
        [&](std::span<std::uint8_t> window) { return read_page(bytes, info, p, window, expanded, c); },
        [&] { return "page at " + text::hex(p.where.address); }));
  }
  return std::move(section).finish(budget);
}

}  // namespace velmox_dwg::container::r2004
