#pragma once
// Token counts and similar numbers as every report of the interface prints them, so the same
// number reads the same in the composer box, the footer and the local reports.

#include <cstdint>
#include <string>

namespace tavik::text {

// "999", "1.5k", "2.5M": one decimal, rounded to the nearest tenth with ties to even; no step
// beyond "M", so the largest 32-bit count reads "4295.0M".
std::string format_compact_count(std::uint64_t count);

}  // namespace tavik::text
