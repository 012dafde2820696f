// The native DWG file record: what the decoder hands to the mapping.
#pragma once

namespace velmox_dwg::native {

/// The decoded file (header variables, classes, objects, warnings). The
/// front end only carries it from `reader::read_file` to
/// `mapping::to_document` and reads none of its fields.
struct DwgFile {};

}  // namespace velmox_dwg::native
