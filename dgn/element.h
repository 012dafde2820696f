// Decoded DGN elements: the plain records that the V7 record decoder and the
// V8 element decoder both produce, and that the element mapper (dgn/map/)
// reads. Coordinates are doubles in the file's units of resolution (design
// coordinates, no unit conversion); angles are radians; a point is x, y, z
// (z is 0 in 2D); matrices are 3 x 3, row-major.
//
// Every record owns its texts, byte buffers and lists: nothing borrows from
// the file buffer.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model.h"

namespace velmox_dgn {

using Point3 = velmox_core::geom::Point3;
using Bytes = std::vector<std::uint8_t>;
using Matrix3 = std::array<double, 9>;  ///< row-major

/// Low corner, then high corner.
using Range = std::pair<Point3, Point3>;

/// A range that may be absent, in the room of the range: absent is a NaN
/// low x, which no decoder gives (ranges are read from integers). Read as a
/// std::optional<Range>.
class MaybeRange {
 public:
  MaybeRange() noexcept { r_.first.x = std::numeric_limits<double>::quiet_NaN(); }
  MaybeRange(const Range& r) noexcept : r_(r) {}  // NOLINT: implicit on purpose
  bool has_value() const noexcept { return !std::isnan(r_.first.x); }
  explicit operator bool() const noexcept { return has_value(); }
  const Range& operator*() const noexcept { return r_; }
  const Range* operator->() const noexcept { return &r_; }

 private:
  Range r_;
};

/// How a text was stored.
enum class TextForm : std::uint8_t {
  Utf16,           ///< 16-bit units after the marker FF FD
  MarkedCodepage,  ///< 8-bit text after the marker FF FE 01 00
  Codepage,        ///< plain 8-bit text in the element's code page
};

}  // namespace velmox_dgn

namespace velmox_dgn::v7 {

/// The values read from a V7 design file header (type 9 record).
struct Tcb {
  std::string master_units;  ///< two characters, trimmed
  std::string sub_units;     ///< two characters, trimmed
  Point3 origin;             ///< global origin, UOR
  std::int32_t sub_per_master = 0;
  std::int32_t uor_per_sub = 0;
  bool is_3d = false;
};

}  // namespace velmox_dgn::v7

namespace velmox_dgn::linkage {

struct TextData {
  std::uint32_t string_id = 0;
  TextForm form = TextForm::Codepage;  // beside the id, where it takes no room of its own
  std::string text;
};
struct Dependency {
  std::uint16_t key = 0;
  std::uint16_t word = 0;
  std::uint8_t byte_a = 0;
  std::uint8_t value_kind = 0;
  std::vector<std::uint64_t> values;
};
struct Word65 {
  std::uint32_t value = 0;
};
struct Word32 {
  std::uint32_t value = 0;
};
struct Database {
  std::uint32_t entity = 0;
  std::uint32_t occurrence = 0;
};
struct CodePage {
  std::uint32_t code_page = 0;  ///< 1 to 65535
};
struct RawData {};

/// The decoded payload of one linkage; the declaration order is fixed.
using LinkageData = std::variant<TextData, Dependency, Word65, Word32, Database, CodePage, RawData>;

/// The bytes of one linkage: up to kInPlace held in place (most linkages
/// take 16 or 24 bytes), longer ones in a block of their own, or only
/// counted (`count`) where nothing reads them.
class LinkageBytes {
 public:
  static constexpr std::size_t kInPlace = 24;

  LinkageBytes() noexcept : size_(0) {}
  explicit LinkageBytes(std::span<const std::uint8_t> b) : size_(0) { assign(b); }
  LinkageBytes(const LinkageBytes& o) : size_(0) { copy(o); }
  LinkageBytes(LinkageBytes&& o) noexcept : size_(0) { take(o); }
  LinkageBytes& operator=(const LinkageBytes& o) {
    if (this != &o) copy(o);
    return *this;
  }
  LinkageBytes& operator=(LinkageBytes&& o) noexcept {
    if (this != &o) {
      clear();
      take(o);
    }
    return *this;
  }
  ~LinkageBytes() { clear(); }

  /// Replaces the bytes by a copy of `b`.
  void assign(std::span<const std::uint8_t> b) {
    std::uint8_t* to = in_;
    if (b.size() > kInPlace) to = new std::uint8_t[b.size()];
    clear();
    if (b.size() > kInPlace) heap_ = to;
    if (!b.empty()) std::memcpy(to, b.data(), b.size());
    size_ = b.size();
  }
  /// Holds `b` where it fits in place, else only its number of bytes: the
  /// bytes then read as none (`held` false) while `size` and `list_bytes`
  /// stay those of `b`.
  void count(std::span<const std::uint8_t> b) {
    if (b.size() <= kInPlace) return assign(b);
    clear();
    heap_ = nullptr;
    size_ = b.size();
  }
  /// Whether the bytes are held (all but those `count` only counted).
  bool held() const noexcept { return size_ <= kInPlace || heap_ != nullptr; }

  const std::uint8_t* data() const noexcept { return size_ > kInPlace ? heap_ : in_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return held() ? data() + size_ : data(); }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  /// What a byte list of their own would hold on the heap (exactly their
  /// number, as one made from them holds): the model budget counts that.
  std::size_t list_bytes() const noexcept { return size_; }

  friend bool operator==(const LinkageBytes& a, std::span<const std::uint8_t> b) noexcept {
    return a.size_ == b.size() && a.held() && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }
  friend bool operator==(const LinkageBytes& a, const Bytes& b) noexcept { return a == std::span<const std::uint8_t>(b); }

 private:
  void clear() noexcept {
    if (size_ > kInPlace) delete[] heap_;
    size_ = 0;
  }
  void copy(const LinkageBytes& o) {
    if (o.held()) return assign(o);
    clear();
    heap_ = nullptr;
    size_ = o.size_;
  }
  // Takes `o`'s bytes, `o` left empty; this one is empty.
  void take(LinkageBytes& o) noexcept {
    if (o.size_ > kInPlace) {
      heap_ = o.heap_;
    } else if (o.size_ != 0) {
      std::memcpy(in_, o.in_, o.size_);
    }
    size_ = std::exchange(o.size_, 0);
  }

  union {
    std::uint8_t in_[kInPlace];
    std::uint8_t* heap_;
  };
  std::size_t size_;
};

/// One user-data linkage.
struct Linkage {
  LinkageBytes bytes;        ///< the whole linkage as stored, header included
  LinkageData data;
  std::uint64_t offset = 0;  ///< byte offset within its element or record
  std::uint16_t id = 0;      ///< 0 for unrecognised trailing data
  std::uint8_t flags = 0;    ///< second byte of the linkage header
};

// Short linkages are held in place without growing the linkage past the
// size of one that holds its bytes in a heap block.
static_assert(sizeof(Linkage) <= 96, "a linkage is made for each one an element holds: it must not grow");

}  // namespace velmox_dgn::linkage

namespace velmox_dgn::element {

using linkage::Linkage;

/// Element types that both the V8 read and its assembly look for.
inline constexpr std::uint16_t kTagValue = 37;
inline constexpr std::uint16_t kRasterReference = 92;

/// The model's heap box for the large and rare kinds of element data (every
/// element of a list takes the room of the largest kind), made holding an
/// empty value, as element data is made and then filled. A moved-from box
/// holds nothing.
template <class T>
struct Boxed : velmox_core::model::Boxed<T> {
  Boxed() : velmox_core::model::Boxed<T>(T{}) {}
  Boxed(T v) : velmox_core::model::Boxed<T>(std::move(v)) {}  // NOLINT: implicit on purpose
  operator const T&() const noexcept { return **this; }       // NOLINT: implicit on purpose
  /// Whether it holds a value (all but a moved-from box).
  bool held() const noexcept { return this->has_value(); }
};

/// A double that may be absent, in the room of one double: absent is NaN,
/// which no decoder stores here (lengths are positive, times finite). Read as
/// a std::optional<double>.
class MaybeDouble {
 public:
  MaybeDouble() = default;
  MaybeDouble(double v) noexcept : v_(v) {}  // NOLINT: implicit on purpose
  MaybeDouble(std::optional<double> v) noexcept : v_(v.value_or(kNone)) {}  // NOLINT: implicit on purpose
  bool has_value() const noexcept { return !std::isnan(v_); }
  explicit operator bool() const noexcept { return has_value(); }
  double operator*() const noexcept { return v_; }
  friend bool operator==(MaybeDouble a, double b) noexcept { return a.v_ == b; }

 private:
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  double v_ = kNone;
};

/// A rotation as stored; `matrix` gives its 3 x 3 form.
struct Rotation {
  struct Identity {};
  struct Angle {
    double radians = 0.0;
  };
  struct Quaternion {
    std::array<double, 4> q{};
  };
  /// A whole matrix: no decoder gives one, so it is held on the heap and a
  /// rotation stays the size of a quaternion.
  struct Matrix {
    Matrix() = default;
    Matrix(const Matrix3& v) : m(v) {}  // NOLINT: implicit on purpose
    /// The matrix; all zeros when none was given.
    Matrix3 value() const { return m.value_or(Matrix3{}); }

   private:
    velmox_core::model::Boxed<Matrix3> m;
  };
  std::variant<Identity, Angle, Quaternion, Matrix> value;

  /// Row-major matrix. Quaternions are normalised; a zero, tiny or
  /// non-finite quaternion gives the identity.
  [[nodiscard]] Matrix3 matrix() const;
};

struct Line {
  Point3 start;
  Point3 end;
};
struct LineString {
  std::vector<Point3> points;
};
struct Shape {
  std::vector<Point3> points;
};
struct Curve {
  std::vector<Point3> points;
};
struct PointString {
  std::vector<Point3> points;
  std::vector<std::array<double, 4>> orientations;  ///< V8 only; may be shorter than points
};
struct BsplinePoles {
  std::vector<Point3> points;
};
struct BsplineKnots {
  std::vector<double> values;
};
struct BsplineWeights {
  std::vector<double> values;
};
struct BsplineCurve {
  std::uint8_t order = 0;  ///< degree + 1, 2 to 17
  std::uint8_t flags = 0;  ///< upper four bits of the order byte as stored
  std::uint8_t curve_type = 0;
  bool closed = false;
  std::uint32_t header_word = 0;  ///< 0 for V7
  std::uint32_t pole_count = 0;
  std::uint32_t knot_count = 0;
};
struct Ellipse {
  double primary = 0.0;    ///< semi-axis
  double secondary = 0.0;  ///< semi-axis
  Point3 origin;
  Rotation rotation;
};
struct Arc {
  double start = 0.0;  ///< radians
  double sweep = 0.0;  ///< radians; a full turn is 2 pi
  double primary = 0.0;
  double secondary = 0.0;
  Point3 origin;
  Rotation rotation;
};
struct Text {
  MaybeDouble width;  ///< along the baseline, when known
  Rotation rotation;
  std::string text;
  double length_mult = 0.0;  ///< stored value x 0.006
  double height_mult = 0.0;  ///< stored value x 0.006
  Point3 origin;
  std::uint32_t font = 0;
  std::uint16_t justification = 0;
  TextForm form = TextForm::Codepage;
};
struct TextNode {
  Rotation rotation;
  double line_spacing = 0.0;  ///< unscaled
  double length_mult = 0.0;
  double height_mult = 0.0;
  Point3 origin;
  std::uint32_t component_count = 0;
  std::uint32_t node_number = 0;
  std::uint32_t font = 0;
  std::uint16_t justification = 0;
};
struct ComplexHeader {
  std::uint32_t component_count = 0;
};

struct Cell {
  std::optional<Range> range;
  std::optional<std::string> name;         ///< V7 only
  std::optional<std::string> description;  ///< always absent as decoded
  Matrix3 matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  Point3 origin;
  std::uint32_t class_word = 0;  ///< V8: 32-bit word at element offset 104; 0 for V7
};
struct CellHeader {
  Boxed<Cell> cell;
};
struct SharedCellDefinition {
  Boxed<Cell> cell;
};
struct SharedCellInstance {
  Boxed<Cell> cell;
};

/// A tag value or a tag definition's default.
struct TagValue {
  struct Text {
    std::string text;
  };
  struct Integer {
    std::int64_t value = 0;
  };
  struct Double {
    double value = 0.0;
  };
  struct Bytes {
    velmox_dgn::Bytes bytes;
  };
  std::variant<Text, Integer, Double, Bytes> value;
};

struct TagElement {
  std::optional<std::uint64_t> set_element;     ///< dependency key 10007 (V8)
  std::optional<std::uint64_t> target_element;  ///< dependency key 10000 (V8)
  TagValue value;
  std::optional<std::uint32_t> set_number;  ///< V7 only
  Point3 origin;
  Point3 offset;
  std::array<double, 2> size{};
  std::array<double, 4> orientation{};
  std::uint32_t font = 0;
  std::uint16_t tag_id = 0;
  std::uint16_t value_type = 0;  ///< 1 text, 3 integer, 4 double, others raw
  std::uint16_t justification = 0;
};
struct TagValueElement {
  Boxed<TagElement> tag;
};

struct TagDef {
  TagValue default_value;  ///< `default` is a keyword
  std::string name;
  std::string prompt;
  std::uint16_t id = 0;
  std::uint16_t value_type = 0;  ///< 1 text, 3 or 5 integer, 4 double, others raw
  std::uint32_t header_word = 0;
  std::uint8_t header_byte = 0;
};

struct TagSetData {
  std::vector<TagDef> defs;
  std::optional<std::string> name;
  std::optional<std::uint32_t> number;  ///< V7 only
};
struct TagSet {
  TagSetData set;
};

struct RasterFrameData {
  std::array<double, 16> values{};
  std::optional<std::pair<double, double>> extra;
};
struct RasterFrame {
  Boxed<RasterFrameData> frame;
};
struct RasterAttachment {
  std::optional<std::string> file_name;
  std::optional<std::string> file_path;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
/// 256 colours, kept on the heap so that every element stays small.
class ColorArray {
 public:
  ColorArray() : p_(std::make_unique<std::array<Rgb, 256>>()) {}
  ColorArray(const ColorArray& o) : p_(std::make_unique<std::array<Rgb, 256>>(*o.p_)) {}
  ColorArray(ColorArray&&) noexcept = default;
  ColorArray& operator=(const ColorArray& o) {
    if (this != &o) p_ = std::make_unique<std::array<Rgb, 256>>(*o.p_);
    return *this;
  }
  ColorArray& operator=(ColorArray&&) noexcept = default;

  Rgb& operator[](std::size_t i) { return (*p_)[i]; }
  const Rgb& operator[](std::size_t i) const { return (*p_)[i]; }
  Rgb* begin() { return p_->data(); }
  Rgb* end() { return p_->data() + 256; }
  const Rgb* begin() const { return p_->data(); }
  const Rgb* end() const { return p_->data() + 256; }
  static constexpr std::size_t size() { return 256; }

 private:
  std::unique_ptr<std::array<Rgb, 256>> p_;
};

/// Entry k (0..254) is the file's colour k + 1; entry 255 the file's colour 0.
struct ColorTable {
  ColorArray colors;
};

struct TcbData {
  v7::Tcb tcb;
};
struct Type96 {
  std::uint32_t level_word = 0;
  std::uint32_t value = 0;
};
struct LevelData {
  std::uint32_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::uint32_t parent = 0xFFFFFFFFu;
  std::uint32_t flags = 0;
};
struct Level {
  LevelData level;
};
struct Font {
  std::uint32_t number = 0;
  std::string name;
};
struct Other {};

/// The decoded body of an element; the declaration order is fixed.
using ElementData =
    std::variant<Line, LineString, Shape, Curve, PointString, BsplinePoles, BsplineKnots, BsplineWeights,
                 BsplineCurve, Ellipse, Arc, Text, TextNode, ComplexHeader, CellHeader, SharedCellDefinition,
                 SharedCellInstance, TagValueElement, TagSet, RasterFrame, RasterAttachment, ColorTable, TcbData,
                 Type96, Level, Font, Other>;

/// One decoded element, V7 and V8 alike.
struct Element {
  std::uint64_t id_value = 0;       ///< see `id`
  MaybeRange range;                 ///< only with a display header
  MaybeDouble modified;             ///< V8 only: the modification time as stored, when finite
  std::uint32_t level = 0;
  std::uint32_t graphic_group = 0;
  std::uint32_t properties = 0;
  std::uint32_t style = 0;
  std::uint32_t weight = 0;
  std::uint32_t color = 0;
  /// V8: the first 32-bit word (type in bits 0-15, flags above); V7: the type.
  std::uint32_t element_word = 0;
  bool complex = false;    ///< heads a complex element
  bool component = false;  ///< is a component of a complex element
  bool deleted = false;    ///< V7 only
  bool is_3d = false;
  bool has_display_header = false;
  bool has_id = false;  ///< see `id`
  std::vector<Linkage> linkages;
  /// Set together with data = Other; boxed, as few elements have one.
  velmox_core::model::Boxed<std::string> problem;
  ElementData data{Other{}};

  std::uint16_t type() const noexcept { return static_cast<std::uint16_t>(element_word & 0xFFFFu); }
  /// The element id (V8 only). Held as a value and a flag among the
  /// element's others, rather than as an optional with its own padding.
  std::optional<std::uint64_t> id() const noexcept {
    return has_id ? std::optional<std::uint64_t>(id_value) : std::nullopt;
  }
  void set_id(std::optional<std::uint64_t> id) noexcept {
    has_id = id.has_value();
    id_value = id.value_or(0);
  }
};

}  // namespace velmox_dgn::element
