// R2004 data pages: from a section description to the section's bytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/byte_cursor.h"
#include "dwg/container/checksums.h"
#include "dwg/container/lz77_r2004.h"
#include "dwg/container/r2004.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2004 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint64_t kMaxGapAllowance = 0x1000000;  // 16 MiB
constexpr std::uint32_t kPageMask = 0x4164536B;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One data page's bytes: header, checksums, content. Errors are the page's
// own; checksum and size disagreements are warnings.
Result<std::vector<std::uint8_t>> read_page(std::span<const std::uint8_t> bytes, const SectionInfo& info,
                                            const PlacedPage& page, Container& c) {
  const std::uint64_t at = page.address;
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

  if (info.compressed == 2) return lz77_r2004::decompress(*data, info.max_page_size, at + 32);
  const std::size_t n = std::min<std::size_t>(data->size(), info.max_page_size);
  return std::vector<std::uint8_t>(data->begin(), data->begin() + n);
}

}  // namespace

std::vector<PlacedPage> unique_pages(std::string_view name, const SectionInfo& info, const PageMap& pages,
                                     Container& c) {
  std::set<std::int32_t> numbers;
  std::set<std::uint64_t> addresses;
  std::set<std::uint64_t> offsets;
  std::uint64_t repeats = 0;
  std::vector<PlacedPage> kept;
  for (const PageRef& ref : info.pages) {
    const PageLocation* where = pages.find(ref.page_number);
    if (where == nullptr) {
      c.warn("dwg.missing_page",
             "section " + std::string(name) + ": page " + std::to_string(ref.page_number) + " not in page map");
      continue;
    }
    if (!numbers.insert(ref.page_number).second || !addresses.insert(where->address).second ||
        !offsets.insert(ref.start_offset).second) {
      ++repeats;
      continue;
    }
    kept.push_back(PlacedPage{ref, where->address});
  }
  if (repeats != 0) {
    c.warn("dwg.duplicate_page",
           "section " + std::string(name) + ": " + std::to_string(repeats) + " repeated page references ignored");
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const PlacedPage& a, const PlacedPage& b) { return a.ref.start_offset < b.ref.start_offset; });
  return kept;
}

Result<std::vector<std::uint8_t>> read_section(std::span<const std::uint8_t> bytes, std::string_view name,
                                               const SectionInfo& info, const PageMap& pages, Budget& budget,
                                               Container& c) {
  const std::string sname(name);
  const std::vector<PlacedPage> kept = unique_pages(name, info, pages, c);

  // What the pages can hold at most, plus room for gaps.
  const std::uint64_t max_page = info.max_page_size;
  std::uint64_t bound = 0;
  for (const PlacedPage& p : kept) {
    const std::uint64_t page_bound = info.compressed == 2 ? std::uint64_t{p.ref.data_size} * 256 + 0x400
                                                          : std::uint64_t{p.ref.data_size};
    bound = sat_add(bound, std::min(max_page, page_bound));
  }
  bound = sat_add(bound, max_page * 64);
  std::uint64_t size = info.size;
  if (size > bound) {
    c.warn("dwg.section_size", "section " + sname + " claims " + std::to_string(size) + " bytes; using " +
                                   std::to_string(bound));
    size = bound;
  }

  SectionBuffer buffer(size, std::min(max_page * 64, kMaxGapAllowance));
  for (const PlacedPage& p : kept) {
    if (p.ref.start_offset >= size) continue;
    // The full page is charged before it is read, so hostile page lists
    // cannot make more work than the budget allows.
    VELMOX_TRY(budget.take(max_page));
    auto content = read_page(bytes, info, p, c);
    if (!content) {
      budget.give_back(max_page);
      c.warn("dwg.page_error",
             "section " + sname + ": page at " + text::hex(p.address) + ": " + content.error().display(), p.address);
      continue;
    }
    budget.give_back(max_page - std::min<std::uint64_t>(max_page, content->size()));
    auto placed = buffer.place(p.ref.start_offset, *content, budget);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) {
      c.warn("dwg.section_gap",
             "section " + sname + ": page at " + text::hex(p.ref.start_offset) + " leaves too large a gap; skipped",
             p.address);
    }
  }
  auto done = std::move(buffer).finish(budget);
  if (!done) return std::unexpected(done.error());
  if (done->uncovered != 0) {
    c.warn("dwg.section_size", "section " + sname + ": last " + std::to_string(done->uncovered) +
                                   " declared bytes are not covered by pages");
  }
  return std::move(done->bytes);
}

}  // namespace velmox_dwg::container::r2004
