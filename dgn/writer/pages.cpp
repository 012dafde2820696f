// Page streams, compression and ID folds.
#include "dgn/writer/pages.h"

#include <zlib.h>

#include <algorithm>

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
  std::vector<std::uint32_t> numbers;
  numbers.reserve(records.size());
  std::uint32_t number = 1;
  std::size_t first = 0;
  std::uint64_t size = 0;
  auto close = [&](std::size_t end) -> velmox_core::Status {
    auto p = page(records.subspan(first, end - first), kind, number);
    if (!p) return std::unexpected(std::move(p).error());
    map[prefix + "/$" + std::to_string(number)] = std::move(*p);
    return {};
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(records[i].size());
    if (size != 0 && (size > UINT64_MAX - s || size + s > kPageBudget)) {
      VELMOX_TRY(close(i));
      if (number == UINT32_MAX) return std::unexpected(Error::limit("DGN page count"));
      ++number;
      first = i;
      size = 0;
    }
    numbers.push_back(number);
    size = size > UINT64_MAX - s ? UINT64_MAX : size + s;
  }
  VELMOX_TRY(close(records.size()));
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
