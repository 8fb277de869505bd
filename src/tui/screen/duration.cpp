/*
 * Splits whole seconds into days, hours, minutes and seconds and prints them from the largest
 * non-zero unit down.
 */
#include "tui/screen/duration.hpp"

#include <cstdio>

namespace tavik::tui::screen {

std::string format_duration(std::uint64_t ms, bool largest_unit_only) {
  const std::uint64_t total = ms / 1000;
  // For 93784 s this gives 1, 2, 3 and 4, printed as "1d 2h 3m". Fractions are cut, not rounded:
  // 7199 s as largest unit is "1h".
  const std::uint64_t days = total / 86400, hours = total % 86400 / 3600, minutes = total % 3600 / 60,
                      seconds = total % 60;
  auto s = [](std::uint64_t v, const char* unit) { return std::to_string(v) + unit; };
  if (largest_unit_only) {
    if (days) return s(days, "d");
    if (total >= 3600) return s(total / 3600, "h");
    if (total >= 60) return s(total / 60, "m");
    return s(total, "s");
  }
  if (days) return s(days, "d ") + s(hours, "h ") + s(minutes, "m");
  if (total >= 3600) return s(hours, "h ") + s(minutes, "m ") + s(seconds, "s");
  if (total >= 60) return s(minutes, "m ") + s(seconds, "s");
  return s(seconds, "s");
}

}  // namespace tavik::tui::screen
