// XML writer of the native CityGML tree.
//
// `serialize` checks the tree with the structural walk, writes it without
// indentation (every element as a start and an end tag, attribute values and
// text escaped so that reading gives back the same characters), then makes
// sure that reading its output gives back the names, attributes and text of
// the tree it was given: from the tree's declarations and names where that
// settles it, else by reading the output back with the strict reader.
//
//   auto bytes = velmox_gml::xml::serialize(doc, velmox_core::ReadOptions{});
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"
#include "gml/validate.h"
#include "gml/validation_options.h"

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

/// Room for the whole output of `serialize_into`, asked for once, with the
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

/// Whether two trees agree in names, namespaces, attributes (in order), the
/// text of every element and the child elements, pairwise. Comments, offsets
/// and the split of text into nodes are not compared.
[[nodiscard]] bool same_names(const native::Element& a, const native::Element& b);

/// The tree as UTF-8 XML with a declaration, checked against the limits and
/// confirmed to read back with the same names (see above). `strings` is
/// Checked when the caller has just validated the same tree with the
/// character test, Walked when it did so under the same limits (the
/// structural walk is then not repeated).
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> serialize(
    const native::CityGmlDocument& document, const velmox_core::ReadOptions& options,
    validate::Strings strings = validate::Strings::Check);

/// As `serialize`, writing into room taken from `to`: no buffer of the
/// writer's own and no copy. No room is taken when the tree fails its
/// checks or the output would pass the cap; on an error after room was
/// taken, its content is unspecified.
[[nodiscard]] velmox_core::Status serialize_into(const native::CityGmlDocument& document,
                                                 const velmox_core::ReadOptions& options, validate::Strings strings,
                                                 Destination& to);

/// `validate::validate(document, options)`, then, when it passes,
/// `serialize_into` with the options' limits. The structural checks run on
/// the calling thread while the geometry checks and the writing run on
/// threads of their own (all only read the tree); the validation's outcome
/// comes first, as when it runs before the writing: its error (or
/// exception) wins over the writer's. Room may be taken and then left
/// unused on its error.
[[nodiscard]] velmox_core::Status validated_serialize_into(const native::CityGmlDocument& document,
                                                           const validate::ValidationOptions& options,
                                                           Destination& to);

}  // namespace velmox_gml::xml
