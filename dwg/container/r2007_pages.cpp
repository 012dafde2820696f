// R2007 data pages: from a section description to the section's bytes.
#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "dwg/container/lz77_r2007.h"
#include "dwg/container/r2007.h"
#include "dwg/container/reed_solomon.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2007 {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint64_t kMaxPage = 0x100000;           // 1 MiB
constexpr std::uint64_t kMaxGapAllowance = 0x1000000;  // 16 MiB
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

struct Kept {
  PageRef ref;
  PageLocation where;
};

// One data page's bytes.
Result<std::vector<std::uint8_t>> read_page(std::span<const std::uint8_t> bytes, const SectionInfo& info,
                                            const Kept& page) {
  if (page.where.offset > kMax - kPageBase) return std::unexpected(Error::invalid(0, "page offset"));
  const std::uint64_t at = page.where.offset + kPageBase;
  const std::uint64_t stored = page.where.size;
  if (stored > bytes.size() || at > bytes.size() - stored) return std::unexpected(Error::eof(at, stored));
  const auto raw = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(stored));

  std::vector<std::uint8_t> deinterleaved;
  std::span<const std::uint8_t> data = raw;
  const std::uint64_t csize = page.ref.compressed_size;
  if (info.encoding == 4) {
    if (csize > kMax - 7) return std::unexpected(Error::invalid(at, "page size"));
    const std::uint64_t rounded = (csize + 7) & ~std::uint64_t{7};
    const std::uint64_t blocks = rounded / 251 + (rounded % 251 != 0 ? 1 : 0);
    if (blocks > kMax / 255 || blocks * 255 > stored) {
      return std::unexpected(Error::eof(at, blocks > kMax / 255 ? kMax : blocks * 255));
    }
    deinterleaved = reed_solomon::deinterleave(raw, blocks, 251, blocks * 251);
    data = deinterleaved;
  }
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), csize));
  const std::uint64_t usize = page.ref.uncompressed_size;
  if (csize < usize) return lz77_r2007::decompress(data.first(m), usize, at);
  return std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(m, usize)));
}

}  // namespace

Result<std::vector<std::uint8_t>> read_section(std::span<const std::uint8_t> bytes, std::string_view name,
                                               const SectionInfo& info, const PageMap& pages, Budget& budget,
                                               Container& c) {
  const std::string sname(name);
  if (info.encrypted == 1) return std::unexpected(Error::unsupported("encrypted section " + sname));
  std::uint64_t largest = 0;
  for (const PageRef& ref : info.pages) largest = std::max(largest, ref.uncompressed_size);
  if (largest > kMaxPage) {
    return std::unexpected(
        Error::invalid(0, "section " + sname + " has a page of " + std::to_string(largest) + " bytes"));
  }

  // Missing pages and repeats (by id, then file offset, then start offset).
  std::set<std::uint64_t> ids;
  std::set<std::uint64_t> file_offsets;
  std::set<std::uint64_t> starts;
  std::uint64_t repeats = 0;
  std::vector<Kept> kept;
  for (const PageRef& ref : info.pages) {
    const PageLocation* where = pages.find(ref.page_id);
    if (where == nullptr) {
      c.warn("dwg.missing_page",
             "section " + sname + ": page " + std::to_string(ref.page_id) + " not in page map");
      continue;
    }
    if (!ids.insert(ref.page_id).second || !file_offsets.insert(where->offset).second ||
        !starts.insert(ref.start_offset).second) {
      ++repeats;
      continue;
    }
    kept.push_back(Kept{ref, *where});
  }
  if (repeats != 0) {
    c.warn("dwg.duplicate_page",
           "section " + sname + ": " + std::to_string(repeats) + " repeated page references ignored");
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.ref.start_offset < b.ref.start_offset; });

  const std::uint64_t m = std::max<std::uint64_t>(largest, 0x400);
  std::uint64_t bound = 0;
  for (const Kept& k : kept) bound = sat_add(bound, k.ref.uncompressed_size);
  bound = sat_add(bound, m * 64);
  std::uint64_t size = info.size;
  if (size > bound) {
    c.warn("dwg.section_size", "section " + sname + " claims " + std::to_string(size) + " bytes; using " +
                                   std::to_string(bound));
    size = bound;
  }

  SectionBuffer buffer(size, std::min(m * 64, kMaxGapAllowance));
  for (const Kept& k : kept) {
    const std::uint64_t start = k.ref.start_offset;
    if (start >= size) continue;
    const std::uint64_t usize = k.ref.uncompressed_size;
    if (usize > sat_add(size, 0x10000) - start) {
      c.warn("dwg.size_mismatch", "section " + sname + ": page larger than the section");
    }
    VELMOX_TRY(budget.take(usize));
    auto content = read_page(bytes, info, k);
    if (!content) {
      budget.give_back(usize);
      c.warn("dwg.page_error",
             "section " + sname + ": page " + std::to_string(k.ref.page_id) + ": " + content.error().display());
      continue;
    }
    budget.give_back(usize - std::min<std::uint64_t>(usize, content->size()));
    auto placed = buffer.place(start, *content, budget);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) {
      c.warn("dwg.section_gap",
             "section " + sname + ": page at " + text::hex(start) + " leaves too large a gap; skipped");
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

}  // namespace velmox_dwg::container::r2007
