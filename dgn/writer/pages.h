// Element page streams of the DGN V8 writer, zlib compression and the
// highest-element-ID folds. The stream map is the write's set of stream
// changes: a path ("Dgn-Md/#0/Dgn^G/$1") to new content or to deletion.
//
//   StreamMap map;
//   auto numbers = put_pages(map, "Dgn^Nm", records, 3, limits.max_decompressed_bytes);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::writer {

using Bytes = std::vector<std::uint8_t>;
/// Stream path to new content, or to deletion (nullopt); ordered by path.
using StreamMap = std::map<std::string, std::optional<Bytes>>;

/// Largest sum of (4 + record length) over the records of one page.
inline constexpr std::uint64_t kPageBudget = 0x40000;

/// The zlib compression level of every stream written. Level 1 leaves a
/// file of 100,000 lines 7% longer than level 6 (corpus drawings 0-5%) and
/// takes its compression from most of a write's time to about half of it;
/// any reader inflates either.
inline constexpr int kLevel = 1;

/// One zlib stream of `data` at compression level `kLevel`.
[[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);
/// One page stream: count, kind, number, count, then the zlib body.
[[nodiscard]] velmox_core::Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number);
/// Cuts `records` into pages "{prefix}/${n}" from 1 and enters them into
/// `map`; returns the page number of every record.
[[nodiscard]] velmox_core::Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix,
                                                                        std::span<const Bytes> records,
                                                                        std::uint32_t kind, std::uint64_t limit);

/// The largest element ID over the records of seed pages.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages,
                                                      std::optional<std::uint64_t> running = std::nullopt);
/// The largest u64 at offset 16 over records of at least 24 bytes.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const Bytes> records,
                                                      std::optional<std::uint64_t> running = std::nullopt);

}  // namespace velmox_dgn::writer
