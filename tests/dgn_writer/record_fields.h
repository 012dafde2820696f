#pragma once
// Reads fields back out of a written element record.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dgn/writer/encode.h"

namespace dgn_writer_test {

/// The IEEE double stored little-endian at `at`.
inline double f64(std::span<const std::uint8_t> r, std::size_t at) {
  return std::bit_cast<double>(velmox_dgn::writer::encode::get_u64(r, at));
}

}  // namespace dgn_writer_test
