// The object map.
#include "dwg/object_map.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/saturating.h"
#include "dwg/container/checksums.h"
#include "dwg/modular_char.h"
#include "dwg/object_places.h"

namespace velmox_dwg::reader {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

namespace {

/// The entries of the map as they are kept, in file order, and whether a
/// handle was kept already: while the handles ascend (as every writer stores
/// them) the last one answers; once one does not, a set of the handles does.
class MapEntries {
 public:
  explicit MapEntries(velmox_core::ModelBudget* budget) : budget_(budget) {}
  MapEntries(const MapEntries&) = delete;
  MapEntries& operator=(const MapEntries&) = delete;
  ~MapEntries() {
    if (budget_ != nullptr) budget_->release(seen_.size() * kMapSetEntryCost);
  }

  /// Room for `n` entries, what it adds charged first.
  Status reserve(std::size_t n) {
    if (n <= entries_.capacity()) return {};
    if (budget_ != nullptr) VELMOX_TRY(budget_->charge((n - entries_.capacity()) * sizeof(ObjectMap::value_type)));
    entries_.reserve(n);
    return {};
  }
  std::size_t size() const noexcept { return entries_.size(); }
  /// The entries kept so far, in file order.
  const ObjectMap& entries() const noexcept { return entries_; }
  bool contains(std::uint64_t handle) const {
    if (ascending_) return handle <= last_ && has_sorted(handle);
    return seen_.contains(handle);
  }
  Status add(std::uint64_t handle, std::uint64_t offset) {
    if (entries_.size() == entries_.capacity()) VELMOX_TRY(reserve(std::max<std::size_t>(1, 2 * entries_.size())));
    if (ascending_ && handle < last_) {
      if (budget_ != nullptr) VELMOX_TRY(budget_->charge(entries_.size() * kMapSetEntryCost));
      ascending_ = false;
      seen_.reserve(entries_.size() + 1);
      for (const auto& e : entries_) seen_.insert(e.first);
    }
    if (!ascending_) {
      if (budget_ != nullptr) VELMOX_TRY(budget_->charge(kMapSetEntryCost));
      seen_.insert(handle);
    }
    entries_.emplace_back(handle, offset);
    last_ = handle;
    return {};
  }
  /// Adds an entry whose handle follows every one kept, while they ascend,
  /// when there is room for it and fewer than `most`
  /// entries are kept; false, with nothing done, otherwise (then `add`).
  [[gnu::always_inline]] bool add_next(std::uint64_t handle, std::uint64_t offset, std::uint64_t most) {
    const std::size_t n = entries_.size();
    if (!ascending_ || handle <= last_ || n >= most || n == entries_.capacity()) {
      return false;
    }
    entries_.emplace_back(handle, offset);
    last_ = handle;
    return true;
  }
  /// The entries in ascending handle order.
  ObjectMap take() && {
    if (!ascending_) {
      std::sort(entries_.begin(), entries_.end());  // each handle is there once
      if (budget_ != nullptr) budget_->release(seen_.size() * kMapSetEntryCost);
      seen_ = {};
    }
    return std::move(entries_);
  }

 private:
  bool has_sorted(std::uint64_t handle) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), handle,
                                     [](const ObjectMap::value_type& e, std::uint64_t h) { return e.first < h; });
    return it != entries_.end() && it->first == handle;
  }

  ObjectMap entries_;
  std::unordered_set<std::uint64_t> seen_;
  velmox_core::ModelBudget* budget_;
  std::uint64_t last_ = 0;  // the handle added last (none is 0)
  bool ascending_ = true;
};

}  // namespace

Result<ObjectMap> parse_object_map(const container::Section& section, std::uint64_t object_bytes,
                                   std::uint64_t max_objects, Warnings& sink, velmox_core::ModelBudget* budget) {
  const auto bytes = section.bytes();
  const std::size_t n = bytes.size();
  MapEntries map(budget);
  // Every entry takes two bytes or more, and past L / 4 + 1 entries or the
  // object limit no more are kept: room for that many is made once.
  VELMOX_TRY(map.reserve(static_cast<std::size_t>(
      std::min({static_cast<std::uint64_t>(n / 2), object_bytes / 4 + 1, velmox_core::sat::add(max_objects, 1)}))));
  // Offsets already taken. While the kept offsets ascend (writers lay the
  // objects out in handle order) the last one answers; from the first that
  // does not, one bit per byte of object data (an eighth of its size) does,
  // with a set only for offsets past the data, which cannot frame.
  std::optional<std::uint64_t> last_offset;
  bool offsets_ascend = true;
  std::vector<bool> taken_in;
  std::unordered_set<std::uint64_t> taken_past;
  auto mark = [&](std::uint64_t off) {
    if (off < object_bytes) taken_in[static_cast<std::size_t>(off)] = true;
    else taken_past.insert(off);
  };
  auto taken = [&](std::uint64_t off) {
    if (offsets_ascend) {
      if (!last_offset || off > *last_offset) return false;
      if (off == *last_offset) return true;
      offsets_ascend = false;
      taken_in.assign(static_cast<std::size_t>(object_bytes), false);
      for (const auto& entry : map.entries()) mark(entry.second);
    }
    return off < object_bytes ? static_cast<bool>(taken_in[static_cast<std::size_t>(off)]) : taken_past.contains(off);
  };
  auto take = [&](std::uint64_t off) {
    if (offsets_ascend) {
      last_offset = off;
    } else {
      mark(off);
    }
  };
  std::uint64_t crc_bad = 0, invalid = 0, repeats = 0, excess = 0;
  std::optional<std::size_t> early;
  auto fatal = [&](std::size_t at, const char* message) {
    return std::unexpected(container::in_section(section.owned_name(), Error::invalid(section.base + at, message)));
  };
  const std::uint64_t most_entries = object_bytes / 4;
  // Below this many entries kept, one more is neither in excess nor over
  // the limit.
  const std::uint64_t most_next = std::min(most_entries + 1, max_objects);
  std::size_t p = 0;
  for (;;) {
    // A short last entry can leave `p` one or two bytes past the end.
    if (p >= n || n - p < 2) {
      early = std::min(p, n);
      break;
    }
    const std::size_t s = static_cast<std::size_t>(bytes[p]) << 8 | bytes[p + 1];
    if (s < 3) break;
    std::size_t limit = p + s;
    if (limit > n) {
      early = p;
      limit = n;
    } else if (n - limit >= 2) {
      const std::uint16_t stored = static_cast<std::uint16_t>(bytes[limit] << 8 | bytes[limit + 1]);
      if (container::checksums::crc16(bytes.subspan(p, s), 0xC0C1) != stored) ++crc_bad;
    }
    std::size_t q = p + 2;
    std::uint64_t handle = 0;
    std::int64_t offset = 0;
    bool broken = false;
    while (limit - q >= 2) {
      auto hd = read_mc(bytes, q, limit, false);
      auto od = hd ? read_mc(bytes, q, limit, true) : std::nullopt;
      if (!hd || !od) {
        early = p;
        broken = true;
        break;
      }
      if (hd->value > std::numeric_limits<std::uint64_t>::max() - handle) return fatal(q, "handle overflow");
      handle += hd->value;
      const std::int64_t delta =
          od->negative ? -static_cast<std::int64_t>(od->value) : static_cast<std::int64_t>(od->value);
      if (__builtin_add_overflow(offset, delta, &offset)) return fatal(q, "offset overflow");
      if (hd->value == 0 || offset < 0) {
        ++invalid;
      } else if (offsets_ascend && (!last_offset || static_cast<std::uint64_t>(offset) > *last_offset) &&
                 map.add_next(handle, static_cast<std::uint64_t>(offset), most_next)) {
        // The common entry, past every one kept: neither a repeat nor in
        // excess, nor the one over the limit.
        last_offset = static_cast<std::uint64_t>(offset);
      } else if (map.contains(handle) || taken(static_cast<std::uint64_t>(offset))) {
        ++repeats;
      } else if (map.size() > most_entries) {
        ++excess;
      } else {
        VELMOX_TRY(map.add(handle, static_cast<std::uint64_t>(offset)));
        take(static_cast<std::uint64_t>(offset));
        if (map.size() > max_objects) {
          return std::unexpected(Error::limit("more than " + std::to_string(max_objects) + " objects"));
        }
      }
    }
    if (broken || early) break;
    p += s + 2;
  }
  const auto where = file_offset(section, 0);
  auto push = [&](const char* code, std::string message, std::optional<std::uint64_t> at) {
    sink.push({code, std::move(message), at, std::nullopt});
  };
  if (crc_bad) push("dwg.crc_mismatch", std::to_string(crc_bad) + " object map chunks with CRC mismatch", where);
  if (early) {
    push("dwg.object_map_truncated",
         "object map ends early at " + position_text(section, *early) + "; " + std::to_string(map.size()) +
             " entries read",
         file_offset(section, *early));
  }
  if (invalid) push("dwg.object_map", std::to_string(invalid) + " invalid object map entries dropped", where);
  if (repeats) {
    push("dwg.object_map", std::to_string(repeats) + " object map entries repeat a handle or an offset; dropped",
         where);
  }
  if (excess) {
    push("dwg.object_map",
         "object map lists " + std::to_string(excess) + " more entries than " + std::to_string(object_bytes) +
             " bytes of object data can hold; ignored",
         where);
  }
  return std::move(map).take();
}

}  // namespace velmox_dwg::reader
