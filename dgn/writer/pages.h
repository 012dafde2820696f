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

/// The zlib compression level of every stream written: 6, zlib's default,
/// which the files other programs write use too. (Level 1 would halve the
/// write time of a large drawing for files 0-7% longer.)
inline constexpr int kLevel = 6;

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
