// The DXF writer: a document as ASCII DXF text in one of seven versions.
//
// Stages (dxf/writer/): names.cpp collects and cleans every symbol name;
// driver.cpp chooses model space and the paper-space layouts, hands out
// handles and produces the sections in dependency order (ENTITIES, BLOCKS,
// TABLES, OBJECTS, HEADER, CLASSES), each through an `out::Out` buffer;
// entities*.cpp, hatch.cpp, curves.cpp and xdata.cpp write the entity
// records; the sections are joined in file order at the end, in the block
// that ENTITIES was written into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/text_store.h"

namespace velmox_dxf::writer {

/// Version numbers: 0 R12 (AC1009), 1 R2000 (AC1015), 2 R2004 (AC1018),
/// 3 R2007 (AC1021), 4 R2010 (AC1024), 5 R2013 (AC1027), 6 R2018 (AC1032).
inline constexpr std::uint8_t kVersionCount = 7;

/// The result of one write: the DXF text and what was left out.
struct Written {
  std::string text;
  std::vector<velmox_core::model::Warning> warnings;  ///< skip and duplicate-block warnings, in order
};

/// The result of a write into a store: the DXF text is the first `size`
/// bytes of the store's block.
struct Stored {
  std::size_t size = 0;
  bool ascii = true;  ///< no byte of the text is above 0x7F
  std::vector<velmox_core::model::Warning> warnings;
};

/// `write` into the block of `store`, which is grown as the text needs:
/// the text is written there and not copied afterwards.
[[nodiscard]] velmox_core::Result<Stored> write_to(const velmox_core::model::Document& doc, std::uint8_t version,
                                                   velmox_core::TextStore& store);

/// Writes `doc` as DXF text of `version` (0 to 6) and returns the text with
/// the warnings of what was left out ("dxf.write.skipped",
/// "dxf.write.duplicate_block"). The document itself never makes the write
/// fail; a version above 6 gives an unsupported error.
///   auto r = write(doc, 6);   // R2018
///   if (r) use(r->text);      // r->warnings: what was left out
[[nodiscard]] velmox_core::Result<Written> write(const velmox_core::model::Document& doc, std::uint8_t version);

}  // namespace velmox_dxf::writer
