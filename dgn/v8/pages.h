// The read context of one V8 read: streams found by path (ASCII letter case
// ignored) and read under the data budget, numbered page streams ("$1",
// "$2", ...) listed per storage, element pages and auxiliary pages walked
// into raw records.
//
// Page stream: four 32-bit words (declared record count, page kind, page
// number, a fourth word), then the body as one zlib stream. Element page
// body: records of a 32-bit prefix and an element of 2W bytes whose first
// three words are the element word, W and the attribute offset. Auxiliary
// page body: records of signature 0xA11B, payload length L, a 64-bit record
// type, a 64-bit group key, a 32-bit value and L bytes of payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dgn/cfb.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::v8 {

/// A numbered child stream of a storage.
struct NumberedStream {
  std::uint32_t number = 0;
  std::string path;  ///< as stored
  std::size_t index = 0;
  std::uint64_t size = 0;
};

class Ctx {
 public:
  Ctx(const cfb::CompoundFile& file, ReadBudget& budget, std::vector<velmox_core::model::Warning>& warnings);

  /// The stream at `path` (letter case ignored); nullopt when there is none
  /// or it cannot be read (then with a "dgn.stream_unreadable" warning).
  [[nodiscard]] velmox_core::Result<std::optional<std::vector<std::uint8_t>>> stream(std::string_view path);
  /// One stream read under the budget; `size` is its stored size.
  [[nodiscard]] velmox_core::Result<std::optional<std::vector<std::uint8_t>>> read_entry(std::size_t index,
                                                                                         std::uint64_t size,
                                                                                         std::string_view path);
  /// Inflates `bytes` from `start` under the budget: limit problems are
  /// errors, other problems "dgn.zlib" warnings with the partial data.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> inflate(std::string_view path,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::size_t start);
  void warn(std::string code, std::string message);

  /// The numbered children of `prefix` (a storage path followed by "/"),
  /// ascending by number, then by path-list order.
  [[nodiscard]] std::vector<NumberedStream> numbered(std::string_view prefix) const;
  [[nodiscard]] velmox_core::Result<std::vector<Page>> pages(std::string_view prefix);
  [[nodiscard]] velmox_core::Result<std::vector<AuxPage>> aux_pages(std::string_view prefix);

 private:
  const cfb::CompoundFile& file_;
  ReadBudget& budget_;
  std::vector<velmox_core::model::Warning>& warnings_;
  std::unordered_map<std::string, std::size_t> by_path_;
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::size_t>>> children_;
};

/// The number of a page stream name: "$" then a decimal number (optional
/// "+", leading zeros allowed) that fits 32 bits.
[[nodiscard]] std::optional<std::uint32_t> page_number(std::string_view name);

}  // namespace velmox_dgn::v8
