#pragma once
// A compact duration: "0s", "59s" (whole seconds, rounded down, below a minute), then "1m 0s",
// "2h 1m 0s", "1d 0h 0m" with the seconds rounded to the nearest and carried upwards.
// `hide_trailing_zeros` drops zero units at the end ("1m", "2h 1m"); `most_significant_only`
// keeps only the largest unit.

#include <cstdint>
#include <string>

namespace tavik::text {

std::string format_duration_ms(std::uint64_t ms, bool hide_trailing_zeros = false, bool most_significant_only = false);

}  // namespace tavik::text
