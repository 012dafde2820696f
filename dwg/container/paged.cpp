/*
 * Implements the non-template parts of PageAssembly. The constructor clips the declared section
 * size before the SectionBuffer is built. place and finish forward to that buffer and turn its
 * soft outcomes (a skipped page, declared bytes left uncovered) into container warnings.
 * page_failed formats per-page errors, and only errors that the buffer itself returns are passed
 * on.
 */
#include "dwg/container/paged.h"

#include "dwg/container/text.h"

namespace velmox_dwg::container {

namespace {

// Returns size unchanged when it fits. For example, a claim of 5000 bytes against a bound of 4096
// warns and yields 4096, and that clipped value then sizes the buffer.
std::uint64_t clipped(std::string_view name, std::uint64_t size, std::uint64_t bound, Container& c) {
  if (size <= bound) return size;
  c.warn("dwg.section_size", "section " + std::string(name) + " claims " + std::to_string(size) + " bytes; using " +
                                 std::to_string(bound));
  return bound;
}

}  // namespace

PageAssembly::PageAssembly(std::string_view name, std::uint64_t size, std::uint64_t bound,
                           std::uint64_t gap_allowance, Container& c, std::uint64_t expected)
    : name_(name), c_(c), buffer_(clipped(name, size, bound, c), gap_allowance, expected) {}

velmox_core::Status PageAssembly::place(std::uint64_t start, std::span<const std::uint8_t> page, Budget& budget,
                                        std::optional<std::uint64_t> offset) {
  auto placed = buffer_.place(start, page, budget);
  if (!placed) return std::unexpected(placed.error());
  // A successful false means the buffer refused the page because of its gap, so it is only a
  // warning.
  if (!*placed) {
    c_.warn("dwg.section_gap",
            "section " + name_ + ": page at " + text::hex(start) + " leaves too large a gap; skipped", offset);
  }
  return {};
}

void PageAssembly::page_failed(std::string_view page, const velmox_core::Error& e,
                               std::optional<std::uint64_t> offset) {
  c_.warn("dwg.page_error", "section " + name_ + ": " + std::string(page) + ": " + e.display(), offset);
}

velmox_core::Result<std::vector<std::uint8_t>> PageAssembly::finish(Budget& budget) && {
  auto done = std::move(buffer_).finish(budget);
  if (!done) return std::unexpected(done.error());
  if (done->uncovered != 0) {
    c_.warn("dwg.section_size", "section " + name_ + ": last " + std::to_string(done->uncovered) +
                                    " declared bytes are not covered by pages");
  }
  return std::move(done->bytes);
}

}  // namespace velmox_dwg::container
