// Compound-file (MS-CFB) reader of the DGN component.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmox_dgn::cfb {

/// Whether `bytes` parse as a compound file whose root storage directly holds
/// an entry called `name` (ASCII letters compared without case). Never fails:
/// input that does not parse answers false.
[[nodiscard]] bool root_contains(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace velmox_dgn::cfb
