// Object type codes: the fixed codes with their names, entity flags and
// decoders, the class names that have a decoder, and the entities a lean
// loop may leave undecoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dwg/native.h"
#include "dwg/object/decoders.h"

namespace velmox_dwg::reader {

/// Name, entity flag and decoder of a type code (fixed codes, then classes,
/// then "TYPE_{}").
struct TypeInfo {
  std::string name;
  bool is_entity = false;
  object::Decoder decoder = nullptr;
};
TypeInfo type_info(std::uint16_t type_code, const native::ClassTable& classes);

/// A fixed type code (below 500): its name, entity flag and decoder (none
/// for the types kept undecoded).
struct FixedType {
  std::uint16_t code;
  std::string_view name;
  bool entity;
  object::Decoder decoder;
};

/// The row of a fixed type code, or null.
const FixedType* fixed_type(std::uint16_t code);

/// Whether an entity of `type_code`, decoded by `decoder`, makes none of the
/// records a lean loop keeps: a loop that defers entities frames it only.
bool deferrable(std::uint16_t type_code, object::Decoder decoder);

}  // namespace velmox_dwg::reader
