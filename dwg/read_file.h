// The DWG read driver: the file decoded into its native record, the stage
// before the mapping. Internal to the component (and its tests).
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg {

/// The model bytes a DWG read may build per byte it reads (the file, and
/// what the sections of an R2004 or later file decompress to), the decoder's
/// records included: an 80-byte object map entry and a 64-byte slot per
/// object, the few records other records refer to, and each entity's decoded
/// record and lists only while it is mapped; decoded lists are charged as
/// they are read. The corpus and the bench drawings reach 4.4 times what they
/// read (past the floor); a drawing of nothing but points, 37 bytes an
/// object, peaks at 6.9 times its size on the heap (a hostile-test row).
inline constexpr std::uint64_t kModelTimes = 8;

}  // namespace velmox_dwg

namespace velmox_dwg::reader {

/// Decodes a DWG file (AC1012 to AC1032) into its native record. With
/// `keep_raw` every decoded object keeps a copy of its record bytes. With a
/// `budget`, the decompressed sections, every object map entry and every
/// decoded object with its lists are charged to it as they are held; a
/// spent budget ends the read with its error. A `lean` read keeps the
/// decoded objects other records refer to, a slot for every object and the
/// object data (borrowed from `bytes` up to R2000: the record must not
/// outlive them), from which the mapping decodes each entity as it maps it:
/// the decoded entities are never all held at once. Without `keep_raw` a
/// lean read frames those entities only; their decode warnings come from
/// the mapping, into `open_warnings`.
[[nodiscard]] velmox_core::Result<native::DwgFile> read_file(std::span<const std::uint8_t> bytes,
                                                             const velmox_core::ReadOptions& options,
                                                             bool keep_raw,
                                                             velmox_core::ModelBudget* budget = nullptr,
                                                             bool lean = false);

}  // namespace velmox_dwg::reader
