// Stand-in for the CityGML component until it is built: nothing is
// recognised as CityGML and every entry point is refused as unsupported.
// Replace this file with the real implementations.
#include "gml/export.h"
#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/native.h"
#include "gml/tkgm.h"
#include "gml/validate.h"
#include "gml/xml/writer.h"

namespace velmox_gml {
namespace {

// Builds the one unsupported error that every refusing entry point in this file returns, so
// callers always see the same kind and message.
velmox_core::Error pending() { return velmox_core::Error::unsupported("CityGML is not available yet"); }

}  // namespace

// Returns false for any bytes, empty input included, so content detection never selects this
// format.
bool sniff(std::span<const std::uint8_t>) { return false; }

// Refuses without reading the bytes or the options.
velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}

velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t>,
                                                         const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}

velmox_core::Result<native::CityGmlDocument> read_native_json(std::string_view, const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}

// Refuses without inspecting the document or the export options.
velmox_core::Result<std::vector<std::uint8_t>> write_document(const velmox_core::model::Document&,
                                                              const export_::ExportOptions&) {
  return std::unexpected(pending());
}

// The unnamed bool parameter is ignored along with the rest, and no report is produced.
velmox_core::Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>> write_document_with_report(
    const velmox_core::model::Document&, const export_::ExportOptions&, bool) {
  return std::unexpected(pending());
}

// Appends an empty JSON object to whatever `out` already holds; it never clears `out`.
void native::CityGmlDocument::serialize(std::string& out) const { out += "{}"; }

// Appends a compact JSON object of the seven counters in this fixed order, for example all zero
// gives
// {"elements":0,"ids":0,"references":0,"polygons":0,"interiors":0,"positions":0,"attributes":0}.
void validate::ValidationReport::serialize(std::string& out) const {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"elements", elements}, {"ids", ids},           {"references", references}, {"polygons", polygons},
      {"interiors", interiors}, {"positions", positions}, {"attributes", attributes},
  };
  out += '{';
  // The flag puts a comma before every entry except the first, so no trailing comma is written.
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    // Keys are literal identifiers written without escaping; values are unsigned decimal digits
    // with no quotes.
    out += std::to_string(value);
  }
  out += '}';
}

// Refuses without running any check, so no partial report is ever returned.
velmox_core::Result<validate::ValidationReport> validate::validate(const native::CityGmlDocument&,
                                                                   const ValidationOptions&) {
  return std::unexpected(pending());
}

velmox_core::Result<std::vector<std::uint8_t>> xml::serialize(const native::CityGmlDocument&,
                                                              const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}

// Appends an empty JSON object, whatever the report holds.
void tkgm::ProfileReport::serialize(std::string& out) const { out += "{}"; }

velmox_core::Result<tkgm::ProfileReport> tkgm::preflight(const native::CityGmlDocument&, TkgmProfile,
                                                         const velmox_core::Limits&) {
  return std::unexpected(pending());
}

// The optional byte argument is ignored.
velmox_core::Result<velmox_core::model::Document> mapping::to_document(const native::CityGmlDocument&,
                                                                       std::optional<std::uint8_t>,
                                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}

// Appends an empty JSON object, whatever the report holds.
void export_::ExportReport::serialize(std::string& out) const { out += "{}"; }

}  // namespace velmox_gml
