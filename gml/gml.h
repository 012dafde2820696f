// CityGML 2.0: the component's entry header for the front end and the
// Python module. It declares the reading entry points and brings in the
// public parts with headers of their own: the native tree, validation, the
// XML writer, the TKGM preflight, the import and the export.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "gml/export.h"
#include "gml/mapping.h"
#include "gml/native.h"
#include "gml/tkgm.h"
#include "gml/validate.h"
#include "gml/xml/serialize.h"
#include "gml/xml/writer.h"

namespace velmox_gml {

/// Whether the first element of the XML is the CityGML 2.0 `CityModel`.
/// Reads at most 65536 bytes; never fails.
[[nodiscard]] bool sniff(std::span<const std::uint8_t> bytes);

/// Reads CityGML into the document model (no level of detail chosen).
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

/// Reads CityGML into the native tree and validates it (geometry off).
[[nodiscard]] velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t> bytes,
                                                                       const velmox_core::ReadOptions& options);

/// Reads the JSON form of the native tree and validates it (geometry off).
[[nodiscard]] velmox_core::Result<native::CityGmlDocument> read_native_json(std::string_view text,
                                                                            const velmox_core::ReadOptions& options);

/// The document as CityGML 2.0 XML bytes.
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> write_document(const velmox_core::model::Document& document,
                                                                            const export_::ExportOptions& options);

/// As `write_document`, with the export report; `metadata_only` lets entities
/// without a geometry mapping through as metadata.
[[nodiscard]] velmox_core::Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>>
write_document_with_report(const velmox_core::model::Document& document, const export_::ExportOptions& options,
                           bool metadata_only);

/// As `write_document` and `write_document_with_report`, writing the bytes
/// into room taken from `to` (see xml::serialize_into) rather than a buffer
/// of their own. The export tree is validated before it is written: no
/// room is taken when the validation fails.
[[nodiscard]] velmox_core::Status write_document_into(const velmox_core::model::Document& document,
                                                      const export_::ExportOptions& options, xml::Destination& to);
[[nodiscard]] velmox_core::Result<export_::ExportReport> write_document_with_report_into(
    const velmox_core::model::Document& document, const export_::ExportOptions& options, bool metadata_only,
    xml::Destination& to);

}  // namespace velmox_gml
