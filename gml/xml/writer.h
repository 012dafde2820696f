// The XML text of a native CityGML tree, without indentation: every element
// as a start and an end tag, attribute values and text escaped so that
// reading gives back the same characters. No check: xml::serialize
// (gml/xml/serialize.h) checks the tree first and the output after.
//
//   xml::Output out(cap);
//   VELMOX_TRY(xml::write_tree(doc, out));
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "gml/native.h"

namespace velmox_gml::xml {

/// The byte sink of the writer: a growable buffer with a cap.
class Output {
 public:
  explicit Output(std::uint64_t cap) noexcept : cap_(cap) {}

  /// Appends `bytes` when the total stays within the cap (equal passes);
  /// otherwise appends nothing and fails with the I/O error "XML output byte
  /// limit". Writing nothing always succeeds.
  [[nodiscard]] velmox_core::Status write_all(std::string_view bytes) {
    if (bytes.size() > cap_ - used_) return over();
    if (bytes.size() > buf_.size() - used_) return grow_and_write(bytes);
    if (!bytes.empty()) std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

  /// Room for `bytes` in all, taken at once when the cap allows that many
  /// (writes up to that size are then plain copies); otherwise none, as
  /// writing that much fails at the cap.
  void reserve(std::uint64_t bytes) {
    if (bytes <= cap_ && bytes > buf_.size()) buf_.resize(static_cast<std::size_t>(bytes));
  }

  /// The bytes written; the sink is left empty.
  std::vector<std::uint8_t> take() noexcept {
    buf_.resize(used_);
    used_ = 0;
    return std::move(buf_);
  }
  std::span<const std::uint8_t> bytes() const noexcept { return {buf_.data(), used_}; }

 private:
  velmox_core::Status over() const;
  // Past the room taken: the buffer grows by appending, without
  // zero-filling, so that untouched room costs no memory.
  velmox_core::Status grow_and_write(std::string_view bytes);

  std::vector<std::uint8_t> buf_;  // the bytes written, then room taken by `reserve`
  std::size_t used_ = 0;
  std::uint64_t cap_;
};

/// Room for the whole output of xml::serialize_into, asked for once, with the
/// exact size, before anything is written. `room` returns `n` writable bytes
/// (their prior content does not matter) or throws std::bad_alloc.
class Destination {
 public:
  virtual std::uint8_t* room(std::size_t n) = 0;

 protected:
  ~Destination() = default;
};

/// Writes the tree as XML into `out` without any check or reading back: the
/// declaration, then the elements. Comments whose content ends in "-" are
/// refused (they would close as "--->", which XML forbids).
[[nodiscard]] velmox_core::Status write_tree(const native::CityGmlDocument& document, Output& out);

/// The exact size of what `write_tree` writes for `document`.
[[nodiscard]] std::uint64_t output_size(const native::CityGmlDocument& document);

/// `write_tree` into `room` of `size` bytes, the size `output_size` gave:
/// every write a plain copy. A refused comment is the error of
/// `write_tree`; an output of another size, the I/O error "XML output size
/// mismatch".
[[nodiscard]] velmox_core::Status write_exact(const native::CityGmlDocument& document, std::uint8_t* room,
                                              std::uint64_t size);

}  // namespace velmox_gml::xml
