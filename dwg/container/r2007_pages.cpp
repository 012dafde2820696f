// R2007 data pages: from a section description to the section's bytes.
#include <algorithm>
#include <limits>
#include <string>

#include "core/saturating.h"
#include "dwg/container/lz77_r2007.h"
#include "dwg/container/paged.h"
#include "dwg/container/r2007.h"
#include "dwg/container/reed_solomon.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r2007 {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr std::uint64_t kMaxPage = 0x100000;  // 1 MiB
using velmox_core::sat::kMax;

using Kept = PlacedPage<PageRef, PageLocation>;

// One data page's bytes: decoded into `window` when it is not empty, else
// into `expanded`, or, when stored, its bytes in the file or, interleaved,
// in `plain`.
Result<std::span<const std::uint8_t>> read_page(std::span<const std::uint8_t> bytes, const SectionInfo& info,
                                                const Kept& page, std::span<std::uint8_t> window,
                                                std::vector<std::uint8_t>& plain,
                                                std::vector<std::uint8_t>& expanded) {
  if (page.where.offset > kMax - kPageBase) return std::unexpected(Error::invalid(0, "page offset"));
  const std::uint64_t at = page.where.offset + kPageBase;
  const std::uint64_t stored = page.where.size;
  if (stored > bytes.size() || at > bytes.size() - stored) return std::unexpected(Error::eof(at, stored));
  const auto raw = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(stored));

  std::span<const std::uint8_t> data = raw;
  const std::uint64_t csize = page.ref.compressed_size;
  if (info.encoding == 4) {
    if (csize > kMax - 7) return std::unexpected(Error::invalid(at, "page size"));
    const std::uint64_t rounded = (csize + 7) & ~std::uint64_t{7};
    const std::uint64_t blocks = rounded / 251 + (rounded % 251 != 0 ? 1 : 0);
    if (blocks > kMax / 255 || blocks * 255 > stored) {
      return std::unexpected(Error::eof(at, blocks > kMax / 255 ? kMax : blocks * 255));
    }
    reed_solomon::deinterleave_into(raw, blocks, 251, blocks * 251, plain);
    data = plain;
  }
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), csize));
  const std::uint64_t usize = page.ref.uncompressed_size;
  if (csize >= usize) return data.first(static_cast<std::size_t>(std::min<std::uint64_t>(m, usize)));
  return expand_page<lz77_r2007::decompress_into, lz77_r2007::decompress>(data.first(m), usize, at, window,
                                                                         expanded);
}

}  // namespace

Result<std::vector<std::uint8_t>> read_section(std::span<const std::uint8_t> bytes, std::string_view name,
                                               const SectionInfo& info, const PageMap& pages, Budget& budget,
                                               Container& c) {
  const std::string sname(name);
  std::uint64_t largest = 0;
  for (const PageRef& ref : info.pages) largest = std::max(largest, ref.uncompressed_size);
  if (largest > kMaxPage) {
    return std::unexpected(
        Error::invalid(0, "section " + sname + " has a page of " + std::to_string(largest) + " bytes"));
  }

  const std::vector<Kept> kept = unique_pages(name, info.pages, pages, &PageRef::page_id, &PageLocation::offset, c);

  const std::uint64_t m = std::max<std::uint64_t>(largest, 0x400);
  // The zero fill of gaps and end adds at most one page more than the
  // pages can hold.
  std::uint64_t held = 0;
  for (const Kept& k : kept) {
    const std::uint64_t packed = std::min(k.ref.compressed_size, k.ref.uncompressed_size);
    const std::uint64_t most =
        packed > kMax / kMaxPageInflation ? kMax : std::max<std::uint64_t>(packed * kMaxPageInflation, 0x10000);
    held = velmox_core::sat::add(held, std::min(k.ref.uncompressed_size, most));
  }
  const std::uint64_t bound = velmox_core::sat::add(held, m * 64);

  // Room for what the pages can hold, up to the input's size, is made at
  // once: the section is not moved as it grows.
  PageAssembly section(name, info.size, bound, std::min({m * 64, kMaxGapAllowance, velmox_core::sat::add(held, m)}), c,
                       std::min<std::uint64_t>(held, bytes.size()));
  const std::uint64_t size = section.size();
  std::vector<std::uint8_t> plain;     // an interleaved page's data, one buffer for every page
  std::vector<std::uint8_t> expanded;  // a page decoded apart
  for (const Kept& k : kept) {
    const std::uint64_t start = k.ref.start_offset;
    if (start >= size) continue;
    const std::uint64_t usize = k.ref.uncompressed_size;
    if (usize > velmox_core::sat::add(size, 0x10000) - start) {
      c.warn("dwg.size_mismatch", "section " + sname + ": page larger than the section");
    }
    VELMOX_TRY(section.add_page(
        start, usize, k.ref.compressed_size < usize, budget, std::nullopt,
        [&](std::span<std::uint8_t> window) { return read_page(bytes, info, k, window, plain, expanded); },
        [&] { return "page " + std::to_string(k.ref.page_id); }));
  }
  return std::move(section).finish(budget);
}

}  // namespace velmox_dwg::container::r2007
