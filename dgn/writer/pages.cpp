// Page cutting: records into page streams under the page budget.
#include "dgn/writer/pages.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using velmox_core::Result;

namespace {

// The records `PageSink::take` hands back for reuse: at most this many, of at
// most this many bytes each (a page of small records, not a large one kept).
constexpr std::size_t kSpareRecords = 4096;
constexpr std::size_t kSpareBytes = 1024;

// One page stream of `count` records whose body is `body`.
Result<Bytes> page_of(Compressor& z, std::span<const std::uint8_t> body, std::size_t count, std::uint32_t kind,
                      std::uint32_t number) {
  if (count > UINT32_MAX) return std::unexpected(Error::limit("DGN page records"));
  Bytes out(16, 0);
  const auto n = static_cast<std::uint32_t>(count);
  (void)encode::u32_at(out, 0, n);
  (void)encode::u32_at(out, 4, kind);
  (void)encode::u32_at(out, 8, number);
  (void)encode::u32_at(out, 12, n);
  VELMOX_TRY(z.append(body, out));
  return out;
}

}  // namespace

Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number) {
  Bytes body;
  for (const auto& r : records) {
    body.insert(body.end(), 4, 0);
    body.insert(body.end(), r.begin(), r.end());
  }
  Compressor z;
  return page_of(z, body, records.size(), kind, number);
}

std::vector<std::uint32_t> page_numbers(std::span<const std::size_t> ends) {
  std::vector<std::uint32_t> numbers(ends.empty() ? 0 : ends.back());
  std::size_t first = 0;
  std::uint32_t number = 1;
  for (const std::size_t end : ends) {
    std::fill(numbers.begin() + static_cast<std::ptrdiff_t>(first), numbers.begin() + static_cast<std::ptrdiff_t>(end),
              number++);
    first = end;
  }
  return numbers;
}

Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix, std::span<const Bytes> records,
                                             std::uint32_t kind, std::uint64_t limit, Compressor* z) {
  PageSink sink(kind, limit, z);
  for (const Bytes& r : records) sink.put(r);
  std::vector<Bytes> none;
  auto ends = sink.finish(map, prefix, none);
  if (!ends) return std::unexpected(std::move(ends).error());
  return page_numbers(*ends);
}

PageSink::PageSink(std::uint32_t kind, std::uint64_t limit, Compressor* z)
    : kind_(kind), limit_(limit), z_(z ? *z : own_.emplace()) {}

// A page ends before the record that would take it past kPageBudget, and is
// compressed then. The record's range and ID join the folds.
bool PageSink::look_at(std::span<const std::uint8_t> record) {
  const std::uint64_t s = 4 + static_cast<std::uint64_t>(record.size());
  if (over_ || sum_ > UINT64_MAX - s || sum_ + s > limit_) {
    over_ = true;
    return false;
  }
  sum_ += s;
  folds_.record(record);
  ++next_;
  if (too_many_) return true;
  if (size_ != 0 && (size_ > UINT64_MAX - s || size_ + s > kPageBudget)) {
    if (number_ == UINT32_MAX) {
      too_many_ = true;
      return true;
    }
    close_page(next_ - 1);
    ++number_;
    size_ = 0;
  }
  size_ = size_ > UINT64_MAX - s ? UINT64_MAX : size_ + s;
  const std::size_t n = static_cast<std::size_t>(s);
  if (n > body_.size() - used_) body_.resize(std::max({used_ + n, 2 * body_.size(), std::size_t{kPageBudget}}));
  std::memset(body_.data() + used_, 0, 4);
  if (!record.empty()) std::memcpy(body_.data() + used_ + 4, record.data(), record.size());
  used_ += n;
  ++count_;
  return true;
}

// After a failed page, the pages that follow are not compressed: the
// first failure is the write's error.
void PageSink::close_page(std::size_t end) {
  if (!error_) {
    auto stream = page_of(z_, std::span(body_).first(used_), count_, kind_, number_);
    if (stream) {
      pages_.emplace_back(number_, std::move(*stream));
    } else {
      error_ = std::move(stream).error();
    }
  }
  ends_.push_back(end);
  used_ = 0;
  count_ = 0;
}

void PageSink::take(std::vector<Bytes>& window, std::vector<Bytes>* spare) {
  for (Bytes& record : window) {
    if (!look_at(record)) break;
    if (spare && spare->size() < kSpareRecords && record.capacity() <= kSpareBytes) spare->push_back(std::move(record));
  }
  base_ += window.size();
  window.clear();
}

void PageSink::seal(std::vector<Bytes>& window) {
  if (sealed_) return;
  take(window, nullptr);
  sealed_ = true;
  if (over_ || too_many_) return;  // `finish` gives the error
  close_page(base_);
  // The body's room goes back now: no record comes after the last page.
  body_ = Bytes();
  used_ = 0;
}

Result<std::vector<std::size_t>> PageSink::finish(StreamMap& map, const std::string& prefix,
                                                  std::vector<Bytes>& window) {
  if (!sealed_) {
    seal(window);
  } else if (!window.empty()) {
    return std::unexpected(Error::invalid(0, "DGN page records after the last page"));
  }
  if (over_) return std::unexpected(Error::limit("DGN output records"));
  if (too_many_) return std::unexpected(Error::limit("DGN page count"));
  if (error_) return std::unexpected(*error_);
  for (auto& [number, stream] : pages_) map[prefix + "/$" + std::to_string(number)] = std::move(stream);
  pages_.clear();
  return std::move(ends_);
}

}  // namespace velmox_dgn::writer
