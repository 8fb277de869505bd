#pragma once
// Whole numbers written by people in settings and schedules: ASCII digits only, so a locale or a
// stray sign never changes what a value means.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::text {

// One or more ASCII digits with an optional leading "+", fitting 32 bits; nothing else around them.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view s);

}  // namespace tavik::text
