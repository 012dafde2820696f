// Extended entity data blocks and their items.
#include "dwg/object/eed.h"

#include <bit>

#include "core/encoding/encoding.h"
#include "dwg/text.h"

namespace velmox_dwg::object {

using velmox_core::Error;
using velmox_core::Result;
namespace eed = native::eed;

namespace {

// Reads n bytes least significant first, so bytes 0x34 0x12 with n = 2 give 0x1234; any byte that
// cannot be read returns that error at once.
template <class T>
Result<T> le(bits::BitReader& r, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    auto b = r.rc();
    if (!b) return std::unexpected(std::move(b).error());
    v |= static_cast<std::uint64_t>(*b) << (8 * i);
  }
  // For double the eight bytes are reinterpreted bit for bit as the IEEE value rather than
  // converted from the integer.
  if constexpr (std::is_same_v<T, double>) return std::bit_cast<double>(v);
  else return static_cast<T>(v);
}

// Handles in these items are read most significant byte first, unlike the little-endian numbers:
// bytes 00 00 00 00 00 00 01 2A give 0x12A.
Result<std::uint64_t> be64(bits::BitReader& r) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    auto b = r.rc();
    if (!b) return std::unexpected(std::move(b).error());
    v = (v << 8) | *b;
  }
  return v;
}

// Appends an item, charged to the model budget first.
#define EED_PUT(...)                                                    \
  if (auto put_ = s.append(items, native::EedItem{__VA_ARGS__}); !put_) \
  return std::unexpected(std::move(put_).error())

#define EED_TRY(var, expr)                                        \
  auto var = (expr);                                              \
  if (!var) return std::unexpected(std::move(var).error())

}  // namespace

Result<std::vector<native::EedItem>> eed_items(std::span<const std::uint8_t> bytes, Streams& s) {
  bits::BitReader r = bits::BitReader::over(bytes, 0);
  std::vector<native::EedItem> items;
  // Each item starts with a whole code byte, so fewer than 8 bits left ends the list and any
  // trailing bits are left unread.
  while (r.remaining() >= 8) {
    EED_TRY(code, r.rc());
    switch (*code) {
      case 0:
      case 1: {
        std::string text;
        // Before R2007 a string is a length byte, a short, then that many bytes decoded by the
        // file's code page (Windows-1252 when none is set); from R2007 it is a short count of
        // UTF-16 units.
        if (s.version < kR2007) {
          EED_TRY(k, r.rc());
          EED_TRY(cp, r.rs());
          EED_TRY(raw, r.bytes(*k));
          const auto& enc = s.encoding ? *s.encoding : velmox_core::encoding::windows_1252();
          text = codepage::decode(*raw, enc);
        } else {
          EED_TRY(k, r.rs());
          std::vector<std::uint16_t> units;
          for (unsigned i = 0; i < *k; ++i) {
            EED_TRY(u, r.rs());
            units.push_back(*u);
          }
          text = velmox_core::encoding::decode_utf16_units(units).text;
        }
        EED_PUT(eed::String{codepage::finish(text)});
        break;
      }
      case 2: { EED_TRY(b, r.rc()); EED_PUT(eed::Brace{*b != 0}); break; }
      case 3: { EED_TRY(v, be64(r)); EED_PUT(eed::LayerHandle{*v}); break; }
      case 4: {
        EED_TRY(k, r.rc());
        EED_TRY(raw, r.bytes(*k));
        EED_PUT(eed::Binary{std::move(*raw)});
        break;
      }
      case 5: { EED_TRY(v, be64(r)); EED_PUT(eed::EntityHandle{*v}); break; }
      // Points are three little-endian doubles; the stored group code is the item code plus 1000,
      // so code 10 becomes 1010.
      case 10: case 11: case 12: case 13: {
        native::Xyz p{};
        for (auto& c : p) {
          EED_TRY(v, le<double>(r, 8));
          c = *v;
        }
        EED_PUT(eed::Point{static_cast<std::uint16_t>(*code + 1000), p});
        break;
      }
      case 40: case 41: case 42: {
        EED_TRY(v, le<double>(r, 8));
        EED_PUT(eed::Real{static_cast<std::uint16_t>(*code + 1000), *v});
        break;
      }
      // The two bytes are taken as a signed short, so 0xFFFF gives -1.
      case 70: { EED_TRY(v, le<std::uint16_t>(r, 2)); EED_PUT(eed::Short{static_cast<std::int16_t>(*v)}); break; }
      case 71: { EED_TRY(v, le<std::uint32_t>(r, 4)); EED_PUT(eed::Long{static_cast<std::int32_t>(*v)}); break; }
      // One unknown code fails the whole block's items; read_eed then keeps the block's bytes
      // without items.
      default:
        return std::unexpected(r.invalid("unknown EED code " + std::to_string(*code + 1000)));
    }
  }
  return items;
}

// Each block is a BS size, the application handle, then that many bytes; a size of 0 ends the
// list.
Result<std::vector<native::EedBlock>> read_eed(Streams& s) {
  std::vector<native::EedBlock> blocks;
  for (;;) {
    EED_TRY(n, s.data.bs());
    if (*n == 0) return blocks;
    // Sizes with the top bit set would be negative as a signed short and are refused.
    if (*n & 0x8000) return std::unexpected(s.data.invalid("negative EED size"));
    EED_TRY(app, s.data.handle());
    // The bytes are charged to the budget before they are copied, so an oversized block fails
    // before allocating.
    VELMOX_TRY(s.charge(*n));
    EED_TRY(raw, s.data.bytes(*n));
    native::EedBlock block;
    block.application = app->value;
    block.data = std::move(*raw);
    // The items are decoded from the copied bytes with their own reader, so s.data is not moved; s
    // still supplies version, encoding and budget.
    auto items = eed_items(block.data, s);
    if (items) {
      block.items = std::move(*items);
    } else if (items.error().kind() == velmox_core::error::ErrorKind::LimitExceeded) {
      return std::unexpected(std::move(items).error());
    }
    if (auto put = s.append(blocks, std::move(block)); !put) return std::unexpected(std::move(put).error());
  }
}

}  // namespace velmox_dwg::object
