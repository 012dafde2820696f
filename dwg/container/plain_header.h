// The plain file-header fields at the start of every DWG file, read through
// one cursor from offset 0. R13 to R2000 go on with their locators; R2004
// and later read on to the security flags.
//
//   ByteCursor cur(bytes);
//   VELMOX_TRY(read_plain_header(cur, c));  // cursor now after the flags
#pragma once

#include "core/byte_cursor.h"
#include "core/error.h"
#include "dwg/container/container.h"

namespace velmox_dwg::container {

/// Passes over the version text and unused bytes (offsets 0..10) and reads
/// the maintenance version at 11 into `c`; the cursor ends at offset 12.
[[nodiscard]] velmox_core::Status read_maintenance(velmox_core::ByteCursor& cur, Container& c);

/// R2004 and later: `read_maintenance`, then 7 bytes passed over, the code
/// page at 0x13 into `c`, 3 bytes passed over and the security flags.
/// Fails with the unsupported error "password-encrypted DWG data sections"
/// when flag 1 is set.
[[nodiscard]] velmox_core::Status read_plain_header(velmox_core::ByteCursor& cur, Container& c);

}  // namespace velmox_dwg::container
