/*
 * Runs each duration through format_duration_ms in three flag combinations: all units, trailing
 * zero units hidden, and the largest unit alone.
 */
#include "platform/text/duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::text {
namespace {

TEST(FormatDuration, FullHiddenAndMostSignificantForms) {
  struct Case {
    std::uint64_t ms;
    std::string full, hidden, most;
  };
  // Below a minute the milliseconds are cut, so 59999 stays "59s". From a minute on they round to
  // the nearest second and carry: 119500 becomes 120 s, "2m 0s", and 86399500 becomes a full day.
  // Once days appear, seconds are dropped.
  std::vector<Case> cases = {
      {0, "0s", "0s", "0s"},
      {999, "0s", "0s", "0s"},
      {59500, "59s", "59s", "59s"},
      {59999, "59s", "59s", "59s"},
      {60000, "1m 0s", "1m", "1m"},
      {119500, "2m 0s", "2m", "2m"},
      {61499, "1m 1s", "1m 1s", "1m"},
      {3599500, "1h 0m 0s", "1h", "1h"},
      {3599999, "1h 0m 0s", "1h", "1h"},
      {3600000, "1h 0m 0s", "1h", "1h"},
      {7260000, "2h 1m 0s", "2h 1m", "2h"},
      {86399500, "1d 0h 0m", "1d", "1d"},
      {86400000, "1d 0h 0m", "1d", "1d"},
      {90061000, "1d 1h 1m", "1d 1h 1m", "1d"},
      {90000000, "1d 1h 0m", "1d 1h", "1d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration_ms(c.ms, false, false), c.full) << c.ms;
    EXPECT_EQ(format_duration_ms(c.ms, true, false), c.hidden) << c.ms;
    EXPECT_EQ(format_duration_ms(c.ms, true, true), c.most) << c.ms;
  }
}

}  // namespace
}  // namespace tavik::text
