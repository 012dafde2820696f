// Dispatch of the entity kinds that have a writer of their own family.
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {

bool Writer::write_kind(out::Out& out, const model::Entity& e, const entities::Attr& attr, const std::string* group,
                        std::uint32_t depth) {
  (void)out, (void)attr, (void)group, (void)depth;
  skip(e.kind.type_name(), "no DXF writer for this record");
  return false;
}

}  // namespace velmox_dxf::writer
