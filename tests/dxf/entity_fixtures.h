// Entity conversion of small ASCII DXF fixtures: the first record is the
// entity, the records after it are its sub-records (VERTEX, ATTRIB).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/encoding/encoding.h"
#include "dxf/reader/entities.h"
#include "dxf_fixtures.h"

namespace dxf_test {

namespace entities = velmox_dxf::reader::entities;
namespace records = velmox_dxf::reader::records;
namespace model = velmox_core::model;
using model::Point3;
using model::Value;
using model::Vec3;

/// Every record of ASCII DXF `text`, in order.
inline std::vector<records::Record> records_of(const std::string& text) {
  const Bytes in = bytes(text);
  records::RecordReader reader(velmox_dxf::native::Tokenizer(in, 1 << 20, velmox_core::encoding::windows_1252(), true),
                               1 << 20);
  std::vector<records::Record> out;
  for (;;) {
    auto r = reader.next_record();
    EXPECT_TRUE(r.has_value());
    if (!r || !*r) break;
    out.push_back(std::move(**r));
  }
  return out;
}

/// The conversion of the first record with the others as sub-records.
struct Converted {
  velmox_core::Result<std::optional<entities::Parsed>> result;
  std::vector<velmox_core::model::Warning> warnings;
};

inline Converted convert_text(const std::string& text, const velmox_core::ReadOptions& options = {}) {
  std::vector<records::Record> recs = records_of(text);
  EXPECT_FALSE(recs.empty());
  if (recs.empty()) return {std::nullopt, {}};
  entities::Ctx ctx(options);
  auto r = entities::convert(ctx, recs[0], std::span<const records::Record>(recs).subspan(1));
  return {std::move(r), std::move(ctx.warnings)};
}

/// The converted entity with its owner and space, none when the record
/// makes no entity; a failure fails the test.
inline std::optional<entities::Parsed> parsed_of(const std::string& text,
                                                 const velmox_core::ReadOptions& options = {}) {
  Converted c = convert_text(text, options);
  EXPECT_TRUE(c.result.has_value()) << c.result.error().display();
  return c.result ? std::move(*c.result) : std::nullopt;
}

/// The converted entity; a failure or no entity fails the test.
inline velmox_core::model::Entity entity_of(const std::string& text, const velmox_core::ReadOptions& options = {}) {
  std::optional<entities::Parsed> p = parsed_of(text, options);
  if (!p) {
    ADD_FAILURE() << "no entity";
    return {};
  }
  return std::move(p->entity);
}

/// The kind of the converted entity, which must be a `K`.
template <class K>
K kind_of(const std::string& text, const velmox_core::ReadOptions& options = {}) {
  velmox_core::model::Entity e = entity_of(text, options);
  const K* k = e.kind.get_if<K>();
  EXPECT_NE(k, nullptr) << "kind is " << e.kind.type_name();
  return k != nullptr ? *k : K{};
}

/// The value of property `key`, if the entity has it.
inline std::optional<velmox_core::model::Value> prop(const velmox_core::model::Entity& e, std::string_view key) {
  const velmox_core::model::Value* v = e.props.find(key);
  return v != nullptr ? std::optional<velmox_core::model::Value>(*v) : std::nullopt;
}

/// The display text of the conversion's error, "" when it succeeded.
inline std::string error_of(const std::string& text, const velmox_core::ReadOptions& options) {
  Converted c = convert_text(text, options);
  return c.result ? std::string() : c.result.error().display();
}

inline velmox_core::ReadOptions max_vertices(std::uint32_t n) {
  velmox_core::ReadOptions o;
  o.limits.max_vertices = n;
  return o;
}

}  // namespace dxf_test

namespace velmox_core::geom {
// Readable points in test failures.
inline void PrintTo(const Point3& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }
inline void PrintTo(const Vec3& v, std::ostream* os) { *os << "<" << v.x << ", " << v.y << ", " << v.z << ">"; }
}  // namespace velmox_core::geom
