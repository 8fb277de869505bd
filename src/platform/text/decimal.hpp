#pragma once
// Numbers written in ASCII text: whole numbers in settings and schedules (ASCII digits only, so a
// locale or a stray sign never changes what a value means), and hexadecimal digits of escapes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::text {

// One or more ASCII digits and nothing else (no sign, no blank, no other script's digits).
bool is_ascii_digits(std::string_view s);

// One or more ASCII digits with an optional leading "+", fitting 32 bits; nothing else around them.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view s);

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tavik::text
