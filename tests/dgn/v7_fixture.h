// Builders of V7 records and files for the DGN tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/model.h"

namespace dgn_fixture {

using Bytes = std::vector<std::uint8_t>;

/// The VAX D-float words of a double (the low three fraction bits lost).
inline std::uint64_t vax_bits(double d) {
  if (d == 0.0) return 0;
  const std::uint64_t ieee = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t sign = ieee >> 63;
  const std::uint64_t e = ((ieee >> 52) & 0x7FF) - 894;
  const std::uint64_t frac = ieee & ((1ULL << 52) - 1);
  return (sign << 63) | (e << 55) | (frac << 3);
}

/// One V7 record of a given total size (even, at least 4 bytes).
class Rec {
 public:
  Rec(unsigned type, unsigned level, std::size_t size) : b_(size, 0) {
    b_[0] = static_cast<std::uint8_t>(level);
    b_[1] = static_cast<std::uint8_t>(type);
    w16(2, static_cast<std::uint16_t>((size - 4) / 2));
  }
  Rec& byte(std::size_t p, std::uint8_t v) {
    b_.at(p) = v;
    return *this;
  }
  Rec& w16(std::size_t p, std::uint16_t v) {
    b_.at(p) = std::uint8_t(v);
    b_.at(p + 1) = std::uint8_t(v >> 8);
    return *this;
  }
  /// Middle-endian 32-bit: high word first.
  Rec& m32(std::size_t p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    w16(p, std::uint16_t(u >> 16));
    return w16(p + 2, std::uint16_t(u));
  }
  Rec& le32(std::size_t p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    w16(p, std::uint16_t(u));
    return w16(p + 2, std::uint16_t(u >> 16));
  }
  Rec& vax(std::size_t p, double d) {
    const std::uint64_t v = vax_bits(d);
    for (int i = 0; i < 4; ++i) w16(p + 2 * i, std::uint16_t(v >> (48 - 16 * i)));
    return *this;
  }
  /// The display header: range (offset binary), symbology, properties.
  Rec& display(std::int32_t lx, std::int32_t ly, std::int32_t hx, std::int32_t hy, unsigned color = 0,
               unsigned weight = 0, unsigned style = 0, std::uint16_t props = 0, std::int32_t lz = 0,
               std::int32_t hz = 0) {
    const std::int32_t v[6] = {lx, ly, lz, hx, hy, hz};
    for (int i = 0; i < 6; ++i) m32(4 + 4 * i, static_cast<std::int32_t>(static_cast<std::uint32_t>(v[i]) ^ 0x80000000u));
    w16(32, props);
    w16(34, static_cast<std::uint16_t>((color << 8) | (weight << 3) | style));
    return *this;
  }
  Rec& component() {
    b_[0] |= 0x80;
    return *this;
  }
  Rec& deleted() {
    b_[1] |= 0x80;
    return *this;
  }
  Rec& text(std::size_t p, const std::string& s) {
    std::memcpy(b_.data() + p, s.data(), s.size());
    return *this;
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

/// A 2D or 3D design-file header record.
inline Rec tcb(std::int32_t sub_per_master, std::int32_t uor_per_sub, const std::string& master,
               const std::string& sub, bool is_3d = false, double ox = 0, double oy = 0, double oz = 0) {
  Rec r(9, 8, 1536);
  r.m32(1112, sub_per_master).m32(1116, uor_per_sub).text(1120, master).text(1122, sub);
  r.byte(1214, is_3d ? 0x40 : 0);
  r.vax(1240, ox).vax(1248, oy).vax(1256, oz);
  return r;
}

/// A design file: the header signature comes from the first record.
inline Bytes file(const std::vector<Rec>& records, bool terminator = true) {
  Bytes out;
  for (const Rec& r : records) out.insert(out.end(), r.bytes().begin(), r.bytes().end());
  if (terminator) out.insert(out.end(), {0xFF, 0xFF});
  return out;
}

/// A 2D line record.
inline Rec line2d(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, unsigned level = 1) {
  Rec r(3, level, 52);
  r.display(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  r.m32(36, x1).m32(40, y1).m32(44, x2).m32(48, y2);
  return r;
}

/// A 2D point-list record (line string 4, shape 6, curve 11, ...).
inline Rec points2d(unsigned type, const std::vector<std::pair<std::int32_t, std::int32_t>>& pts,
                    unsigned level = 1, std::uint16_t count = 0xFFFF) {
  Rec r(type, level, 38 + 8 * pts.size());
  r.display(0, 0, 0, 0);
  r.w16(36, count == 0xFFFF ? static_cast<std::uint16_t>(pts.size()) : count);
  for (std::size_t i = 0; i < pts.size(); ++i) r.m32(38 + 8 * i, pts[i].first).m32(42 + 8 * i, pts[i].second);
  return r;
}


/// Appends `n` copies of a record.
inline void append(Bytes& out, const Rec& r, std::size_t n = 1) {
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), r.bytes().begin(), r.bytes().end());
}

/// A 2D design file begun with its header record, for `append`; `end`
/// adds the terminator.
inline Bytes design() {
  Bytes out;
  append(out, tcb(10, 100, "m", "dm"));
  return out;
}
inline Bytes& end(Bytes& out) {
  out.insert(out.end(), {0xFF, 0xFF});
  return out;
}

/// A line of `size` bytes whose linkage area runs from byte 52 to its end,
/// filled with copies of `linkage`.
inline Rec line_with_linkages(std::size_t size, const Bytes& linkage) {
  Rec r = line2d(0, 0, 10, 10);
  Rec out(3, 1, size);
  for (std::size_t p = 0; p < 52; ++p) out.byte(p, r.bytes()[p]);
  out.w16(2, static_cast<std::uint16_t>((size - 4) / 2));
  out.w16(30, 10).w16(32, 0x800);  // linkages from 32 + 2 * 10 = byte 52
  for (std::size_t p = 52; p + linkage.size() <= size; p += linkage.size()) {
    for (std::size_t k = 0; k < linkage.size(); ++k) out.byte(p + k, linkage[k]);
  }
  return out;
}

/// The header of a complex element of `type` whose components fill the
/// next `following` bytes: types 24 and 27 keep a 32-bit count (40-byte
/// header), the others a 16-bit one (38 bytes; at most 131070 following
/// bytes). A cell header (type 2) is 92 bytes, a text node (7) 66.
inline Rec complex_header(unsigned type, std::uint64_t following, bool component) {
  const bool wide = type == 24 || type == 27;
  const std::size_t size = type == 2 ? 92 : type == 7 ? 66 : wide ? 40 : 44;
  const std::size_t header = wide ? 40 : 38;
  Rec r(type, 1, size);
  r.display(0, 0, 10, 10);
  const std::uint64_t words = (size - header + following) / 2;
  if (wide) {
    r.m32(36, static_cast<std::int32_t>(words));
  } else {
    r.w16(36, static_cast<std::uint16_t>(words));
  }
  if (component) r.component();
  return r;
}

/// `depth` complex headers of `type`, each the first component of the one
/// before, around one line: nested `depth` deep when the counts reach.
inline Bytes nested(unsigned type, std::size_t depth) {
  Bytes out = design();
  Rec leaf = line2d(0, 0, 10, 10);
  leaf.component();
  const std::size_t header_size = complex_header(type, 0, false).bytes().size();
  for (std::size_t i = 0; i < depth; ++i) {
    const std::uint64_t after = (depth - 1 - i) * header_size + leaf.bytes().size();
    append(out, complex_header(type, after, i > 0));
  }
  append(out, leaf);
  return end(out);
}


/// The deepest group level among the entities of a document's models (0:
/// no entity lies in a group).
inline std::size_t deepest_group(const velmox_core::model::Document& d) {
  namespace model = velmox_core::model;
  std::size_t deepest = 0;
  std::vector<std::pair<const model::Entity*, std::size_t>> stack;
  for (const auto& m : d.models) {
    for (const auto& e : m.entities) stack.emplace_back(&e, 0);
  }
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* g = e->kind.get_if<model::Group>()) {
      for (const auto& c : g->children) stack.emplace_back(&c, depth + 1);
    }
  }
  return deepest;
}

}  // namespace dgn_fixture
