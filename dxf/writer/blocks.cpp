// BLOCKS: one block per space (R2000 and later) and one per accepted
// document block.
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// True when the walk over the block's entities meets any unknown entity that `is_attdef` accepts;
// the scan goes on after a match, and only the flag is kept.
bool holds_attdef(const model::Block& b) {
  bool found = false;
  walk(
      b.entities,
      [&](const model::Entity& e) {
        if (const auto* u = e.kind.get_if<model::Unknown>(); u != nullptr && is_attdef(*u)) {
          found = true;
        }
      },
      0);
  return found;
}

}  // namespace

// R12 output gets only the record type and layer "0"; later versions add a fresh handle, the
// owning record as 330 and both subclass markers, so BLOCK and ENDBLK each take their own handle.
void Writer::block_marker(out::Out& out, std::string_view type, std::uint64_t record, std::string_view subclass) {
  out.word(0, type);
  if (!r12) {
    out.handle(5, take_handle());
    out.handle(330, record);
    out.word(100, "AcDbEntity");
  }
  out.word(8, "0");
  if (!r12) out.word(100, subclass);
}

void Writer::write_block_shell(out::Out& out, std::string_view name, std::uint64_t record, const Point3& base,
                               std::int64_t flags, const std::optional<std::string>& xref_path,
                               const std::optional<std::string>& description) {
  block_marker(out, "BLOCK", record, "AcDbBlockBegin");
  out.text(2, name);
  out.integer(70, flags);
  out.point(10, base);
  out.text(3, name);
  // Group 1 is always written, empty when the block has no xref path.
  out.text(1, xref_path ? std::string_view(*xref_path) : std::string_view());
  if (!r12 && description && !description->empty()) out.text(4, *description);
}

void Writer::end_block(out::Out& out, std::uint64_t record) { block_marker(out, "ENDBLK", record, "AcDbBlockEnd"); }

void Writer::write_blocks(out::Out& out) {
  out.word(0, "SECTION");
  out.word(2, "BLOCKS");
  const std::optional<std::string> no_path;
  if (!r12) {
    // Model space gets a bare BLOCK/ENDBLK pair at the origin with flags 0; no entities are
    // written into it here.
    write_block_shell(out, model_space.block_name, model_space.record, {}, 0, no_path);
    end_block(out, model_space.record);
    for (std::size_t i = 0; i < paper_spaces.size(); ++i) {
      const Space& s = paper_spaces[i];
      write_block_shell(out, s.block_name, s.record, {}, 0, no_path);
      // The first layout's entities are in ENTITIES.
      if (i != 0) {
        for (const auto& e : *s.entities) write_entity(out, e, s.record, true, nullptr, 0);
      }
      end_block(out, s.record);
    }
  }
  for (const auto& entry : block_entries) {
    const model::Block& b = *entry.block;
    std::int64_t flags = 0;
    // Flag bits add up: for example, a name "*U3" whose block holds an attribute definition gives
    // 1 | 2 = 3, and an xref adds 4.
    if (entry.name.starts_with('*')) flags |= 1;
    if (holds_attdef(b)) flags |= 2;
    if (b.is_xref) flags |= 4;
    write_block_shell(out, entry.name, entry.record, b.base_point, flags, b.is_xref ? b.xref_path : no_path,
                      b.description);
    // An xref block is written as its shell alone, with its path in group 1 and none of its
    // entities.
    if (!b.is_xref) {
      for (const auto& e : b.entities) write_entity(out, e, entry.record, false, nullptr, 0);
    }
    end_block(out, entry.record);
  }
  out.word(0, "ENDSEC");
}

}  // namespace velmox_dxf::writer
