// The vertices of a polyline or of a hatch's polyline edge, held compactly.
//
// Nearly every real vertex is a bare position: bulge and widths are zero, and
// the file holds it in 8 to 24 bytes. A list of full 48-byte vertices would
// make such a polyline six times its input, so the list keeps the positions
// in one array (24 bytes a vertex) and the bulge and widths in a second one
// that exists only once some vertex of the list has a non-zero one.
//
//   model::VertexList vs;
//   vs.emplace_back(Point3{0, 0, 0});      // positions only: 24 bytes each
//   vs.push_back({{1, 0, 0}, 0.5});        // the first bulge adds the extras
//   for (model::Vertex v : vs) use(v.position, v.bulge);
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/point3.h"

namespace velmox_core::model {

using geom::Point3;

/// One vertex as readers give it and writers take it.
struct Vertex {
  Point3 position;
  double bulge = 0.0;
  double start_width = 0.0;
  double end_width = 0.0;

  friend bool operator==(const Vertex&, const Vertex&) = default;
};

/// A list of vertices held as positions plus, only where needed, the bulge
/// and widths of each. Reads give `Vertex` values; the rare writes of a
/// bulge or width go through setters. Whether the extras are held is not
/// part of the value: a list with all-zero extras equals one without.
/// Values are kept bit for bit, so a bulge of -0.0 or NaN is held as such.
class VertexList {
 public:
  /// The bulge and widths of one vertex.
  struct Extra {
    double bulge = 0.0;
    double start_width = 0.0;
    double end_width = 0.0;

    friend bool operator==(const Extra&, const Extra&) = default;
  };

  /// What each vertex holds: its position, and its extras once the list has them.
  static constexpr std::size_t kPositionBytes = sizeof(Point3);
  static constexpr std::size_t kExtraBytes = sizeof(Extra);

  /// Iterates the list by value: `*it` is a `Vertex` made on the spot.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Vertex;
    using difference_type = std::ptrdiff_t;
    using reference = Vertex;

    const_iterator() noexcept = default;
    const_iterator(const VertexList* list, std::size_t i) noexcept : list_(list), i_(i) {}

    Vertex operator*() const noexcept { return (*list_)[i_]; }
    Vertex operator[](difference_type n) const noexcept { return (*list_)[i_ + n]; }
    const_iterator& operator++() noexcept { return ++i_, *this; }
    const_iterator operator++(int) noexcept { return {list_, i_++}; }
    const_iterator& operator--() noexcept { return --i_, *this; }
    const_iterator operator--(int) noexcept { return {list_, i_--}; }
    const_iterator& operator+=(difference_type n) noexcept { return i_ += n, *this; }
    const_iterator& operator-=(difference_type n) noexcept { return i_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) noexcept { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) noexcept { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ <=> b.i_; }

   private:
    const VertexList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Vertex;
  using size_type = std::size_t;

  VertexList() noexcept = default;
  VertexList(std::initializer_list<Vertex> vs) { assign(std::span<const Vertex>(vs.begin(), vs.size())); }
  explicit VertexList(std::span<const Vertex> vs) { assign(vs); }
  VertexList(const VertexList& other)
      : pos_(other.pos_), extra_(other.extra_ ? std::make_unique<std::vector<Extra>>(*other.extra_) : nullptr) {}
  VertexList(VertexList&&) noexcept = default;
  VertexList& operator=(const VertexList& other) {
    if (this != &other) {
      VertexList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  VertexList& operator=(VertexList&&) noexcept = default;
  ~VertexList() = default;

  std::size_t size() const noexcept { return pos_.size(); }
  bool empty() const noexcept { return pos_.empty(); }
  /// Room for `n` vertices (and their extras when the list has them).
  void reserve(std::size_t n) {
    pos_.reserve(n);
    if (extra_) extra_->reserve(n);
  }
  /// A list of these positions, without bulges or widths, holding their
  /// vector's room as it is (no copy).
  static VertexList from_positions(std::vector<Point3>&& positions) noexcept {
    VertexList made;
    made.pos_ = std::move(positions);
    return made;
  }
  /// Replaces the list by `n` copies of `v`.
  void assign(std::size_t n, const Vertex& v) {
    VertexList made;
    made.reserve(n);
    for (std::size_t i = 0; i < n; ++i) made.push_back(v);
    *this = std::move(made);
  }
  /// Makes the list `n` long: new vertices are at the origin with no bulge
  /// or widths.
  void resize(std::size_t n) {
    const std::size_t old = pos_.size();
    if (extra_) extra_->resize(n);
    try {
      pos_.resize(n);
    } catch (...) {
      if (extra_) extra_->resize(old);
      throw;
    }
  }
  /// Empties the list and drops its extras; the room for positions stays.
  void clear() noexcept {
    pos_.clear();
    extra_.reset();
  }

  /// Appends a vertex; its first non-zero bulge or width gives the list its extras.
  void push_back(const Vertex& v) {
    const Extra e{v.bulge, v.start_width, v.end_width};
    if (!extras_for(is_zero(e))) {
      pos_.push_back(v.position);
      return;
    }
    extra_->push_back(e);
    try {
      pos_.push_back(v.position);
    } catch (...) {
      extra_->pop_back();
      throw;
    }
  }
  /// Appends a vertex with no bulge and no widths.
  void emplace_back(const Point3& position) {
    if (extra_) extra_->emplace_back();
    try {
      pos_.push_back(position);
    } catch (...) {
      if (extra_) extra_->pop_back();
      throw;
    }
  }

  /// The vertex at `i` (below the size).
  Vertex operator[](std::size_t i) const noexcept {
    if (!extra_) return Vertex{pos_[i], 0.0, 0.0, 0.0};
    const Extra& e = (*extra_)[i];
    return Vertex{pos_[i], e.bulge, e.start_width, e.end_width};
  }
  /// The vertex at `i`; throws std::out_of_range past the end.
  Vertex at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("vertex index out of range");
    return (*this)[i];
  }
  Vertex front() const noexcept { return (*this)[0]; }
  Vertex back() const noexcept { return (*this)[size() - 1]; }

  const Point3& position(std::size_t i) const noexcept { return pos_[i]; }
  double bulge(std::size_t i) const noexcept { return extra_ ? (*extra_)[i].bulge : 0.0; }
  double start_width(std::size_t i) const noexcept { return extra_ ? (*extra_)[i].start_width : 0.0; }
  double end_width(std::size_t i) const noexcept { return extra_ ? (*extra_)[i].end_width : 0.0; }
  /// Every position in order; writable, as moving vertices keeps their extras.
  std::span<const Point3> positions() const noexcept { return pos_; }
  std::span<Point3> positions() noexcept { return pos_; }

  void set_position(std::size_t i, const Point3& p) noexcept { pos_[i] = p; }
  void set_bulge(std::size_t i, double bulge) {
    if (extras_for(is_zero(bulge))) (*extra_)[i].bulge = bulge;
  }
  void set_widths(std::size_t i, double start_width, double end_width) {
    if (!extras_for(is_zero(start_width) && is_zero(end_width))) return;
    Extra& e = (*extra_)[i];
    e.start_width = start_width;
    e.end_width = end_width;
  }
  void set(std::size_t i, const Vertex& v) {
    pos_[i] = v.position;
    const Extra e{v.bulge, v.start_width, v.end_width};
    if (extras_for(is_zero(e))) (*extra_)[i] = e;
  }

  /// Whether the list holds the second array (some vertex had a non-zero
  /// bulge or width at some time).
  bool has_extras() const noexcept { return extra_ != nullptr; }
  /// The bytes the list's vertices take in the model: 24 each, twice that
  /// with the extras, plus the extras' box.
  std::uint64_t held_bytes() const noexcept {
    const std::uint64_t n = pos_.size();
    return n * kPositionBytes + (extra_ ? sizeof(std::vector<Extra>) + n * kExtraBytes : 0);
  }

  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }

  friend bool operator==(const VertexList& a, const VertexList& b) noexcept;
  friend bool operator==(const VertexList& a, std::span<const Vertex> b) noexcept;

 private:
  // Zero means +0.0 bit for bit, so -0.0 and NaN get extras and read back as they came.
  static bool is_zero(double d) noexcept { return std::bit_cast<std::uint64_t>(d) == 0; }
  static bool is_zero(const Extra& e) noexcept {
    return is_zero(e.bulge) && is_zero(e.start_width) && is_zero(e.end_width);
  }
  void assign(std::span<const Vertex> vs);
  // Makes the extras, all zero, for the vertices held so far.
  void make_extras();
  // Whether a write must go to the extras: yes when the list has them; when
  // it has none, only for a write of something other than zeros, and the
  // extras are made for it.
  bool extras_for(bool zeros) {
    if (extra_) return true;
    if (zeros) return false;
    make_extras();
    return true;
  }

  std::vector<Point3> pos_;
  std::unique_ptr<std::vector<Extra>> extra_;
};

static_assert(sizeof(VertexList) == 32, "the positions' vector and one pointer to the extras");

}  // namespace velmox_core::model
