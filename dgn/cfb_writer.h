// Compound-file (MS-CFB) writer of the DGN component.
//
// Storages and streams are created by path ("a/b/c", no leading "/"; the
// empty path is the root) and kept in memory; `finish` lays the file out in
// one piece: header, stream sectors, mini stream, mini FAT, directory, FAT
// and DIFAT, with balanced sibling trees in the format's name order. Streams
// shorter than 4096 bytes go into the mini stream. Class ids, state bits and
// times are stored as given; nothing is taken from the clock.
//
//   cfb::Writer w(3);
//   VELMOX_TRY(w.stream("Dgn~H", bytes));   // parent storages must exist
//   auto file = w.finish(limits.max_input_bytes);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/function_ref.h"
#include "dgn/cfb.h"

namespace velmox_dgn::cfb {

class Writer {
 public:
  /// Version 3 (512-byte sectors) or 4 (4096-byte sectors); others give 3.
  explicit Writer(std::uint16_t version);

  /// Creates the storage and every missing parent; an existing storage is
  /// fine. Fails when a component names a stream or is no valid name.
  [[nodiscard]] velmox_core::Status storage(std::string_view path);
  /// Creates (or replaces) a stream; its parent storage must exist.
  [[nodiscard]] velmox_core::Status stream(std::string_view path, std::vector<std::uint8_t> data);

  [[nodiscard]] bool exists(std::string_view path) const { return index_.contains(std::string(path)); }
  /// Every entry path, the root ("") first, in creation order.
  [[nodiscard]] std::vector<std::string> paths() const;

  [[nodiscard]] velmox_core::Status set_clsid(std::string_view path, const std::array<std::uint8_t, 16>& clsid);
  [[nodiscard]] velmox_core::Status set_state_bits(std::string_view path, std::uint32_t bits);
  [[nodiscard]] velmox_core::Status set_times(std::string_view path, std::uint64_t created, std::uint64_t modified);

  /// The whole file. Fails with the I/O error "CFB output limit exceeded"
  /// when it would be longer than `cap` bytes.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> finish(std::uint64_t cap) const;
  /// The same file written into `room(size)`, room for exactly its size
  /// that the caller gives (called once, after every check, and every byte
  /// of it is written); returns the size.
  [[nodiscard]] velmox_core::Result<std::size_t> finish_into(
      std::uint64_t cap, velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room) const;

 private:
  struct Node {
    std::string name;
    EntryKind kind = EntryKind::Stream;
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> children;
    std::array<std::uint8_t, 16> clsid{};
    std::uint32_t state_bits = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
  };
  velmox_core::Result<std::size_t> node(std::string_view path);
  std::uint16_t version_;
  std::vector<Node> nodes_;
  std::map<std::string, std::size_t> index_;
};

/// The format's order of sibling names: shorter UTF-16 names first, then
/// code unit by code unit after simple upper-casing.
[[nodiscard]] bool name_less(std::string_view a, std::string_view b);

}  // namespace velmox_dgn::cfb
