// The strict XML reader of CityGML: UTF-8 XML 1.0 with namespaces, without
// document type declarations or processing instructions, only the five
// predefined entities and character references. Builds the native tree
// (gml/native.h) under the reader limits; every element keeps the byte
// offset of its start tag, counted after a leading byte-order mark.
//
//   xml::parse        bytes to tree; the first problem is the error
//   xml::check_chars  every character an XML 1.0 Char
//   velmox_gml::sniff (gml/gml.h) uses the same scanner on a 64 KiB prefix
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::xml {

/// Which texts the tree holds. `All`: every one, as written. `Imported`:
/// only those of gml:pos, gml:posList, gml:name and gen:value elements, the
/// only texts that the import and its validation read, with the comments
/// among them; every other text or comment is checked, counted and charged
/// as before but not stored, so that the outcome, errors and limits
/// included, is the one of `All`.
enum class Texts : std::uint8_t { All, Imported };

/// The tree of a CityGML 2.0 document whose root is core:CityModel, or the
/// first problem: invalid data at the offending event's offset, unsupported
/// (XML version, encoding, processing instructions), a limit phrase ("XML
/// depth", "XML nodes", ...) or the unknown-format error for another root.
/// What the tree holds (nodes, attributes, strings) is charged, before it is
/// taken, to a `velmox_core::ModelBudget` of 8 times the input.
///   auto doc = xml::parse(bytes, velmox_core::ReadOptions{});
/// With `storage`, the tree's attribute and child lists are placed in it
/// (it must outlive the tree), rather than taken from the heap one by one.
[[nodiscard]] velmox_core::Result<native::CityGmlDocument> parse(std::span<const std::uint8_t> bytes,
                                                                 const velmox_core::ReadOptions& options,
                                                                 Texts texts = Texts::All,
                                                                 native::TreeStorage* storage = nullptr);

/// The writer's check of its own output `bytes`, written from the tree
/// under `root` after the structural walk: reads them as `parse` does, with
/// only the depth cap of the limits on input (escapes make the output longer
/// than the text it holds) and without the character test (the walk made it),
/// and compares each element with `same` as it closes, without keeping the
/// tree. A reading error comes first; otherwise any difference is invalid
/// data "XML namespace declarations disagree with model names" at offset 0.
[[nodiscard]] velmox_core::Status check_written(std::span<const std::uint8_t> bytes, const native::Element& root,
                                                std::uint32_t depth_cap,
                                                bool (*same)(const native::Element&, const native::Element&));

/// Fails with invalid data "forbidden XML 1.0 character" at `offset` (the
/// caller's offset) when UTF-8 `text` holds a character outside U+0009,
/// U+000A, U+000D, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
[[nodiscard]] velmox_core::Status check_chars(std::string_view text, std::uint64_t offset);

}  // namespace velmox_gml::xml
