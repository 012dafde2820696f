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
#include "dwg/container/lz77_output.h"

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

/// A layout's LZ77 decoder: its `decompress` (`Whole`) and `decompress_into`
/// (`Into`), which take the stored bytes, the declared size and the file
/// offset of the first stored byte.
using Lz77Whole = velmox_core::Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t> src,
                                                                 std::uint64_t declared, std::uint64_t base);
using Lz77Into = velmox_core::Result<std::size_t>(std::span<const std::uint8_t> src, std::uint64_t declared,
                                                  std::uint64_t base, std::span<std::uint8_t> window);

/// A compressed data page's bytes, expanded from `data` (its stored bytes at
/// file offset `base`) into `window` when it is not empty, else into
/// `expanded`; both under the inflation check of `data`'s size.
template <Lz77Into* Into, Lz77Whole* Whole>
velmox_core::Result<std::span<const std::uint8_t>> expand_page(std::span<const std::uint8_t> data,
                                                               std::uint64_t declared, std::uint64_t base,
                                                               std::span<std::uint8_t> window,
                                                               std::vector<std::uint8_t>& expanded) {
  if (!window.empty()) {
    auto n = inflation_checked(Into(data, declared, base, window), data.size());
    if (!n) return std::unexpected(std::move(n).error());
    return std::span<const std::uint8_t>(window.first(*n));
  }
  auto out = inflation_checked(Whole(data, declared, base), data.size());
  if (!out) return std::unexpected(std::move(out).error());
  expanded = std::move(*out);
  return std::span<const std::uint8_t>(expanded);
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
///   for (...) VELMOX_TRY(section.add_page(start, charge, compressed, budget, offset, read, label));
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

  /// Reads one page that starts at `start` with `read(window)` and places
  /// it. The `charge`, the most the page may hold, is taken from the budget
  /// before the read, so that hostile page lists cannot make more work than
  /// the budget allows, and what the page did not fill is given back. A
  /// `compressed` page that follows the bytes placed so far gets a window
  /// to be decoded in, where it goes, rather than copied there (the window
  /// is empty otherwise). A page that cannot be read warns
  /// "dwg.page_error" "section {name}: {label()}: {error}" (at `offset`);
  /// only a limit error fails.
  template <class Read, class Label>
  [[nodiscard]] velmox_core::Status add_page(std::uint64_t start, std::uint64_t charge, bool compressed,
                                             Budget& budget, std::optional<std::uint64_t> offset, Read&& read,
                                             Label&& label) {
    VELMOX_TRY(budget.take(charge));
    const std::span<std::uint8_t> window =
        compressed ? buffer_.window(start, charge + lz77::kSlack) : std::span<std::uint8_t>();
    velmox_core::Result<std::span<const std::uint8_t>> content = read(window);
    if (!content) {
      if (!window.empty()) buffer_.keep(0, budget);
      budget.give_back(charge);
      if (content.error().kind() == velmox_core::error::ErrorKind::LimitExceeded) {
        return std::unexpected(content.error());
      }
      page_failed(label(), content.error(), offset);
      return {};
    }
    budget.give_back(charge - std::min<std::uint64_t>(charge, content->size()));
    if (!window.empty()) {
      buffer_.keep(content->size(), budget);
      return {};
    }
    return place(start, *content, budget, offset);
  }

  /// Pads and hands the bytes over; declared bytes no page covers warn
  /// "dwg.section_size". Only the budget's limit error fails.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> finish(Budget& budget) &&;

 private:
  /// Warns "dwg.page_error" "section {name}: {page}: {error}".
  void page_failed(std::string_view page, const velmox_core::Error& e, std::optional<std::uint64_t> offset);

  std::string name_;
  Container& c_;
  SectionBuffer buffer_;
};

}  // namespace velmox_dwg::container
