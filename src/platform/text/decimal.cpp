/*
 * Checks and parses unsigned decimal numbers byte by byte, without consulting the locale.
 */
#include "platform/text/decimal.hpp"

#include <algorithm>
#include <limits>

namespace tavik::text {

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view s) {
  // Only one plus is dropped: "+" alone ends up empty and "++5" fails on its second plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the input is.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace tavik::text
