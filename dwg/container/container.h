// DWG container: the first stage of the DWG decoder. It turns the bytes of a
// DWG file (AC1012 to AC1032) into its sections by role, decompressed and
// checked, before any bit-level decoding.
//
//   container.{h,cpp}    version dispatch, the `Container` record, error context
//   plain_header.{h,cpp} the first file-header fields every layout reads
//   r13.{h,cpp}          R13 to R2000: sections are slices of the file
//   r2004*.{h,cpp}       R2004, R2010, R2013, R2018: paged, LZ77-compressed
//   r2007*.{h,cpp}       R2007: paged, Reed-Solomon interleaved, own LZ77
//   paged.{h,cpp}        what both paged layouts share: sections by name,
//                        page references kept, assembly from pages
//   lz77_r2004, lz77_r2007, reed_solomon, checksums   the algorithms
//   budget.{h,cpp}       decompression budget and section assembly
//
// Every byte is read through velmox_core::ByteCursor; every count and offset
// from the file is checked against the input and the limits first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"

namespace velmox_dwg::container {

using Warning = velmox_core::model::Warning;

/// Version index, in the order of the version texts: 0 AC1012 (R13), 1 AC1014, 2 AC1015,
/// 3 AC1018, 4 AC1021, 5 AC1024, 6 AC1027, 7 AC1032.
using VersionIndex = std::uint8_t;

/// One section's bytes with the name used in messages.
struct Section {
  /// Borrowed from the input (R13 to R2000: a slice of the file) or owned
  /// (R2004 and later: decompressed and assembled).
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> data;
  /// "header variables", "classes", ... or "AcDb:Header", "AcDb:Classes", ...
  std::string_view name;
  /// File offset of the first byte when borrowed; 0 when owned.
  std::uint64_t base = 0;

  std::span<const std::uint8_t> bytes() const noexcept;
  bool owned() const noexcept { return data.index() == 1; }
  /// The name when the data is owned (offsets are relative to the section),
  /// none when it is a file slice; what `in_section` takes.
  std::optional<std::string_view> owned_name() const noexcept;
  /// " (in {name}; offsets relative to the section)" for owned data, empty
  /// for a file slice.
  std::string offsets_note() const;
};

/// The sections of one DWG file by role. Borrows from the input when the
/// sections are file slices: it must not outlive the input bytes.
struct Container {
  /// R2004 and later: every section name of the section map, sorted
  /// bytewise, each once. R13 to R2000: empty.
  std::vector<std::string> section_names;
  /// In the order raised; no object handles.
  std::vector<Warning> warnings;
  std::optional<Section> header;       ///< role 0, header variables
  std::optional<Section> classes;      ///< role 1, class definitions
  std::optional<Section> object_map;   ///< role 2, handles and offsets
  std::optional<Section> objects;      ///< role 3, the objects
  std::optional<Section> template_;    ///< role 4, template (measurement)
  std::uint16_t codepage = 0;          ///< at file offset 0x13
  VersionIndex version = 0;
  std::uint8_t maintenance_version = 0;  ///< the byte at file offset 11

  /// Appends a warning with no object.
  void warn(std::string_view code, std::string message, std::optional<std::uint64_t> offset = std::nullopt);
  void warn(std::string_view code, const char* message, std::optional<std::uint64_t> offset = std::nullopt);

  /// The section of a role 0..4, or null.
  std::optional<Section>* role(int r) noexcept;
};

/// Splits a DWG file into its sections. Reads `limits.max_input_bytes` and
/// `limits.max_decompressed_bytes` only. With a `model` budget, the bytes
/// the sections and pages are decompressed to are charged to it while held. Fails with the limit error
/// "input of {} bytes", end of data (needing 6) for fewer than six bytes, the
/// unknown-format error for a version text it does not read, or the error of
/// the layout.
///
///   auto c = velmox_dwg::container::read(bytes, options.limits);
///   if (!c) return std::unexpected(c.error());
[[nodiscard]] velmox_core::Result<Container> read(std::span<const std::uint8_t> bytes,
                                                  const velmox_core::Limits& limits,
                                                  velmox_core::ModelBudget* model = nullptr);

/// Names a stage of the container read in an error: end of data becomes
/// invalid data "{stage}: data ends early (needed {} more bytes)", invalid
/// data "{stage}: {message}"; other kinds pass unchanged.
velmox_core::Error context(std::string_view stage, velmox_core::Error e);

/// Names the assembled section an error was raised in (offsets relative to
/// it). With no name (a file slice) the error passes unchanged; otherwise
/// end of data becomes invalid data "{name}: data ends early (needed {} more
/// bytes; offset relative to the section)" and invalid data
/// "{name}: {message} (offset relative to the section)".
velmox_core::Error in_section(std::optional<std::string_view> name, velmox_core::Error e);

}  // namespace velmox_dwg::container
