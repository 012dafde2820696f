// V7 record decoding: the common header, then the element data by type.
// Numbers: 32-bit values are middle-endian (high word first), doubles are
// VAX D-floats, angles are 1/360000 degree.
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <numbers>
#include <string>

#include "core/byte_cursor.h"
#include "core/geom.h"
#include "core/utf8.h"
#include "dgn/linkage.h"
#include "dgn/text.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

using Span = std::span<const std::uint8_t>;
namespace el = element;

namespace {

using velmox_core::geom_ops::kTwoPi;
constexpr double kQuatUnit = 4.656612873077393e-10;  // 2^-31
constexpr double kCellUnit = 10000.0 / 2147483648.0;

// Every read through Record checks its bounds: a read past the end gives zero and sets a sticky
// short flag. Body code can therefore read fields freely, and decode_into checks is_short once at
// the end, storing kShort instead of the data.
class Record {
 public:
  Record(Span b, bool is_3d) : b_(b), is_3d_(is_3d) {}

  std::size_t size() const { return b_.size(); }
  /// False (and the record marked short) when fewer than `n` bytes exist.
  bool need(std::size_t n) const {
    if (b_.size() >= n) return true;
    // The flag is mutable so the const readers can set it; nothing clears it.
    short_ = true;
    return false;
  }
  void fail() const { short_ = true; }
  bool is_short() const { return short_; }
  // Reads past the end give 0 and mark the record short.
  std::uint8_t byte(std::size_t p) const { return need(p + 1) ? b_[p] : 0; }
  std::uint16_t word(std::size_t p) const { return need(p + 2) ? word_at(b_, p) : 0; }
  std::int32_t i32(std::size_t p) const { return need(p + 4) ? middle_i32(b_, p) : 0; }
  double vax(std::size_t p) const { return need(p + 8) ? vax_d(b_, p) : 0.0; }
  double angle(std::size_t p) const { return i32(p) * kAngleUnit; }
  // A short record keeps no values, so one check covers the point.
  Point3 ipoint(std::size_t p) const {
    if (!need(p + point_size())) return {};
    return point_at(p);
  }
  /// The point at `p`, whose bytes the caller checked.
  Point3 point_at(std::size_t p) const {
    // A 2D point has no z bytes, which is why point_size is 8 rather than 12.
    const double z = is_3d_ ? double(middle_i32(b_, p + 8)) : 0.0;
    return {double(middle_i32(b_, p)), double(middle_i32(b_, p + 4)), z};
  }
  std::size_t point_size() const { return is_3d_ ? 12 : 8; }
  el::Rotation quaternion(std::size_t p) const {
    el::Rotation::Quaternion q;
    // Each of the four components is bounds-checked on its own, so a partial quaternion keeps
    // zeros and marks the record short.
    for (int i = 0; i < 4; ++i) q.q[i] = i32(p + 4 * i) * kQuatUnit;
    return {q};
  }
  /// The rotation at `p` (a quaternion in 3D, an angle in 2D) and the
  /// origin of doubles right after it, as ellipses and arcs hold them.
  void placement(std::size_t p, el::Rotation& rotation, Point3& origin) const {
    // In 3D a 16-byte quaternion comes first, so the doubles sit at +16, +24 and +32; in 2D a
    // 4-byte angle comes first, so they sit at +4 and +12. For example an arc placed at 60 in 3D
    // has its origin at 76, 84 and 92.
    if (is_3d_) {
      rotation = quaternion(p);
      origin = {vax(p + 16), vax(p + 24), vax(p + 32)};
    } else {
      rotation = {el::Rotation::Angle{angle(p)}};
      origin = {vax(p + 4), vax(p + 12), 0.0};
    }
  }
  Span bytes() const { return b_; }
  bool is_3d() const { return is_3d_; }

 private:
  Span b_;
  bool is_3d_;
  mutable bool short_ = false;
};

// These types carry no range, symbology or linkages, so decode_into skips that header for them;
// type 9 is the design header read by parse_tcb.
bool has_display_header(unsigned type) {
  switch (type) {
    case 0: case 1: case 9: case 10: case 32: case 44: case 57:
    case 48: case 49: case 50: case 51: case 60: case 61: case 62: case 63: return false;
    default: return true;
  }
}

// A bad count becomes a message, not a short record; for example n = 1 with m = 2 gives "1 points,
// at least 2 required".
std::optional<std::string> points_problem(std::uint16_t n, std::uint16_t m, const velmox_core::Limits& limits) {
  if (n < m) return std::to_string(n) + " points, at least " + std::to_string(m) + " required";
  if (n > limits.max_vertices) return std::to_string(n) + " points exceed the vertex limit";
  return std::nullopt;
}

// data_end is where element data stops: the start of the linkages when decode_into found them,
// otherwise the record's end.
struct Ctx {
  const Record& r;
  const text::Encoding& enc;
  const velmox_core::Limits& limits;
  std::size_t data_end;
  std::optional<std::string> problem;  ///< a problem other than a short record
};

// Point lists: the count at 36, the points from 38; a short record gives
// fewer points.
std::optional<std::string> point_list(const Ctx& c, std::uint16_t minimum, std::vector<Point3>& out) {
  // A record without the count word is marked short by need and keeps an empty list.
  if (!c.r.need(38)) return std::nullopt;
  const std::uint16_t n = c.r.word(36);
  if (auto p = points_problem(n, minimum, c.limits)) return p;
  // Only whole points that fit are read, and the record is not marked short for the rest; for
  // example a 2D record of 60 bytes with n = 5 gives (60 - 38) / 8 = 2 points.
  const std::size_t fit = (c.r.size() - 38) / c.r.point_size();
  const std::size_t count = std::min<std::size_t>(n, fit);
  // The bytes of `count` points are there: sized once, written in place,
  // with one loop for each dimension.
  out.resize(count);
  const std::uint8_t* src = c.r.bytes().data() + 38;
  const auto at = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, src + p, 4);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    // The stored bytes are read as a little-endian word pair with the high word first; rotating by
    // 16 swaps the halves. For example 01 00 02 00 reads as 0x00020001 and becomes 0x00010002 =
    // 65538. Big-endian hosts swap the bytes first to get the same little-endian value.
    return double(static_cast<std::int32_t>(std::rotl(v, 16)));
  };
  if (c.r.is_3d()) {
    for (std::size_t i = 0; i < count; ++i) out[i] = {at(12 * i), at(12 * i + 4), at(12 * i + 8)};
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = {at(8 * i), at(8 * i + 4), 0.0};
  }
  return std::nullopt;
}

// The six-character name comes from two RAD-50 words, trimmed. In 2D the four stored matrix values
// fill the upper 2x2 of a 3x3 with 1 at the bottom right, and the origin follows at 84; in 3D nine
// values start at 76 and the origin is at 112.
el::Cell cell_header(const Ctx& c) {
  const Record& r = c.r;
  el::Cell cell;
  if (!r.need(40)) return cell;
  const std::string name = text::rad50(r.word(38)) + text::rad50(r.word(40));
  cell.name = std::string(velmox_core::utf8::trim_white_space(name));
  const std::size_t ps = r.point_size();
  cell.range = Range{r.ipoint(52), r.ipoint(52 + ps)};
  if (!r.is_3d()) {
    cell.matrix = {r.i32(68) * kCellUnit, r.i32(72) * kCellUnit, 0, r.i32(76) * kCellUnit, r.i32(80) * kCellUnit, 0,
                   0, 0, 1};
    cell.origin = r.ipoint(84);
  } else {
    // Without the 3D matrix bytes the cell keeps its name and range but no matrix or origin, and
    // need has marked it short.
    if (!r.need(112)) return cell;
    for (int i = 0; i < 9; ++i) cell.matrix[i] = r.i32(76 + 4 * i) * kCellUnit;
    cell.origin = r.ipoint(112);
  }
  return cell;
}

// The name is taken from 16 bytes at 164 only when the record reaches 180 bytes, otherwise it
// stays unset. The matrix comes from four doubles in both types. Only an instance (35) reads an
// origin, as two little-endian 32-bit integers rather than the middle-endian i32; need(156) makes
// both peeks succeed.
el::Cell shared_cell(const Ctx& c, unsigned type) {
  const Record& r = c.r;
  el::Cell cell;
  if (r.size() >= 180) {
    cell.name = std::string(velmox_core::utf8::trim_white_space(text::decode_8bit(r.bytes().subspan(164, 16), c.enc)));
  }
  cell.matrix = {r.vax(76), r.vax(84), 0, r.vax(92), r.vax(100), 0, 0, 0, 1};
  if (type == 35) {
    if (!r.need(156)) return cell;
    cell.origin = {double(*velmox_core::peek_le<std::int32_t>(r.bytes(), 148)),
                   double(*velmox_core::peek_le<std::int32_t>(r.bytes(), 152)), 0.0};
  }
  return cell;
}

// The 3D layout puts a 16-byte quaternion at 46 and a 12-byte origin at 62, so the count byte sits
// at 74; the 2D layout puts a 4-byte angle at 46 and an 8-byte origin at 50, so the count sits at
// 58. The text starts two bytes after the count. When the text does not fit, the record is short
// and font and sizes stay unset.
el::Text text_element(const Ctx& c, const MaybeRange& range) {
  const Record& r = c.r;
  el::Text t;
  std::size_t count_at = 0;
  if (r.is_3d()) {
    t.rotation = r.quaternion(46);
    t.origin = r.ipoint(62);
    count_at = 74;
  } else {
    if (!r.need(50)) return t;
    t.rotation = {el::Rotation::Angle{r.angle(46)}};
    t.origin = r.ipoint(50);
    count_at = 58;
  }
  const std::size_t count = r.byte(count_at);
  if (!r.need(count_at + 2 + count)) return t;
  const Span raw = r.bytes().subspan(count_at + 2, count);
  std::tie(t.text, t.form) = text::decode_v7_text(raw, c.enc);
  t.font = r.byte(36);
  t.justification = r.byte(37);
  t.length_mult = r.i32(38) * 0.006;
  t.height_mult = r.i32(42) * 0.006;
  // A width is set only for an angle of exactly zero, so never for a quaternion, and only when the
  // range starts within one unit of the origin and has positive width. For example a range of x
  // 1000..1600 with origin x 1000.5 gives a width of 600.
  if (range) {
    const auto* a = std::get_if<el::Rotation::Angle>(&t.rotation.value);
    const double lo = range->first.x, hi = range->second.x;
    if (a && a->radians == 0.0 && std::fabs(lo - t.origin.x) <= 1.0 && hi > lo) t.width = hi - lo;
  }
  return t;
}

// The node fields sit at the same offsets in 2D and 3D; only rotation and origin differ, with the
// 3D origin at 74 after the quaternion and the 2D origin at 62 after the angle.
el::TextNode text_node(const Ctx& c) {
  const Record& r = c.r;
  el::TextNode n;
  if (r.is_3d()) {
    n.rotation = r.quaternion(58);
    n.origin = r.ipoint(74);
  } else {
    if (!r.need(62)) return n;
    n.rotation = {el::Rotation::Angle{r.angle(58)}};
    n.origin = r.ipoint(62);
  }
  n.component_count = r.word(38);
  n.node_number = r.word(40);
  n.font = r.byte(44);
  n.justification = r.byte(45);
  n.line_spacing = r.i32(46);
  n.length_mult = r.i32(50) * 0.006;
  n.height_mult = r.i32(54) * 0.006;
  return n;
}

// The set number is read little-endian at 68, and need(76) guarantees its bytes. A text value
// (type 1) without a NUL marks the record short. For types other than 1 and 4, the length word at
// 150 is clipped to the record; for example a 160-byte record with length 10 passes 6 bytes from
// 154.
el::TagElement tag_element(const Ctx& c) {
  const Record& r = c.r;
  el::TagElement t;
  if (!r.need(76)) return t;
  t.value_type = r.word(74);
  t.tag_id = r.word(72);
  t.set_number = *velmox_core::peek_le<std::uint32_t>(r.bytes(), 68);
  if (t.value_type == 1) {
    auto s = text::cstr_at(r.bytes(), 154, c.enc);
    if (!s) {
      r.fail();
      return t;
    }
    t.value.value = el::TagValue::Text{std::move(s->first)};
  } else if (t.value_type == 4) {
    t.value.value = el::TagValue::Double{r.vax(154)};
  } else {
    const std::size_t n = r.size() >= 152 ? r.word(150) : 0;
    const std::size_t start = std::min<std::size_t>(154, r.size());
    const Span v = r.bytes().subspan(start, std::min(n, r.size() - start));
    t.value = linkage::tag_value(t.value_type, v, c.enc);
  }
  return t;
}

// The name runs from 48 to a NUL that must exist. The definitions start two bytes past that NUL
// and stop at data_end, so linkage bytes are never parsed as definitions. The count at 44 can
// shorten the list but never lengthen it. The set number is the low 16 bits of the first Word32
// linkage; with none, the set stays unnumbered.
el::TagSetData tag_set(const Ctx& c, const std::vector<linkage::Linkage>& linkages) {
  const Record& r = c.r;
  el::TagSetData set;
  if (!r.need(49)) return set;
  const Span b = r.bytes();
  std::size_t nul = 48;
  while (nul < b.size() && b[nul] != 0) ++nul;
  if (nul >= b.size()) {
    r.fail();
    return set;
  }
  set.name = text::decode_8bit(b.subspan(48, nul - 48), c.enc);
  const std::size_t start = std::min(nul + 2, c.data_end);
  if (start < c.data_end) set.defs = linkage::parse_tag_defs(b.subspan(start, c.data_end - start), c.enc);
  const std::size_t count = r.word(44);
  if (set.defs.size() > count) set.defs.resize(count);
  for (const auto& l : linkages) {
    if (const auto* w = std::get_if<linkage::Word32>(&l.data)) {
      set.number = w->value & 0xFFFFu;
      break;
    }
  }
  return set;
}

el::ElementData body(Ctx& c, const el::Element& e) {
  const Record& r = c.r;
  const unsigned type = e.element_word;
  switch (type) {
    case 3: {
      return el::Line{r.ipoint(36), r.ipoint(r.is_3d() ? 48 : 44)};
    }
    case 4: case 6: case 11: case 21: case 22: {
      std::vector<Point3> pts;
      // Types 21 and 22 accept a single point; the other point lists need at least two.
      const std::uint16_t minimum = (type == 21 || type == 22) ? 1 : 2;
      // A bad point count yields Other together with a problem, which decode_into stores in place
      // of the data.
      if (auto p = point_list(c, minimum, pts)) {
        c.problem = std::move(p);
        return el::Other{};
      }
      switch (type) {
        case 4: return el::LineString{std::move(pts)};
        case 6: return el::Shape{std::move(pts)};
        case 11: return el::Curve{std::move(pts)};
        case 21: return el::BsplinePoles{std::move(pts)};
        default: return el::PointString{std::move(pts), {}};
      }
    }
    case 12: case 14: case 18: case 19: {
      if (!r.need(40)) return el::Other{};
      return el::ComplexHeader{r.word(38)};
    }
    case 26: case 28: {
      // The number of values comes from data_end, so linkages are excluded, and is capped by
      // max_vertices; for example a data_end of 52 gives (52 - 36) / 4 = 4 values, each divided by
      // 2147483647.
      const std::size_t avail = c.data_end > 36 ? (c.data_end - 36) / 4 : 0;
      const std::size_t n = std::min<std::size_t>(avail, c.limits.max_vertices);
      std::vector<double> values;
      values.reserve(std::min(n, r.size() / 4));
      for (std::size_t i = 0; i < n && 36 + 4 * i + 4 <= r.size(); ++i) {
        values.push_back(r.i32(36 + 4 * i) / 2147483647.0);
      }
      if (type == 26) return el::BsplineKnots{std::move(values)};
      return el::BsplineWeights{std::move(values)};
    }
    case 27: {
      if (!r.need(41)) return el::Other{};
      const std::uint8_t b = r.byte(40);
      el::BsplineCurve s;
      // The order is the low nibble plus 2, and bit 0x80 means closed; for example 0x82 gives
      // order 4 and a closed curve. The later fields are read only when present, so a 41-byte
      // header is not marked short.
      s.order = static_cast<std::uint8_t>((b & 0x0F) + 2);
      s.flags = b & 0xF0;
      s.closed = (b & 0x80) != 0;
      s.curve_type = r.size() > 41 ? r.byte(41) : 0;
      s.pole_count = r.size() >= 44 ? r.word(42) : 0;
      s.knot_count = r.size() >= 46 ? r.word(44) : 0;
      return s;
    }
    case 15: {
      if (!r.need(44)) return el::Other{};
      el::Ellipse el;
      el.primary = r.vax(36);
      el.secondary = r.vax(44);
      r.placement(52, el.rotation, el.origin);
      return el;
    }
    case 16: {
      if (!r.need(44)) return el::Other{};
      el::Arc a;
      a.start = r.angle(36);
      const std::uint32_t sw = static_cast<std::uint32_t>(r.i32(40));
      const std::uint32_t mag = sw & 0x7FFFFFFFu;
      // The sweep is stored as sign and magnitude, and a zero magnitude means a full turn; for
      // example 0x80000000 | 36000000 gives -(36000000 * kAngleUnit).
      a.sweep = mag == 0 ? kTwoPi : ((sw & 0x80000000u) ? -1.0 : 1.0) * (mag * kAngleUnit);
      a.primary = r.vax(44);
      a.secondary = r.vax(52);
      r.placement(60, a.rotation, a.origin);
      return a;
    }
    case 17: return text_element(c, e.range);
    case 7: return text_node(c);
    case 2: return el::CellHeader{cell_header(c)};
    case 34: return el::SharedCellDefinition{shared_cell(c, 34)};
    case 35: return el::SharedCellInstance{shared_cell(c, 35)};
    // Only a level-1 record is a colour table. Its 806 bytes hold 256 triples from 38: the first
    // triple goes to index 255 and the next 255 fill indices 0 to 254.
    case 5: {
      if (e.level != 1) return el::Other{};
      if (!r.need(806)) return el::Other{};
      el::ColorTable t;
      const Span b = r.bytes();
      t.colors[255] = {b[38], b[39], b[40]};
      for (std::size_t k = 0; k < 255; ++k) t.colors[k] = {b[41 + 3 * k], b[42 + 3 * k], b[43 + 3 * k]};
      return t;
    }
    case 9: {
      // A design header shorter than 1264 bytes gives nullopt and is marked short, so it ends with
      // kShort as its problem.
      auto tcb = parse_tcb(r.bytes(), c.enc);
      if (!tcb) {
        r.fail();
        return el::Other{};
      }
      return el::TcbData{std::move(*tcb)};
    }
    case 37: return el::TagValueElement{tag_element(c)};
    case 66:
      // Only a level-24 record is a tag set; on other levels type 66 yields Other.
      if (e.level != 24) return el::Other{};
      return el::TagSet{tag_set(c, e.linkages)};
    default: return el::Other{};
  }
}

}  // namespace

// The unit counts are middle-endian, the two unit names are two bytes each, bit 0x40 of byte 1214
// marks a 3D design, and the origin is three VAX doubles.
std::optional<Tcb> parse_tcb(Span rec, const velmox_core::encoding::Encoding& enc) {
  if (rec.size() < 1264) return std::nullopt;
  Tcb t;
  t.sub_per_master = middle_i32(rec, 1112);
  t.uor_per_sub = middle_i32(rec, 1116);
  t.master_units = std::string(velmox_core::utf8::trim_white_space(text::decode_8bit(rec.subspan(1120, 2), enc)));
  t.sub_units = std::string(velmox_core::utf8::trim_white_space(text::decode_8bit(rec.subspan(1122, 2), enc)));
  t.is_3d = (rec[1214] & 0x40) != 0;
  t.origin = {vax_d(rec, 1240), vax_d(rec, 1248), vax_d(rec, 1256)};
  return t;
}

// This returns a new element, while decode_into fills one the caller already holds, as a slot in a
// list.
el::Element decode(Span bytes, bool is_3d, const velmox_core::encoding::Encoding& enc,
                   const velmox_core::Limits& limits) {
  el::Element e;
  decode_into(bytes, is_3d, enc, limits, e);
  return e;
}

void decode_into(Span bytes, bool is_3d, const velmox_core::encoding::Encoding& enc,
                 const velmox_core::Limits& limits, el::Element& e) {
  e.is_3d = is_3d;
  // A record under two bytes keeps every default field except is_3d and records no problem.
  if (bytes.size() < 2) return;
  const unsigned type = bytes[1] & 0x7F;
  e.element_word = type;
  e.level = bytes[0] & 0x3F;
  e.deleted = (bytes[1] & 0x80) != 0;
  // The design header (type 9) is never a component, whatever its high bit says.
  e.component = type != 9 && (bytes[0] & 0x80) != 0;
  switch (type) {
    case 2: case 7: case 12: case 14: case 18: case 19: case 24: case 27: case 34: e.complex = true; break;
    default: break;
  }
  const Record r(bytes, is_3d);
  std::size_t data_end = bytes.size();
  if (has_display_header(type) && bytes.size() >= 36) {
    e.has_display_header = true;
    Range range;
    // Range coordinates are stored as unsigned values offset by 2^31, so 0x80000000 decodes to 0.
    const auto coord = [&](std::size_t p) { return double(middle_u32(bytes, p)) - 2147483648.0; };
    range.first = {coord(4), coord(8), is_3d ? coord(12) : 0.0};
    range.second = {coord(16), coord(20), is_3d ? coord(24) : 0.0};
    e.range = range;
    e.graphic_group = r.word(28);
    e.properties = r.word(32);
    // The symbology word holds the style in its low 3 bits, the weight in the next 5 and the
    // colour in its high byte; for example 0x0309 gives style 1, weight 1 and colour 3.
    const std::uint16_t sym = r.word(34);
    e.style = sym & 0x7;
    e.weight = (sym >> 3) & 0x1F;
    e.color = sym >> 8;
    if (e.properties & 0x800) {
      // The word at 30 counts 16-bit words from byte 32 to the linkages; for example 10 gives a
      // start of 52. data_end then moves there so that bodies do not read linkage bytes. A start
      // beyond the record is ignored.
      const std::size_t start = 32 + 2 * std::size_t{r.word(30)};
      if (start <= bytes.size()) {
        e.linkages = linkage::parse(bytes.subspan(start), start, linkage::Mode::V7, enc);
        data_end = start;
      }
    }
  }
  Ctx c{r, enc, limits, data_end, std::nullopt};
  el::ElementData data = body(c, e);
  // A body problem takes precedence over a short record; in either case the header fields stay set
  // but the data keeps its default.
  if (c.problem) {
    e.problem = std::move(c.problem);
  } else if (r.is_short()) {
    e.problem = std::string(kShort);
  } else {
    e.data = std::move(data);
  }
}

}  // namespace velmox_dgn::v7
