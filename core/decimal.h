// Decimal text to double, exactly, for the short decimals drawings are made
// of; the DXF tokenizer and the JSON reader read their numbers through it
// and leave anything else to std::from_chars, which gives the same double.
//
//   double d;
//   if (velmox_core::decimal::parse_short(text.data(), text.data() + text.size(), d)) use(d);
#pragma once

#include <cstdint>
#include <optional>

namespace velmox_core::decimal {

/// The correctly rounded double of m * 10^exp10, or nullopt when that is
/// not read here: |exp10| > 22, or m above 2^53 with exp10 outside -19..19.
std::optional<double> scaled(std::uint64_t m, std::int64_t exp10);

/// Appends the run of ASCII digits at `p` (inside the text [begin, end)) to
/// `m`, up to eight at a time, and returns the end of the run. `m` wraps
/// when the run is long: the caller counts the digits.
const char* take_digits(const char* p, const char* begin, const char* end, std::uint64_t& m);

/// The whole text [begin, end) when it is '-' or nothing, digits with an
/// optional point and an optional exponent, with at most 19 digits and a
/// value that `scaled` reads. False leaves the text to the general parser.
bool parse_short(const char* begin, const char* end, double& out);

}  // namespace velmox_core::decimal
