/*
 * Splits a millisecond count into days, hours, minutes and rounded seconds, carries the rounding
 * upwards, and then picks the units to show.
 */
#include "platform/text/duration.hpp"

namespace tavik::text {

std::string format_duration_ms(std::uint64_t ms, bool hide_trailing_zeros, bool most_significant_only) {
  // Cutting instead of rounding keeps 59999 at "59s"; neither flag matters here.
  if (ms < 60000) return std::to_string(ms / 1000) + "s";
  std::uint64_t d = ms / 86400000;
  std::uint64_t h = (ms % 86400000) / 3600000;
  std::uint64_t m = (ms % 3600000) / 60000;
  std::uint64_t s = ((ms % 60000) + 500) / 1000;  // nearest second, halves away from zero
  // The carries run from the smallest unit up because each can fill the next: 3599500 ms splits
  // into 59 m 60 s, then becomes 60 m 0 s, then 1 h 0 m 0 s.
  if (s == 60) {
    s = 0;
    ++m;
  }
  if (m == 60) {
    m = 0;
    ++h;
  }
  if (h == 24) {
    h = 0;
    ++d;
  }
  auto part = [](std::uint64_t n, char unit) { return std::to_string(n) + unit; };
  if (most_significant_only) {
    if (d > 0) return part(d, 'd');
    if (h > 0) return part(h, 'h');
    if (m > 0) return part(m, 'm');
    return part(s, 's');
  }
  // Seconds are never shown together with days.
  if (d > 0) {
    // Only zeros at the end go: 1 day, 0 hours and 5 minutes still prints "1d 0h 5m".
    if (hide_trailing_zeros && h == 0 && m == 0) return part(d, 'd');
    if (hide_trailing_zeros && m == 0) return part(d, 'd') + " " + part(h, 'h');
    return part(d, 'd') + " " + part(h, 'h') + " " + part(m, 'm');
  }
  if (h > 0) {
    if (hide_trailing_zeros && m == 0 && s == 0) return part(h, 'h');
    if (hide_trailing_zeros && s == 0) return part(h, 'h') + " " + part(m, 'm');
    return part(h, 'h') + " " + part(m, 'm') + " " + part(s, 's');
  }
  if (hide_trailing_zeros && s == 0) return part(m, 'm');
  return part(m, 'm') + " " + part(s, 's');
}

}  // namespace tavik::text
