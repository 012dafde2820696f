/*
 * Bulk assignment, lazy creation of zeroed extras, and equality that reads a missing extras array
 * as all zeros.
 */
#include "core/vertex_list.h"

namespace velmox_core::model {

void VertexList::assign(std::span<const Vertex> vs) {
  // Only positions are reserved; push_back makes the extras once a vertex has a non-zero bulge or
  // width.
  pos_.reserve(vs.size());
  for (const Vertex& v : vs) push_back(v);
}

void VertexList::make_extras() {
  auto made = std::make_unique<std::vector<Extra>>();
  // Reserved to the positions' capacity, so both arrays hold as many vertices before growing.
  made->reserve(pos_.capacity());
  made->resize(pos_.size());
  extra_ = std::move(made);
}

bool operator==(const VertexList& a, const VertexList& b) noexcept {
  if (a.pos_ != b.pos_) return false;
  if (!a.extra_ && !b.extra_) return true;
  // A side without extras reads as zeros, so all-zero extras equal none.
  constexpr VertexList::Extra kNone{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const VertexList::Extra& x = a.extra_ ? (*a.extra_)[i] : kNone;
    const VertexList::Extra& y = b.extra_ ? (*b.extra_)[i] : kNone;
    if (!(x == y)) return false;
  }
  return true;
}

bool operator==(const VertexList& a, std::span<const Vertex> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace velmox_core::model
