// Page streams, compression and ID folds.
#include "dgn/writer/pages.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/parallel.h"
#include "dgn/writer/encode.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using velmox_core::error::IoKind;
using velmox_core::Result;

namespace {

// A deflate state at kLevel and an output buffer, reset for every stream: a
// reset state writes the bytes of a fresh one, without its 300 KB of
// buffers taken from the heap again.
class Deflater {
 public:
  Deflater() : ok_(deflateInit(&z_, kLevel) == Z_OK) {}
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends one zlib stream of `data` to `out`.
  velmox_core::Status append(std::span<const std::uint8_t> data, Bytes& out) {
    if (!ok_ || deflateReset(&z_) != Z_OK)
      return std::unexpected(Error::io(IoKind::Other, "zlib: deflate init failed"));
    reserve(deflateBound(&z_, static_cast<uLong>(std::min<std::size_t>(data.size(), UINT32_MAX))) + 64);
    std::size_t in_pos = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z_.total_out + 65536 > size_) reserve(size_ + size_ / 2 + 65536);
      const std::size_t in_left = data.size() - in_pos;
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      z_.next_in = const_cast<Bytef*>(data.data() + in_pos);
      z_.avail_in = chunk;
      z_.next_out = buffer_.get() + z_.total_out;
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size_ - z_.total_out, 1u << 30));
      const std::size_t before = z_.avail_in;
      rc = deflate(&z_, chunk == in_left ? Z_FINISH : Z_NO_FLUSH);
      in_pos += before - z_.avail_in;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::unexpected(Error::io(IoKind::Other, "zlib: deflate failed"));
    }
    out.reserve(out.size() + z_.total_out);
    out.insert(out.end(), buffer_.get(), buffer_.get() + z_.total_out);
    return {};
  }

 private:
  // Grows the buffer to at least `size` bytes, keeping what it holds; the
  // new room is left unset.
  void reserve(std::size_t size) {
    if (size <= size_) return;
    auto bigger = std::make_unique_for_overwrite<Bytef[]>(size);
    if (z_.total_out > 0) std::copy_n(buffer_.get(), z_.total_out, bigger.get());
    buffer_ = std::move(bigger);
    size_ = size;
  }

  z_stream z_{};
  bool ok_;
  std::unique_ptr<Bytef[]> buffer_;
  std::size_t size_ = 0;
};

// One page stream; `body` is room for the page body, kept by the caller
// across pages so that a file of many pages takes it from the heap once.
Result<Bytes> page_of(Deflater& z, std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number,
                      Bytes& body) {
  if (records.size() > UINT32_MAX) return std::unexpected(Error::limit("DGN page records"));
  std::size_t size = 0;
  for (const auto& r : records) size += 4 + r.size();
  body.clear();
  body.reserve(size);
  for (const auto& r : records) {
    body.insert(body.end(), 4, 0);
    body.insert(body.end(), r.begin(), r.end());
  }
  Bytes out(16, 0);
  const auto count = static_cast<std::uint32_t>(records.size());
  (void)encode::u32_at(out, 0, count);
  (void)encode::u32_at(out, 4, kind);
  (void)encode::u32_at(out, 8, number);
  (void)encode::u32_at(out, 12, count);
  VELMOX_TRY(z.append(body, out));
  return out;
}

}  // namespace

Result<Bytes> compressed(std::span<const std::uint8_t> data) {
  Deflater z;
  Bytes out;
  VELMOX_TRY(z.append(data, out));
  return out;
}

Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number) {
  Deflater z;
  Bytes body;
  return page_of(z, records, kind, number, body);
}

Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix, std::span<const Bytes> records,
                                             std::uint32_t kind, std::uint64_t limit) {
  std::uint64_t sum = 0;
  for (const auto& r : records) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(r.size());
    if (sum > UINT64_MAX - s || sum + s > limit) return std::unexpected(Error::limit("DGN output records"));
    sum += s;
  }
  // The cuts first: the first record of every page.
  std::vector<std::uint32_t> numbers;
  numbers.reserve(records.size());
  std::vector<std::size_t> firsts{0};
  std::uint32_t number = 1;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(records[i].size());
    if (size != 0 && (size > UINT64_MAX - s || size + s > kPageBudget)) {
      if (number == UINT32_MAX) return std::unexpected(Error::limit("DGN page count"));
      ++number;
      firsts.push_back(i);
      size = 0;
    }
    numbers.push_back(number);
    size = size > UINT64_MAX - s ? UINT64_MAX : size + s;
  }
  // Each page is a zlib stream of its own, so pages are compressed on a few
  // threads, each with one deflate state reset for every page, and entered
  // in page order: the bytes are those of compressing them in turn.
  const std::size_t count = firsts.size();
  const unsigned workers = velmox_core::parallel::workers_for(count, kPageBudget);
  std::vector<std::unique_ptr<Deflater>> deflaters(workers);
  std::vector<Bytes> bodies(workers);
  std::vector<Result<Bytes>> made(count, Bytes{});
  velmox_core::parallel::for_each_index(count, workers, [&](unsigned worker, std::size_t k) {
    if (!deflaters[worker]) deflaters[worker] = std::make_unique<Deflater>();
    const std::size_t end = k + 1 < count ? firsts[k + 1] : records.size();
    made[k] = page_of(*deflaters[worker], records.subspan(firsts[k], end - firsts[k]), kind,
                      static_cast<std::uint32_t>(k + 1), bodies[worker]);
  });
  for (std::size_t k = 0; k < count; ++k) {
    if (!made[k]) return std::unexpected(std::move(made[k]).error());
    map[prefix + "/$" + std::to_string(k + 1)] = std::move(*made[k]);
  }
  return numbers;
}

std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages, std::optional<std::uint64_t> running) {
  for (const auto& p : pages)
    for (const auto& r : p.records)
      if (r.bytes.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r.bytes, 16));
  return running;
}

std::optional<std::uint64_t> highest_id(std::span<const Bytes> records, std::optional<std::uint64_t> running) {
  for (const auto& r : records)
    if (r.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r, 16));
  return running;
}

}  // namespace velmox_dgn::writer
