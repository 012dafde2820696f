// Stand-in for the CityGML writer, JSON form, import, TKGM preflight and export until it is built. Replace this file.
#include "gml/export.h"
#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/native.h"
#include "gml/tkgm.h"
#include "gml/validate.h"
#include "gml/xml/writer.h"

namespace velmox_gml {
namespace {

// Every entry point below that returns a Result fails with this one unsupported error, whichever
// of reading, JSON reading, writing, XML serializing, preflight or mapping the caller reaches.
velmox_core::Error pending() { return velmox_core::Error::unsupported("CityGML is not available yet"); }

}  // namespace


// The input bytes and options are ignored, and no parse is attempted.
velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}
velmox_core::Result<native::CityGmlDocument> read_native_json(std::string_view, const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}
velmox_core::Result<std::vector<std::uint8_t>> write_document(const velmox_core::model::Document&,
                                                              const export_::ExportOptions&) {
  return std::unexpected(pending());
}
// The unnamed bool argument has no effect, and no report is produced.
velmox_core::Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>> write_document_with_report(
    const velmox_core::model::Document&, const export_::ExportOptions&, bool) {
  return std::unexpected(pending());
}
// This serializer cannot report failure, so it appends an empty JSON object instead; the
// ProfileReport and ExportReport serializers do the same.
void native::CityGmlDocument::serialize(std::string& out) const { out += "{}"; }
velmox_core::Result<std::vector<std::uint8_t>> xml::serialize(const native::CityGmlDocument&,
                                                              const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}
void tkgm::ProfileReport::serialize(std::string& out) const { out += "{}"; }
velmox_core::Result<tkgm::ProfileReport> tkgm::preflight(const native::CityGmlDocument&, TkgmProfile,
                                                         const velmox_core::Limits&) {
  return std::unexpected(pending());
}
// The optional byte argument and the options are ignored, like every argument in this file.
velmox_core::Result<velmox_core::model::Document> mapping::to_document(const native::CityGmlDocument&,
                                                                       std::optional<std::uint8_t>,
                                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}
void export_::ExportReport::serialize(std::string& out) const { out += "{}"; }

}  // namespace velmox_gml
