/*
 * Reads the fixed leading header fields through one cursor and stores the maintenance version and
 * code page into the container; a short input fails with the cursor's own error.
 */
#include "dwg/container/plain_header.h"

namespace velmox_dwg::container {

using velmox_core::Error;
using velmox_core::Status;

Status read_maintenance(velmox_core::ByteCursor& cur, Container& c) {
  VELMOX_TRY(cur.need(11));
  VELMOX_TRY(cur.skip(11));
  auto maint = cur.u8();
  if (!maint) return std::unexpected(maint.error());
  c.maintenance_version = *maint;
  return {};
}

Status read_plain_header(velmox_core::ByteCursor& cur, Container& c) {
  VELMOX_TRY(read_maintenance(cur, c));
  VELMOX_TRY(cur.bytes(7));
  auto codepage = cur.u16();
  if (!codepage) return std::unexpected(codepage.error());
  c.codepage = *codepage;
  VELMOX_TRY(cur.bytes(3));
  auto flags = cur.u32();
  if (!flags) return std::unexpected(flags.error());
  // Only bit 0 of the security flags is tested; any other bit set passes without comment.
  if (*flags & 1) return std::unexpected(Error::unsupported("password-encrypted DWG data sections"));
  return {};
}

}  // namespace velmox_dwg::container
