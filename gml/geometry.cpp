// GML positions, polygon rings and circles read from the native tree.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gml/geometry.h"
#include "core/decimal.h"
#include "core/geom.h"
#include "core/utf8.h"
#include "gml/coordinates.h"
#include "gml/import/values.h"
#include "gml/xml/chars.h"

namespace velmox_gml {
namespace {

using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::Result;
using velmox_core::geom::Point3;
using velmox_core::geom::Vec3;
using native::Element;
namespace ns = native::ns;

using Part = coordinates::RingChildren::Part;
using PartNames = const void* [Part::kParts + 2];
// Two more slots for own_dimension: the record of srsDimension, and the
// last attribute name found to be another.
constexpr std::size_t kDimensionName = Part::kParts;
constexpr std::size_t kOtherAttribute = Part::kParts + 1;

// Whether `name` is gml:`local`, the part `part` of a polygon: at once when
// its record is the one `parts` holds for it, which it then becomes.
bool is_part(const native::Name& name, PartNames& parts, std::size_t part, std::string_view local) noexcept {
  if (name.record() != nullptr && parts[part] == name.record()) return true;
  if (!name.is(ns::kGml, local)) return false;
  parts[part] = name.record();
  return true;
}

// The dimension that the srsDimension value `d` gives.
Result<std::uint8_t> dimension_value(const Element& element, const native::Chars& d) {
  if (d == "2") return std::uint8_t{2};
  if (d == "3") return std::uint8_t{3};
  return std::unexpected(Error::invalid(element.offset, "only coordinate dimensions 2 and 3 are supported"));
}

Result<std::uint8_t> own_dimension(const Element& element, std::uint8_t inherited) {
  // Most elements have no attributes: no lookup for them.
  const native::Chars* d = element.attributes.empty() ? nullptr : element.attribute("", "srsDimension");
  if (d == nullptr) return inherited;
  return dimension_value(element, *d);
}

// own_dimension, the attribute names told apart by their records where
// `parts` has met them.
Result<std::uint8_t> own_dimension(const Element& element, std::uint8_t inherited, PartNames& parts) {
  const native::Chars* d = nullptr;
  for (const native::XmlAttribute& a : element.attributes) {
    const void* record = a.name.record();
    if (record != nullptr && record == parts[kOtherAttribute]) continue;
    if (record != nullptr && record == parts[kDimensionName]) {
      d = &a.value;
      break;
    }
    if (a.name.is("", "srsDimension")) {
      parts[kDimensionName] = record;
      d = &a.value;
      break;
    }
    parts[kOtherAttribute] = record;
  }
  if (d == nullptr) return inherited;
  return dimension_value(element, *d);
}

// A "count" value: digits with an optional leading '+', within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A coordinate as values::parse_double reads it. Nearly all are plain
// decimals. A short one (digits with an optional '-' and point, in a few
// bytes) makes an integer and a power of ten that are exact doubles, so
// that one division gives the correctly rounded value. The short reader
// takes longer ones whole, a leading '-' included, a word at a time; any
// other text goes the general way.
std::optional<double> coordinate(const char* p, std::size_t n) noexcept {
  if (n != 0 && n <= 9) {
    const bool negative = p[0] == '-';
    std::size_t i = negative ? 1 : 0;
    std::uint64_t m = 0;
    std::size_t digits = 0;
    std::size_t fraction = 0;
    bool point = false;
    for (; i < n; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0';
      if (d <= 9) {
        m = m * 10 + d;
        ++digits;
        fraction += point ? 1 : 0;
      } else if (p[i] == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (i == n && digits != 0 && digits <= 15) {
      const double v = static_cast<double>(m) / kPow10[fraction];
      return negative ? -v : v;
    }
  }
  const auto plain = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  double value;
  if (n != 0 && (plain(p[0]) || (p[0] == '-' && n >= 2 && plain(p[1]))) &&
      velmox_core::decimal::parse_short(p, p + n, value)) {
    return value;
  }
  return values::parse_double(std::string_view(p, n));
}

using velmox_core::geom_ops::cross;
using velmox_core::geom_ops::dot;
using velmox_core::geom_ops::length;
Vec3 scale(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

std::optional<double> coordinates::parse_number(std::string_view token) { return values::parse_double(token); }

Result<std::uint8_t> coordinates::dimension_of(const Element& element, std::uint8_t inherited) {
  return own_dimension(element, inherited);
}

namespace {

// The bytes of `w` that are not ASCII digits, as their high bits: a digit
// has the high half 3 and a low half below ten.
constexpr std::uint64_t non_digits(std::uint64_t w) noexcept {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
  const std::uint64_t f = ((w & kHigh) ^ 0x3030303030303030ull) | (((w & ~kHigh) + 0x0606060606060606ull) & kHigh);
  return (((f & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | f) & 0x8080808080808080ull;
}

// Whether the `n` bytes at `p` are a plain decimal: an optional '-', digits,
// and a point followed by more digits or nothing more. coordinate() reads
// every such token, up to this length, as a finite number. Eight bytes at a
// time while they lie before `limit`.
constexpr std::size_t kPlainDecimalBytes = 300;
bool plain_decimal(const char* p, std::size_t n, const char* limit) noexcept {
  if (n == 0 || n > kPlainDecimalBytes) return false;
  const std::size_t start = p[0] == '-' ? 1 : 0;
  std::size_t point = n;  // where the point is, `n` for none
  for (std::size_t i = start; i < n; i += 8) {
    std::uint64_t odd;
    if (limit - (p + i) >= 8) {
      odd = non_digits(velmox_core::decimal::load8(p + i));
      if (n - i < 8) odd &= (std::uint64_t{1} << (8 * (n - i))) - 1;
    } else {
      odd = 0;
      for (std::size_t k = 0; k < n - i && k < 8; ++k) {
        if (static_cast<unsigned>(static_cast<unsigned char>(p[i + k])) - '0' > 9) odd |= std::uint64_t{0x80} << (8 * k);
      }
    }
    for (; odd != 0; odd &= odd - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(odd)) / 8;
      if (p[at] != '.' || point != n) return false;
      point = at;
    }
  }
  if (point == n) return n > start;
  return point > start && point + 1 < n;
}

// The length of the plain decimal that starts at `p` and ends at an ASCII
// white space among the 32 bytes there (all of which may be read); 0 for
// any other token, which the byte-wise path then reads. A coordinate of a
// real ring is nearly always such a token, found here in one step.
std::size_t plain_token32(const char* p) noexcept {
#if defined(__SSE2__)
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  // Bytes up to `top` above `base`, as a mask of 32 bits.
  const auto in_range = [lo, hi](char base, char top) {
    const auto test = [&](__m128i v) {
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(base));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(top)), d)));
    };
    return test(lo) | (test(hi) << 16);
  };
  const auto equal = [lo, hi](char c) {
    const __m128i b = _mm_set1_epi8(c);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, b))) |
           (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, b))) << 16);
  };
  const std::uint32_t space = equal(' ') | in_range('\t', 4);
  if (space == 0) return 0;
  const auto n = static_cast<unsigned>(std::countr_zero(space));
  std::uint32_t odd = ~in_range('0', 9) & ((std::uint32_t{1} << n) - 1);
  unsigned start = 0;
  if ((odd & 1) != 0 && p[0] == '-') {
    odd &= ~std::uint32_t{1};
    start = 1;
  }
  if (odd == 0) return n > start ? n : 0;
  if ((odd & (odd - 1)) != 0) return 0;  // two bytes other than digits
  const auto point = static_cast<unsigned>(std::countr_zero(odd));
  return p[point] == '.' && point > start && point + 1 < n ? n : 0;
#else
  (void)p;
  return 0;
#endif
}

// A ring's number of positions and its first and last, for a check that
// does not keep the positions between them. Positions come as the texts of
// their coordinates, already found valid; only the first and the last are
// read as numbers, when asked for. The texts lie in the tree; a position
// read from texts joined for the occasion is read at once (`settle`).
struct RingEnds {
  struct End {
    std::string_view texts[3];
    std::uint8_t dimension = 3;
    bool known = false;
    Point3 value;
  };
  std::size_t count = 0;
  End first_end;
  End last_end;

  void clear() noexcept { count = 0; }
  void push_texts(const std::string_view (&texts)[3], std::uint8_t dimension) noexcept {
    End& end = last_end;
    end.texts[0] = texts[0];
    end.texts[1] = texts[1];
    end.texts[2] = texts[2];
    end.dimension = dimension;
    end.known = false;
    if (count++ == 0) first_end = end;
  }
  // Reads the ends whose texts are about to go.
  void settle() noexcept {
    if (count == 0) return;
    read(first_end);
    read(last_end);
  }
  std::size_t size() const noexcept { return count; }
  /// Whether the last position is the first: the same texts are, other
  /// texts may be ("0" and "-0.0").
  bool closed() noexcept {
    const End& a = first_end;
    const End& b = last_end;
    if (!a.known && !b.known && a.dimension == b.dimension && a.texts[0] == b.texts[0] &&
        a.texts[1] == b.texts[1] && (a.dimension == 2 || a.texts[2] == b.texts[2])) {
      return true;
    }
    return read(first_end) == read(last_end);
  }

 private:
  static const Point3& read(End& end) noexcept {
    if (!end.known) {
      const auto number = [](std::string_view t) { return *coordinate(t.data(), t.size()); };
      end.value = {number(end.texts[0]), number(end.texts[1]), end.dimension == 2 ? 0.0 : number(end.texts[2])};
      end.known = true;
    }
    return end.value;
  }
};

// A coordinate text at least this long is counted before it is read: its
// positions then go to a list of their number, where a list grown by
// doubling would hold up to twice their room, and the old room beside the
// new while it moves. Shorter texts are read straight away.
constexpr std::size_t kCountFrom = std::size_t{16} << 10;

// The number of tokens of `text` separated by ASCII white space. Any other
// white space (a non-ASCII one, which the reader accepts too) is counted as
// a token byte, so the count is never above the number of tokens read.
std::size_t count_tokens(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t tokens = 0;
  std::uint32_t after_space = 1;  // the text's start counts as white space
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // \t to \r: 0 to 4
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                       _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control));
    const auto spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(space));
    tokens += static_cast<std::size_t>(std::popcount(~spaces & ((spaces << 1) | after_space) & 0xFFFFu));
    after_space = spaces >> 15;
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const std::uint32_t space = c == ' ' || (c >= 0x9 && c <= 0xD) ? 1 : 0;
    tokens += (space ^ 1) & after_space;
    after_space = space;
  }
  return tokens;
}

// Room in `points` for `more` positions beyond those it holds: exactly that
// much for the first text of a list, so that a long posList takes no more
// than it needs; at least twice the room for a later one, so that many long
// texts in one list take few moves.
void make_room(std::vector<Point3>& points, std::size_t more) {
  const std::size_t wanted = points.size() + more;
  if (wanted <= points.capacity()) return;
  points.reserve(points.empty() ? wanted : std::max(wanted, 2 * points.capacity()));
}

// How many more positions a polygon's rings may take, for a reader that
// keeps them only if they fit: a counted text past that sets `over`, and
// the reading stops there, before the text is read.
struct RingRoom {
  std::uint64_t positions;
  bool over = false;
};

// The positions of gml:pos or gml:posList `element`, appended to `points`
// (a std::vector<Point3>, or a RingEnds by their texts); how many were
// appended. On an error `points` may hold some of them.
// `pos`: whether the element is a gml:pos, when the caller knows.
template <class Points>
Result<std::size_t> append_positions(const Element& element, std::uint8_t dimension, const Limits& limits,
                                     Points& points, std::optional<bool> pos = std::nullopt,
                                     RingRoom* room = nullptr) {
  const std::size_t before = points.size();
  std::uint8_t dim;
  {
    auto d = own_dimension(element, dimension);
    if (!d) return std::unexpected(std::move(d).error());
    dim = *d;
  }
  // The text is usually one Text child; join only when there are several.
  std::string joined;
  std::string_view text;
  std::size_t text_children = 0;
  for (const native::Node& node : element.children) {
    if (const auto* t = native::get_if<native::Text>(&node.v)) {
      if (++text_children == 1) {
        text = t->text;
      } else {
        if (text_children == 2) joined = text;
        joined += t->text;
        text = joined;
      }
    }
  }
  const std::uint64_t max_coordinates = std::uint64_t{dim} * limits.max_vertices;
  if constexpr (std::is_same_v<Points, std::vector<Point3>>) {
    // Never more room than the limit lets a list hold.
    if (text.size() >= kCountFrom) {
      const auto more =
          static_cast<std::size_t>(std::min<std::uint64_t>(count_tokens(text) / dim, limits.max_vertices));
      if (room != nullptr && points.size() + more > room->positions) {
        room->over = true;
        return 0;
      }
      make_room(points, more);
    }
  }
  // Coordinates go straight into points; `pending` holds a partial one,
  // `slot` its next coordinate (no division per token).
  double pending[3] = {0.0, 0.0, 0.0};
  constexpr bool by_text = std::is_same_v<Points, RingEnds>;
  [[maybe_unused]] std::string_view pending_texts[3];
  std::uint8_t slot = 0;
  std::uint64_t read = 0;
  // The last bytes of the text and 32 spaces, made when first needed.
  constexpr std::size_t kNoTail = ~std::size_t{0};
  [[maybe_unused]] std::size_t tail_base = kNoTail;
  [[maybe_unused]] char tail[64];
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip white space; ASCII first, as nearly all of it is.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x9 && c <= 0xD)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t next = i;
      if (velmox_core::utf8::is_white_space(velmox_core::utf8::next_or_replacement(text, next))) {
        i = next;
        continue;
      }
    }
    // A token runs to the next white space. Eight bytes at a time while
    // all are ASCII above ' ' (always token bytes); the first other byte,
    // and what follows it, is looked at one by one.
    std::size_t end = i;
    bool plain = false;  // a plain decimal ending at an ASCII white space
    if constexpr (by_text) {
      // The last 32 bytes are looked at in a copy followed by spaces, where
      // a token ends as it does at the end of the text: a short text (one
      // gml:pos) and the end of a long one take the same step.
      const char* window = text.data() + i;
      if (text.size() - i < 32) {
        if (tail_base == kNoTail) {
          tail_base = text.size() - std::min<std::size_t>(text.size(), 32);
          std::memset(tail, ' ', sizeof tail);
          std::memcpy(tail, text.data() + tail_base, text.size() - tail_base);
        }
        window = tail + (i - tail_base);
      }
      if (const std::size_t n = plain_token32(window); n != 0) {
        end = i + n;
        plain = true;
      }
    }
    while (!plain && end + 8 <= text.size()) {
      const std::uint64_t w = velmox_core::decimal::load8(text.data() + end);
      const std::uint64_t flagged =
          (((w - 0x2121212121212121ull) & ~w) | w) & 0x8080808080808080ull;  // bytes below 0x21 or above 0x7F
      if (flagged != 0) {
        end += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        break;
      }
      end += 8;
    }
    while (!plain && end < text.size()) {
      const unsigned char b = static_cast<unsigned char>(text[end]);
      if (b == ' ' || (b >= 0x9 && b <= 0xD)) break;
      if (b >= 0x80) {
        std::size_t next = end;
        if (velmox_core::utf8::is_white_space(velmox_core::utf8::next_or_replacement(text, next))) break;
        end = next;
        continue;
      }
      ++end;
    }
    if (read == max_coordinates) return std::unexpected(Error::limit("GML coordinates per entity"));
    const std::string_view token(text.data() + i, end - i);
    // A plain decimal is valid and finite as it stands; only the ends of a
    // ring are read as numbers.
    if (!by_text || !(plain || plain_decimal(token.data(), token.size(), text.data() + text.size()))) {
      const auto value = coordinate(token.data(), token.size());
      if (!value) return std::unexpected(Error::invalid(element.offset, "invalid GML coordinate"));
      if (!std::isfinite(*value)) return std::unexpected(Error::invalid(element.offset, "non-finite GML coordinate"));
      pending[slot] = *value;
    }
    if constexpr (by_text) pending_texts[slot] = token;
    ++read;
    if (++slot == dim) {
      if constexpr (by_text) {
        points.push_texts(pending_texts, dim);
      } else {
        points.push_back(Point3{pending[0], pending[1], dim == 2 ? 0.0 : pending[2]});
      }
      slot = 0;
    }
    i = end;
  }
  if constexpr (by_text) {
    if (text_children > 1) points.settle();
  }
  if (read == 0 || slot != 0 || (read != dim && (pos ? *pos : element.name.is(ns::kGml, "pos")))) {
    return std::unexpected(Error::invalid(element.offset, "GML coordinate dimension mismatch"));
  }
  const std::size_t count = points.size() - before;
  if (const native::Chars* c = element.attributes.empty() ? nullptr : element.attribute("", "count")) {
    const auto n = parse_count(*c);
    if (!n) return std::unexpected(Error::invalid(element.offset, "invalid posList count"));
    if (*n != count) return std::unexpected(Error::invalid(element.offset, "posList count mismatch"));
  }
  return count;
}

// A ring's positions are gathered here, then copied to a list of exactly
// their number: a ring of many gml:pos, or a posList grown by doubling,
// would otherwise keep up to twice its room, and take a block per pos.
// A room grown past this many positions is given back after the ring.
constexpr std::size_t kMaxIdleScratch = std::size_t{1} << 16;

// A ring of this many positions that fills its room exactly is moved out
// rather than copied.
constexpr std::size_t kMoveFrom = 1024;

// The room a ring is gathered in: the caller's when it lends one, else one
// of its own.
struct RingScratch {
  std::vector<Point3> own;
  std::vector<Point3>& points;
  explicit RingScratch(std::vector<Point3>* lent) noexcept : points(lent != nullptr ? *lent : own) { points.clear(); }
  ~RingScratch() {
    if (points.capacity() > kMaxIdleScratch) std::vector<Point3>().swap(points);
  }
  RingScratch(const RingScratch&) = delete;
  RingScratch& operator=(const RingScratch&) = delete;
};

}  // namespace

Result<std::vector<Point3>> validate::positions(const Element& element, std::uint8_t dimension,
                                                const Limits& limits) {
  std::vector<Point3> points;
  auto n = append_positions(element, dimension, limits, points);
  if (!n) return std::unexpected(std::move(n).error());
  return points;
}

Result<std::size_t> validate::count_positions(const Element& element, std::uint8_t dimension, const Limits& limits) {
  RingEnds ends;
  return append_positions(element, dimension, limits, ends);
}

Result<native::Polygon> validate::polygon(const Element& element, std::uint8_t dimension, const Limits& limits,
                                          RingPoints* scratch) {
  auto out = coordinates::polygon(element, dimension, limits, nullptr, scratch);
  if (out) {
    if (const native::Chars* id = element.attribute(ns::kGml, "id")) out->id = *id;
  }
  return out;
}

namespace {

bool closed(const std::vector<Point3>& points) noexcept { return points.front() == points.back(); }
bool closed(RingEnds& ends) noexcept { return ends.closed(); }

// The rings of gml:Polygon `element`, each read into `points` (cleared
// first) and, once found closed, given to `take(exterior, points)`.
// Reading all positions or only their ends gives the same errors in the
// same order: both go through the same steps on the same values.
template <class Points, class Take>
velmox_core::Status read_rings(const Element& element, std::uint8_t dimension, const Limits& limits,
                               coordinates::RingChildren* seen, Points& points, Take&& take,
                               RingRoom* room = nullptr) {
  // The name records met: kept by `seen` for every polygon of its tree,
  // else for this one.
  PartNames own_parts{};
  PartNames& parts = seen != nullptr ? seen->names : own_parts;
  auto polygon_dim = own_dimension(element, dimension, parts);
  if (!polygon_dim) return std::unexpected(std::move(polygon_dim).error());
  bool have_exterior = false;
  for (const Element& boundary : element.elements()) {
    const bool exterior = is_part(boundary.name, parts, Part::kExterior, "exterior");
    if (!exterior && !is_part(boundary.name, parts, Part::kInterior, "interior")) continue;
    auto ring_dim = own_dimension(boundary, *polygon_dim, parts);
    if (!ring_dim) return std::unexpected(std::move(ring_dim).error());
    const Element* ring = nullptr;
    for (const Element& child : boundary.elements()) {
      if (is_part(child.name, parts, Part::kLinearRing, "LinearRing")) {
        ring = &child;
        break;
      }
    }
    if (ring == nullptr) return std::unexpected(Error::unsupported("polygon boundary requires an inline LinearRing"));
    auto dim = own_dimension(*ring, *ring_dim, parts);
    if (!dim) return std::unexpected(std::move(dim).error());
    points.clear();
    for (const Element& child : ring->elements()) {
      const bool pos = is_part(child.name, parts, Part::kPos, "pos");
      if (!pos && !is_part(child.name, parts, Part::kPosList, "posList")) {
        return std::unexpected(Error::unsupported("LinearRing child " + std::string(child.name.local())));
      }
      auto more = append_positions(child, *dim, limits, points, pos, room);
      if (!more) return std::unexpected(std::move(more).error());
      if (room != nullptr && room->over) return {};
      if (seen != nullptr) seen->read(child, *more);
      if (points.size() > limits.max_vertices) return std::unexpected(Error::limit("GML ring vertices"));
    }
    if (points.size() < 4 || !closed(points)) {
      return std::unexpected(
          Error::invalid(ring->offset, "LinearRing must be closed and contain at least four positions"));
    }
    if (exterior) {
      if (have_exterior) return std::unexpected(Error::invalid(element.offset, "polygon has multiple exteriors"));
      have_exterior = true;
    }
    take(exterior, points);
  }
  if (!have_exterior) return std::unexpected(Error::invalid(element.offset, "polygon has no exterior"));
  return {};
}

}  // namespace

namespace {

// The rings of `element`, or nothing once `room` (when given) is found too
// small for them.
Result<std::optional<native::Polygon>> read_polygon(const Element& element, std::uint8_t dimension,
                                                    const Limits& limits, coordinates::RingChildren* seen,
                                                    RingRoom* room, std::vector<Point3>* scratch) {
  native::Polygon out;
  const RingScratch ring_points(scratch);
  VELMOX_TRY(read_rings(
      element, dimension, limits, seen, ring_points.points,
      [&](bool exterior, std::vector<Point3>& points) {
        if (room != nullptr) room->positions -= std::min<std::uint64_t>(room->positions, points.size());
        // A long ring read into room of its exact size (a counted text) is
        // the list itself, without a copy beside it; the room of the next
        // is made anew.
        std::vector<Point3> ring;
        if (points.size() >= kMoveFrom && points.size() == points.capacity()) {
          ring = std::move(points);
        } else {
          ring.assign(points.begin(), points.end());
        }
        if (exterior) {
          out.exterior = std::move(ring);
        } else {
          out.interiors.push_back(std::move(ring));
        }
        if (points.capacity() > kMaxIdleScratch) std::vector<Point3>().swap(points);
      },
      room));
  if (room != nullptr && room->over) return std::nullopt;
  return out;
}

}  // namespace

Result<native::Polygon> coordinates::polygon(const Element& element, std::uint8_t dimension, const Limits& limits,
                                             RingChildren* seen, validate::RingPoints* scratch) {
  auto out = read_polygon(element, dimension, limits, seen, nullptr, scratch);
  if (!out) return std::unexpected(std::move(out).error());
  return std::move(**out);
}

Result<std::optional<native::Polygon>> coordinates::polygon_within(const Element& element, std::uint8_t dimension,
                                                                   const Limits& limits, RingChildren* seen,
                                                                   std::uint64_t max_bytes,
                                                                   validate::RingPoints* scratch) {
  RingRoom room{max_bytes / sizeof(Point3)};
  return read_polygon(element, dimension, limits, seen, &room, scratch);
}

Result<std::size_t> coordinates::check_polygon(const Element& element, std::uint8_t dimension, const Limits& limits,
                                               RingChildren* seen) {
  std::size_t interiors = 0;
  RingEnds ends;
  VELMOX_TRY(read_rings(element, dimension, limits, seen, ends, [&](bool exterior, const RingEnds&) {
    if (!exterior) ++interiors;
  }));
  return interiors;
}

void coordinates::KeptPolygons::keep(const Element& element, std::uint8_t dimension, native::Polygon&& polygon) {
  // What the rings, the record and its index slots take, by capacity (the
  // list of records may hold twice the room it uses, the index up to four
  // slots a record).
  std::uint64_t bytes = 2 * sizeof(Kept) + 4 * sizeof(std::uint32_t) +
                        polygon.exterior.capacity() * sizeof(Point3) +
                        polygon.interiors.capacity() * sizeof(std::vector<Point3>);
  for (const auto& ring : polygon.interiors) bytes += ring.capacity() * sizeof(Point3);
  // Positions in the index are 32 bits wide.
  if (size_ == kFree) return;
  if (bytes > room_) return;
  room_ -= bytes;
  // The identifier is not kept: the import does not read it. A full list
  // is not grown: a larger one follows it, so that no record is moved.
  if (lists_.empty() || lists_.back().size() == lists_.back().capacity()) {
    const std::size_t room = lists_.empty() ? kFirstList : std::min(2 * lists_.back().capacity(), kLargestList);
    lists_.emplace_back().reserve(room);
    ends_.push_back(size_);
  }
  lists_.back().push_back(Kept{&element, dimension, false, std::move(polygon.exterior), std::move(polygon.interiors)});
  ends_.back() = ++size_;
}

void coordinates::KeptPolygons::seal() {
  index_.clear();
  indexed_ = false;
  last_ = size_;
  list_ = 0;
}

coordinates::KeptPolygons::Kept& coordinates::KeptPolygons::record(std::size_t i) noexcept {
  if (i >= ends_[list_] || (list_ != 0 && i < ends_[list_ - 1])) {
    list_ = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
  }
  return lists_[list_][i - (list_ == 0 ? 0 : ends_[list_ - 1])];
}

std::size_t coordinates::KeptPolygons::slot_of(const Element* element) const noexcept {
  // Elements lie at least 16 bytes apart: the low bits tell nothing.
  // The top bits of the product: elements that lie at even steps, as a
  // tree's do, spread over the whole table.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element)) >> 4;
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(index_.size())));
}

std::optional<std::size_t> coordinates::KeptPolygons::find(const Element& element) {
  if (!indexed_) {
    // At most half full, so that a probe ends soon at a free slot.
    index_.assign(std::bit_ceil(std::max<std::size_t>(2 * size_, 16)), kFree);
    std::size_t k = 0;
    for (const std::vector<Kept>& list : lists_) {
      for (const Kept& kept : list) {
        std::size_t at = slot_of(kept.element);
        while (index_[at] != kFree && record(index_[at]).element != kept.element) at = (at + 1) & (index_.size() - 1);
        if (index_[at] == kFree) index_[at] = static_cast<std::uint32_t>(k);
        ++k;
      }
    }
    indexed_ = true;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = slot_of(&element);; at = (at + 1) & mask) {
    if (index_[at] == kFree) return std::nullopt;
    if (record(index_[at]).element == &element) return index_[at];
  }
}

std::optional<native::Polygon> coordinates::KeptPolygons::take(const Element& element, std::uint8_t dimension) {
  // Validation keeps each polygon once, in its walk order: the import asks
  // for them in the reverse of that order unless references lead elsewhere.
  std::size_t i = last_ - 1;  // wraps around before the first record
  if (i >= size_ || record(i).element != &element) i = last_ + 1;
  if (i >= size_ || record(i).element != &element) {
    const auto found = find(element);
    if (!found) return std::nullopt;
    i = *found;
  }
  last_ = i;
  Kept& kept = record(i);
  if (kept.dimension != dimension || kept.taken) return std::nullopt;
  kept.taken = true;
  native::Polygon polygon;
  polygon.exterior = std::move(kept.exterior);
  polygon.interiors = std::move(kept.interiors);
  return polygon;
}

Result<std::optional<velmox_core::model::Circle>> curves::read_circle(const Element& curve, std::uint8_t dimension,
                                                                      const Limits& limits) {
  const Element* segments = nullptr;
  std::size_t segment_lists = 0;
  for (const Element& child : curve.elements()) {
    if (child.name.is(ns::kGml, "segments")) {
      segments = &child;
      ++segment_lists;
    }
  }
  if (segment_lists != 1) return std::nullopt;
  const auto inner = segments->elements();
  if (inner.count() != 1 || !inner.begin()->name.is(ns::kGml, "Circle")) return std::nullopt;
  auto dim = own_dimension(*segments, dimension);
  if (!dim) return std::unexpected(std::move(dim).error());
  auto circle = read_segment(*inner.begin(), *dim, limits);
  if (circle) return std::optional{*circle};
  if (circle.error().kind() == velmox_core::error::ErrorKind::Unsupported) return std::nullopt;
  return std::unexpected(std::move(circle).error());
}

Result<velmox_core::model::Circle> curves::read_segment(const Element& circle, std::uint8_t dimension,
                                                        const Limits& limits) {
  const native::Chars* num_arc = circle.attribute("", "numArc");
  const native::Chars* interpolation = circle.attribute("", "interpolation");
  if ((num_arc != nullptr && *num_arc != "1") ||
      (interpolation != nullptr && *interpolation != "circularArc3Points")) {
    return std::unexpected(Error::invalid(circle.offset, "invalid GML Circle interpolation"));
  }
  auto dim = own_dimension(circle, dimension);
  if (!dim) return std::unexpected(std::move(dim).error());
  Limits segment_limits = limits;
  segment_limits.max_vertices = std::min<std::uint32_t>(limits.max_vertices, 3);
  std::vector<Point3> points;
  for (const Element& child : circle.elements()) {
    if (!child.name.is(ns::kGml, "pos") && !child.name.is(ns::kGml, "posList")) {
      return std::unexpected(Error::unsupported("GML Circle requires explicit pos or posList coordinates"));
    }
    auto more = validate::positions(child, *dim, segment_limits);
    if (!more) return std::unexpected(std::move(more).error());
    if (points.size() + more->size() > 3) {
      return std::unexpected(Error::invalid(circle.offset, "GML Circle requires three positions"));
    }
    points.insert(points.end(), more->begin(), more->end());
  }
  return decode(points, circle.offset);
}

Result<velmox_core::model::Circle> curves::decode(std::span<const Point3> points, std::uint64_t offset) {
  if (points.size() != 3) return std::unexpected(Error::invalid(offset, "GML Circle requires three positions"));
  const Vec3 a = sub(points[1], points[0]);
  const Vec3 b = sub(points[2], points[0]);
  const double la = length(a);
  const double lb = length(b);
  const double s = std::isnan(la) ? lb : std::isnan(lb) ? la : std::max(la, lb);
  if (s == 0.0 || !std::isfinite(s)) return std::unexpected(Error::invalid(offset, "degenerate GML Circle"));
  const Vec3 as = scale(a, 1.0 / s);
  const Vec3 bs = scale(b, 1.0 / s);
  const Vec3 n = cross(as, bs);
  const double ln = length(n);
  if (ln <= 1e-300 || !std::isfinite(ln)) return std::unexpected(Error::invalid(offset, "collinear GML Circle"));
  const Vec3 t1 = scale(cross(bs, n), dot(as, as));
  const Vec3 t2 = scale(cross(n, as), dot(bs, bs));
  const double k = s / (2.0 * dot(n, n));
  const Vec3 d{(t1.x + t2.x) * k, (t1.y + t2.y) * k, (t1.z + t2.z) * k};
  const Point3 c{points[0].x + d.x, points[0].y + d.y, points[0].z + d.z};
  const double r = length(d);
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(r) || dot(d, d) == 0.0) {
    return std::unexpected(Error::invalid(offset, "invalid GML Circle coordinates"));
  }
  velmox_core::model::Circle circle;
  circle.center = c;
  circle.radius = r;
  circle.normal = scale(n, 1.0 / ln);
  return circle;
}

}  // namespace velmox_gml
