// What the paged layouts (R2004 and later, R2007) share once their own page
// and section maps are parsed: the sections read by name into their roles,
// the page references kept for a section, and the section's assembly from
// its pages with the warnings that go with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "core/saturating.h"
#include "dwg/container/budget.h"
#include "dwg/container/container.h"
#include "dwg/container/flat_map.h"

namespace velmox_dwg::container {

/// What every paged layout declares over its own section map and page map,
/// each as `Layout::ReadSection read_section;`.
template <class SectionMap, class PageMap>
struct PagedLayout {
  /// Parses the section descriptions; `page_limit` bounds each page count.
  using ParseSectionMap = velmox_core::Result<SectionMap>(std::span<const std::uint8_t> data,
                                                          std::uint64_t page_limit);
  /// Reads one section's data pages into its bytes. Only a budget limit
  /// error or a page size out of range is returned; page problems are
  /// warnings.
  using ReadSection = velmox_core::Result<std::vector<std::uint8_t>>(
      std::span<const std::uint8_t> bytes, std::string_view name, const typename SectionMap::mapped_type& info,
      const PageMap& pages, Budget& budget, Container& c);
};

/// The whole read of a layout.
using ReadLayout = velmox_core::Result<Container>(std::span<const std::uint8_t> bytes, VersionIndex version,
                                                  const velmox_core::Limits& limits, velmox_core::ModelBudget* model);

/// A section the read looks for by name, and its role.
struct WantedSection {
  const char* name;
  int role;
};
/// In reading order; the template (role 4) may be missing without a warning.
inline constexpr std::array<WantedSection, 5> kWantedSections{{
    {"AcDb:Header", 0},
    {"AcDb:Classes", 1},
    {"AcDb:Handles", 2},
    {"AcDb:AcDbObjects", 3},
    {"AcDb:Template", 4},
}};

/// The largest decompressed system page (page map, section map): 8 MiB.
inline constexpr std::uint64_t kSystemPageMax = 0x800000;

/// From the section map page on: parses it with the layout's `parse` (no
/// section with more pages than one per 32 input bytes), frees the page,
/// lists every section name in `c` and reads the wanted sections into their
/// roles with the layout's `read`. A failed page or parse is returned named
/// "section map". An encrypted section is refused (unsupported "encrypted
/// section {name}"); of a section's errors only a limit error is returned,
/// the others warn "dwg.section_error"; a missing section (but the
/// template) warns "dwg.missing_section".
///
///   VELMOX_TRY(read_sections<SectionMap>(bytes, read_system_page(...), parse_section_map, read_section, *page_map,
///                            budget, c));
template <class SectionMap, class PageMap>
[[nodiscard]] velmox_core::Status read_sections(
    std::span<const std::uint8_t> bytes, velmox_core::Result<std::vector<std::uint8_t>> map_page,
    typename PagedLayout<SectionMap, PageMap>::ParseSectionMap* parse,
    typename PagedLayout<SectionMap, PageMap>::ReadSection* read, const PageMap& pages, Budget& budget,
    Container& c) {
  if (!map_page) return std::unexpected(context("section map", map_page.error()));
  auto map = parse(*map_page, bytes.size() / 32 + 1);
  if (!map) return std::unexpected(context("section map", map.error()));
  map_page->clear();
  map_page->shrink_to_fit();
  for (const auto& [name, info] : *map) c.section_names.push_back(name);

  for (const WantedSection& w : kWantedSections) {
    const auto it = map->find(w.name);
    if (it == map->end()) {
      if (w.role != 4) c.warn("dwg.missing_section", std::string("section ") + w.name + " not present");
      continue;
    }
    auto section = [&]() -> velmox_core::Result<std::vector<std::uint8_t>> {
      if (it->second.encrypted == 1) {
        return std::unexpected(velmox_core::Error::unsupported(std::string("encrypted section ") + w.name));
      }
      return read(bytes, w.name, it->second, pages, budget, c);
    }();
    if (!section) {
      if (section.error().kind() == velmox_core::error::ErrorKind::LimitExceeded) {
        return std::unexpected(section.error());
      }
      c.warn("dwg.section_error", std::string("section ") + w.name + ": " + section.error().display());
      continue;
    }
    *c.role(w.role) = Section{std::move(*section), w.name, 0};
  }
  return {};
}

/// The most a compressed page of more than 64 KiB may expand (smaller ones
/// always pass): the sample and benchmark drawings reach 20 times on such
/// pages (250 times on pages of 30 KiB), a crafted page of one repeated
/// byte 255 times.
inline constexpr std::uint64_t kMaxPageInflation = 128;

/// The inflation check of `packed` compressed bytes expanded to `length`:
/// the limit error "LZ77 page inflates {} bytes to {}, more than {} times".
inline velmox_core::Result<std::size_t> inflation_checked(velmox_core::Result<std::size_t> length,
                                                          std::uint64_t packed) {
  if (length) VELMOX_TRY(velmox_core::check_inflation("LZ77 page", packed, *length, kMaxPageInflation));
  return length;
}

/// `page` once it passed the same check.
inline velmox_core::Result<std::vector<std::uint8_t>> inflation_checked(
    velmox_core::Result<std::vector<std::uint8_t>> page, std::uint64_t packed) {
  if (page) {
    VELMOX_TRY(velmox_core::check_inflation("LZ77 page", packed, page->size(), kMaxPageInflation));
  }
  return page;
}

/// The most zero bytes a section's gaps and end fill may add: 16 MiB.
inline constexpr std::uint64_t kMaxGapAllowance = 0x1000000;

/// A page reference with its page's entry in the page map.
template <class Ref, class Location>
struct PlacedPage {
  Ref ref;
  Location where;
};

/// The page references of section `name` whose page the page map lists,
/// stable-sorted by start offset. A reference whose page number, file place
/// or start offset (checked in that order) came before is dropped. Each
/// unlisted page warns "dwg.missing_page"; the repeats warn one
/// "dwg.duplicate_page".
template <class Ref, class Number, class Location>
std::vector<PlacedPage<Ref, Location>> unique_pages(std::string_view name, const std::vector<Ref>& refs,
                                                    const FlatMap<Number, Location>& pages, Number Ref::*number,
                                                    std::uint64_t Location::*place, Container& c) {
  std::set<Number> numbers;
  std::set<std::uint64_t> places;
  std::set<std::uint64_t> starts;
  std::uint64_t repeats = 0;
  std::vector<PlacedPage<Ref, Location>> kept;
  for (const Ref& ref : refs) {
    const Location* where = pages.find(ref.*number);
    if (where == nullptr) {
      c.warn("dwg.missing_page",
             "section " + std::string(name) + ": page " + std::to_string(ref.*number) + " not in page map");
      continue;
    }
    if (!numbers.insert(ref.*number).second || !places.insert(where->*place).second ||
        !starts.insert(ref.start_offset).second) {
      ++repeats;
      continue;
    }
    kept.push_back(PlacedPage<Ref, Location>{ref, *where});
  }
  if (repeats != 0) {
    c.warn("dwg.duplicate_page",
           "section " + std::string(name) + ": " + std::to_string(repeats) + " repeated page references ignored");
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.ref.start_offset < b.ref.start_offset; });
  return kept;
}

/// One section assembled from its pages, with the warnings every paged
/// layout gives while placing them.
///
///   PageAssembly section(name, info.size, bound, gap_allowance, c);
///   for (...) VELMOX_TRY(section.place(start, *content, budget, offset));
///   return std::move(section).finish(budget);
class PageAssembly {
 public:
  /// Clips the declared `size` to `bound` (what the pages can hold, gaps
  /// included), warning "dwg.section_size" when it does. Room for
  /// `expected` bytes is made at the first page (`SectionBuffer`).
  PageAssembly(std::string_view name, std::uint64_t size, std::uint64_t bound, std::uint64_t gap_allowance,
               Container& c, std::uint64_t expected = 0);

  /// The section size after clipping.
  std::uint64_t size() const noexcept { return buffer_.size(); }

  /// Places a page read at `start`; a gap before it beyond the allowance
  /// warns "dwg.section_gap" (at `offset`) and skips it. Only the budget's
  /// limit error fails.
  [[nodiscard]] velmox_core::Status place(std::uint64_t start, std::span<const std::uint8_t> page, Budget& budget,
                                          std::optional<std::uint64_t> offset);

  /// A window to decode a page starting at `start` into, in place
  /// (`SectionBuffer::window`), or empty; `keep` ends it.
  [[nodiscard]] std::span<std::uint8_t> window(std::uint64_t start, std::uint64_t length) {
    return buffer_.window(start, length);
  }
  void keep(std::uint64_t n, Budget& budget) noexcept { buffer_.keep(n, budget); }

  /// Warns "dwg.page_error" "section {name}: {page}: {error}" for a page
  /// that could not be read.
  void page_failed(std::string_view page, const velmox_core::Error& e, std::optional<std::uint64_t> offset);

  /// Pads and hands the bytes over; declared bytes no page covers warn
  /// "dwg.section_size". Only the budget's limit error fails.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> finish(Budget& budget) &&;

 private:
  std::string name_;
  Container& c_;
  SectionBuffer buffer_;
};

}  // namespace velmox_dwg::container
