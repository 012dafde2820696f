/*
 * Sends a DWG byte buffer to the reader of its version family and gathers the small helpers shared
 * by those readers. A Section views its bytes from either alternative of its variant, and only
 * owned sections report their name. Container collects warnings and maps the role numbers 0 to 4
 * to its five optional section slots. context and in_section rewrite end-of-data and invalid-data
 * errors under a stage or section name, and return every other kind unchanged.
 */
#include "dwg/container/container.h"

#include <utility>

#include "core/signatures.h"
#include "dwg/container/r13.h"
#include "dwg/container/r2004.h"
#include "dwg/container/r2007.h"

namespace velmox_dwg::container {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::error::ErrorKind;

std::span<const std::uint8_t> Section::bytes() const noexcept {
  // Either alternative of the variant is returned as a plain byte span.
  if (const auto* s = std::get_if<0>(&data)) return *s;
  return std::get<1>(data);
}

std::optional<std::string_view> Section::owned_name() const noexcept {
  // The optional name matches in_section's parameter, so errors from an unowned section pass
  // through in_section unchanged.
  if (owned()) return name;
  return std::nullopt;
}

std::string Section::offsets_note() const {
  // An unowned section gives an empty note, so the note can be appended to any message.
  if (!owned()) return {};
  return " (in " + std::string(name) + "; offsets relative to the section)";
}

void Container::warn(std::string_view code, std::string message, std::optional<std::uint64_t> offset) {
  warnings.push_back(Warning{std::string(code), std::move(message), offset, std::nullopt});
}

void Container::warn(std::string_view code, const char* message, std::optional<std::uint64_t> offset) {
  warn(code, std::string(message), offset);
}

std::optional<Section>* Container::role(int r) noexcept {
  // Any number outside 0 to 4 gives nullptr, which the caller must check.
  switch (r) {
    case 0: return &header;
    case 1: return &classes;
    case 2: return &object_map;
    case 3: return &objects;
    case 4: return &template_;
    default: return nullptr;
  }
}

Result<Container> read(std::span<const std::uint8_t> bytes, const velmox_core::Limits& limits,
                       velmox_core::ModelBudget* model) {
  VELMOX_TRY(velmox_core::check_input_size(bytes.size(), limits.max_input_bytes, velmox_core::InputSizeText::Size));
  // Always "needing 6", whatever is there: the version text is one field.
  if (bytes.size() < 6) return std::unexpected(Error::eof(0, 6));
  const auto version = velmox_core::signature::dwg_version_index(bytes);
  if (!version) return std::unexpected(Error::unknown_format());
  switch (*version) {
    case 0:
    case 1:
    case 2: return r13::read(bytes, *version);
    case 4: return r2007::read(bytes, *version, limits, model);
    default: return r2004::read(bytes, *version, limits, model);
  }
}

// An end-of-data error becomes invalid data at the same offset. For example, stage "header" with 4
// bytes needed reads "header: data ends early (needed 4 more bytes)".
Error context(std::string_view stage, Error e) {
  switch (e.kind()) {
    case ErrorKind::UnexpectedEof:
      return Error::invalid(e.offset(), std::string(stage) + ": data ends early (needed " +
                                            std::to_string(e.needed()) + " more bytes)");
    case ErrorKind::InvalidData: return Error::invalid(e.offset(), std::string(stage) + ": " + e.text());
    default: return e;
  }
}

// This is like context, but it adds that the offset counts from the section's start.
Error in_section(std::optional<std::string_view> name, Error e) {
  if (!name) return e;
  switch (e.kind()) {
    case ErrorKind::UnexpectedEof:
      return Error::invalid(e.offset(), std::string(*name) + ": data ends early (needed " +
                                            std::to_string(e.needed()) +
                                            " more bytes; offset relative to the section)");
    case ErrorKind::InvalidData:
      return Error::invalid(e.offset(),
                            std::string(*name) + ": " + e.text() + " (offset relative to the section)");
    default: return e;
  }
}

}  // namespace velmox_dwg::container
