// Structural and geometric validation of a native CityGML tree.
//
//   validate::elements  the walk list: every element once, with its
//                       coordinate dimension, in one fixed order
//   validate::validate  the counters, or the first problem
//   validate::xml_id    whether a text is an NCName
//
// The walk is gml/validate/walk.cpp; what it checks of each element and of
// the whole, gml/validate/rules.cpp; the geometric inspection,
// gml/inspect.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"
#include "gml/validation_options.h"

namespace velmox_gml::validate {

/// Counters of a successful validation.
struct ValidationReport {
  std::uint64_t elements = 0;
  std::uint64_t ids = 0;
  std::uint64_t references = 0;
  std::uint64_t polygons = 0;
  std::uint64_t interiors = 0;
  std::uint64_t positions = 0;
  std::uint64_t attributes = 0;

  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;

  /// Appends the compact JSON object of the counters to `out`.
  void serialize(std::string& out) const;
};

/// One element of the walk list and its coordinate dimension (its own
/// srsDimension, else its parent's, 3 above the root).
struct WalkEntry {
  const native::Element* element = nullptr;
  std::uint8_t dimension = 3;
  /// What validation looks for on the element, found while walking (its
  /// name's kind, whether it has a gml:id or an xlink:href); 0 from any
  /// other source, which validation never reads.
  std::uint8_t marks = 0;
  /// The mark of an element with an xlink:href attribute, set on every such
  /// element of a walk that validation made.
  static constexpr std::uint8_t kHasHref = 64;
  /// Whether the element has an srsName attribute (in no namespace), set
  /// on every such element of a walk that validation made: a search of the
  /// walk for one reads no other element.
  bool has_srs_name = false;
};

/// Whether validation tests every string against the XML Char set (Check),
/// or only counts it because the XML reader has just checked the input it
/// came from, references included (Checked). Walked: the caller has just
/// validated the same tree under the same limits, characters included, so
/// the XML writer need not walk it again (validation itself treats it as
/// Checked).
enum class Strings : std::uint8_t { Check, Checked, Walked };

/// Every element under and including `root`: the root first, then depth
/// first with each element's children taken from the last to the first
/// ("<a><b><d/></b><c/></a>" gives a, c, b, d). Checks depth (cap: the
/// smaller of max_depth and 256), node count, string sizes, XML characters,
/// names and srsDimension values on the way. The entries point into `root`.
[[nodiscard]] velmox_core::Result<std::vector<WalkEntry>> elements(const native::Element& root,
                                                                   const velmox_core::Limits& limits,
                                                                   Strings strings = Strings::Check);

/// The counters of `document`, or the first problem found. When `walk` is
/// given, it receives the walk list of `elements` (pointing into
/// `document`), so that a caller that needs both walks the tree once.
[[nodiscard]] velmox_core::Result<ValidationReport> validate(const native::CityGmlDocument& document,
                                                             const ValidationOptions& options,
                                                             Strings strings = Strings::Check,
                                                             std::vector<WalkEntry>* walk = nullptr);

/// Whether `text` is a non-empty NCName (Namespaces in XML).
bool xml_id(std::string_view text) noexcept;

}  // namespace velmox_gml::validate
