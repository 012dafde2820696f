// Page streams, compression and ID folds.
#include "dgn/writer/pages.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "dgn/writer/encode.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using velmox_core::error::IoKind;
using velmox_core::Result;

Result<Bytes> compressed(std::span<const std::uint8_t> data) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) return std::unexpected(Error::io(IoKind::Other, "zlib: deflate init failed"));
  Bytes out(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(data.size(), UINT32_MAX))) + 64);
  std::size_t in_pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.total_out + 65536 > out.size()) out.resize(out.size() + out.size() / 2 + 65536);
    const std::size_t in_left = data.size() - in_pos;
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    z.next_in = const_cast<Bytef*>(data.data() + in_pos);
    z.avail_in = chunk;
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - z.total_out, 1u << 30));
    const std::size_t before = z.avail_in;
    rc = deflate(&z, chunk == in_left ? Z_FINISH : Z_NO_FLUSH);
    in_pos += before - z.avail_in;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return std::unexpected(Error::io(IoKind::Other, "zlib: deflate failed"));
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void concurrent(std::size_t count, velmox_core::FunctionRef<void(std::size_t)> task) {
  const std::size_t workers = std::min<std::size_t>({count, std::max(1u, std::thread::hardware_concurrency()), 8});
  if (workers <= 1) {
    for (std::size_t k = 0; k < count; ++k) task(k);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    try {
      for (std::size_t k = next++; k < count; k = next++) task(k);
    } catch (...) {
      const std::lock_guard lock(failure_lock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number) {
  if (records.size() > UINT32_MAX) return std::unexpected(Error::limit("DGN page records"));
  std::size_t size = 0;
  for (const auto& r : records) size += 4 + r.size();
  Bytes body;
  body.reserve(size);
  for (const auto& r : records) {
    body.insert(body.end(), 4, 0);
    body.insert(body.end(), r.begin(), r.end());
  }
  auto z = compressed(body);
  if (!z) return z;
  Bytes out(16, 0);
  const auto count = static_cast<std::uint32_t>(records.size());
  (void)encode::u32_at(out, 0, count);
  (void)encode::u32_at(out, 4, kind);
  (void)encode::u32_at(out, 8, number);
  (void)encode::u32_at(out, 12, count);
  out.insert(out.end(), z->begin(), z->end());
  return out;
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
  // Every page is a zlib stream of its own, so pages compressed side by side
  // give the bytes of pages compressed one after another; the first error in
  // page order is the one returned.
  std::vector<std::optional<Result<Bytes>>> made(firsts.size());
  concurrent(firsts.size(), [&](std::size_t k) {
    const std::size_t end = k + 1 < firsts.size() ? firsts[k + 1] : records.size();
    made[k] = page(records.subspan(firsts[k], end - firsts[k]), kind, static_cast<std::uint32_t>(k + 1));
  });
  for (std::size_t k = 0; k < made.size(); ++k) {
    if (!*made[k]) return std::unexpected(std::move(*made[k]).error());
    map[prefix + "/$" + std::to_string(k + 1)] = std::move(**made[k]);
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
