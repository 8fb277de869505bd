#pragma once
// Which bytes of a JSON string are escaped, 64 at a time: the scanners that pass over a text's
// strings in blocks (the parser that only checks a string, the shape reader of stored entries)
// find a string's closing quotation mark with it.

#include <cstdint>

namespace tavik::json {

// Which of 64 bytes are escaped, given which are backslashes and whether the first is escaped by
// the 64 before (`carry`, set for the 64 after). An odd run of backslashes escapes the byte after
// it: a run starting at an even place ends at an odd one exactly when adding its first bit to the
// run carries out at an even place (and the other way round).
inline std::uint64_t escaped_by(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  backslashes &= ~carry;  // an escaped backslash starts nothing
  const std::uint64_t follows_backslash = backslashes << 1 | carry;
  const std::uint64_t odd_starts = backslashes & ~kEven & ~follows_backslash;
  std::uint64_t runs_from_even = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &runs_from_even) ? 1 : 0;
  return (kEven ^ (runs_from_even << 1)) & follows_backslash;
}

}  // namespace tavik::json
