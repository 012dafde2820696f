/*
 * Parses the R13 to R2000 file header. After the maintenance version and code page, it reads a
 * counted list of 9-byte section locators. It checks the header CRC and the end sentinel,
 * reporting a mismatch only as a warning. Each locator that lies inside the file and has a known
 * number becomes a container role, built from a subspan of the input. The objects section is built
 * from the entire input starting at offset 0.
 */
#include "dwg/container/r13.h"

#include <cstring>
#include <string>

#include "core/byte_cursor.h"
#include "dwg/container/checksums.h"
#include "dwg/container/plain_header.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::r13 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

struct Locator {
  std::uint8_t number;
  std::uint32_t address;
  std::uint32_t size;
};

// The count is capped before the reserve below, so a large count read from the file cannot drive
// the allocation; 64 locators occupy 576 bytes.
constexpr std::uint32_t kMaxLocators = 64;

// The header CRC is stored exclusive-ored with a value chosen by the locator
// count; only counts 3 to 6 have a published value.
std::optional<std::uint16_t> crc_xor_for(std::uint32_t n) {
  switch (n) {
    case 3: return 0xA598;
    case 4: return 0x8101;
    case 5: return 0x3CC4;
    case 6: return 0x8461;
    default: return std::nullopt;
  }
}

// Role and name of a locator number; 3 and above 4 have none.
const char* role_name(std::uint8_t number) {
  switch (number) {
    case 0: return "header variables";
    case 1: return "classes";
    case 2: return "object map";
    case 4: return "template";
    default: return nullptr;
  }
}

}  // namespace

Result<Container> read(std::span<const std::uint8_t> bytes, VersionIndex version) {
  Container c;
  c.version = version;
  ByteCursor cur(bytes);
  VELMOX_TRY(read_maintenance(cur, c));
  // 12: unused byte, 13: image seeker, 17: unused, 19: code page, 21:
  // locator count.
  VELMOX_TRY(cur.u8());
  VELMOX_TRY(cur.u32());
  VELMOX_TRY(cur.u16());
  auto codepage = cur.u16();
  if (!codepage) return std::unexpected(codepage.error());
  c.codepage = *codepage;
  auto count = cur.u32();
  if (!count) return std::unexpected(count.error());
  const std::uint32_t n = *count;
  // The error offset 21 is where the 4-byte locator count was read.
  if (n > kMaxLocators) return std::unexpected(Error::invalid(21, std::to_string(n) + " section-locator records"));

  std::vector<Locator> locators;
  locators.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Locator loc{};
    auto number = cur.u8();
    if (!number) return std::unexpected(number.error());
    auto address = cur.u32();
    if (!address) return std::unexpected(address.error());
    auto size = cur.u32();
    if (!size) return std::unexpected(size.error());
    loc.number = *number;
    loc.address = *address;
    loc.size = *size;
    locators.push_back(loc);
  }

  // For example, with n = 3 the CRC covers bytes 0..51 (25 + 27) and the stored CRC is read at
  // offset 52.
  const std::size_t b = cur.position();  // 25 + 9n
  auto stored = cur.u16();
  if (!stored) return std::unexpected(stored.error());
  // For counts outside 3..6 no comparison is made, but the stored value was still consumed, so the
  // sentinel read stays aligned.
  if (auto x = crc_xor_for(n)) {
    const std::uint16_t computed = checksums::crc16(bytes.first(b)) ^ *x;
    if (computed != *stored) {
      c.warn("dwg.crc_mismatch",
             "file header CRC " + text::hex_padded(*stored, 4) + ", computed " + text::hex_padded(computed, 4), b);
    }
  }
  auto sentinel = cur.bytes(16);
  if (!sentinel) return std::unexpected(sentinel.error());
  if (std::memcmp(sentinel->data(), kEndSentinel, 16) != 0) {
    c.warn("dwg.sentinel_mismatch", "file header end sentinel mismatch", b + 2);
  }

  for (const Locator& loc : locators) {
    // Empty locators are dropped silently, before the bounds check.
    if (loc.size == 0) continue;
    // 32-bit address + 32-bit size cannot overflow 64 bits.
    const std::uint64_t end = std::uint64_t{loc.address} + loc.size;
    // For example, address 0x1000 with size 0x200 in a 0x1100-byte file ends at 0x1200 and is
    // skipped, with the warning placed at the locator's address.
    if (end > bytes.size()) {
      c.warn("dwg.section_out_of_file",
             "section-locator record " + std::to_string(loc.number) + " (" + text::hex(loc.address) + "+" +
                 text::hex(loc.size) + ") lies outside the file",
             loc.address);
      continue;
    }
    const char* name = role_name(loc.number);
    // Number 3 and numbers above 4 pass the bounds check but are never stored in a role.
    if (!name) continue;
    const int role = loc.number == 4 ? 4 : loc.number;
    *c.role(role) = Section{bytes.subspan(loc.address, loc.size), name, loc.address};
  }
  // The objects section is the entire input from offset 0, independent of any locator.
  c.objects = Section{bytes, "objects", 0};
  return c;
}

}  // namespace velmox_dwg::container::r13
