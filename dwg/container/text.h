// Number formatting shared by the container's messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmox_dwg::container::text {

/// "0x" and lower-case hexadecimal without leading zeros ("0x0" for zero).
std::string hex(std::uint64_t v);
/// "0x" and exactly `digits` lower-case hexadecimal digits, zero-padded.
std::string hex_padded(std::uint64_t v, int digits);
/// The text between double quotes with \" \\ \t \r \n \0 escaped.
std::string quoted(std::string_view s);

}  // namespace velmox_dwg::container::text
