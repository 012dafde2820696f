// Raster attachment templates: a frame (type 94), a control group of nine
// records (92, 93, 93, 90, 91 x 5) and one auxiliary record of eight
// XAttributes, copied whole and patched for each new attachment. The
// template comes from the seed's first complete attachment or from data the
// writer carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "dgn/v8/file.h"
#include "dgn/writer/pages.h"

namespace velmox_dgn::writer::raster_template {

struct XAttribute {
  std::array<std::uint8_t, 16> header{};
  Bytes payload;
};

struct Placement {
  double extent_u = 0, extent_v = 0;
  std::array<double, 3> origin{}, pixel_u{}, pixel_v{}, normal{};
  [[nodiscard]] std::array<std::array<double, 3>, 4> corners() const;
  [[nodiscard]] velmox_core::Status write_settings(Bytes& record, double dpi_x, double dpi_y) const;
};

struct Template {
  Bytes frame;
  Bytes record_92;
  std::array<Bytes, 2> records_93;
  Bytes body_90;
  Bytes dependency_90;
  std::array<Bytes, 5> records_91;
  std::array<XAttribute, 8> xattributes;
  Bytes xattribute_tail;
  std::uint32_t aux_word_12 = 0;
  std::uint32_t aux_word_24 = 0;
  std::uint64_t root_offset = 0;
  std::uint64_t settings_index = 0;
  std::uint32_t aux_page_kind = 3;

  [[nodiscard]] static std::optional<Template> capture(const v8::V8Model& model);
  [[nodiscard]] static velmox_core::Result<Template> builtin(std::uint32_t aux_page_kind);
  [[nodiscard]] static velmox_core::Result<std::pair<double, double>> dpi(
      const Bytes& frame, const velmox_core::model::PropertyMap& props);
};

struct ParsedXAttributes {
  std::array<XAttribute, 8> xattributes;
  Bytes tail;
  std::uint32_t aux_word_12 = 0;
  std::uint32_t aux_word_24 = 0;
};
[[nodiscard]] std::optional<ParsedXAttributes> parse_xattributes(const v8::AuxRecord& record);
[[nodiscard]] velmox_core::Result<Bytes> xattribute_payload(std::span<const XAttribute, 8> xattributes,
                                                            const Bytes& tail, const std::string& file_name,
                                                            const std::string& url);
[[nodiscard]] velmox_core::Status identity(Bytes& record, std::uint64_t id, double time);
[[nodiscard]] std::optional<std::string> utf16z_text(std::span<const std::uint8_t> bytes);
[[nodiscard]] Bytes linkage_text(const std::string& text);

/// Zero bytes of `size` with hex runs copied in (built-in template data).
struct Sparse {
  std::vector<std::pair<std::size_t, const char*>> runs;
  std::size_t size = 0;
  [[nodiscard]] velmox_core::Result<Bytes> bytes() const;
};

}  // namespace velmox_dgn::writer::raster_template
