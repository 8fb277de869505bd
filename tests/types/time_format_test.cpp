/*
 * Checks format_iso8601_utc with a table of instants and the exact UTC text each must give.
 * Expected texts have fixed-width parts and three digits of milliseconds, and times before 1970
 * are held at the epoch.
 */
#include "types/time_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tavik::time_format {
namespace {

using namespace std::chrono;

TEST(FormatIso8601Utc, PadsEveryPartAndDropsSubMilliseconds) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const auto at = [](sys_days day, nanoseconds since_midnight) {
    // Day plus nanoseconds has nanosecond resolution while system_clock may tick more coarsely, so
    // the cast is explicit. Ticks lost here cannot change a result: 999 ms plus 999999 ns still
    // reads .999, never the next second.
    return system_clock::time_point(duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
  };
  const std::vector<Case> cases = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {at(sys_days{2026y / 12 / 16}, hours(20) + minutes(25) + seconds(3) + milliseconds(42)),
       "2026-12-16T20:25:03.042Z"},
      {at(sys_days{2001y / 2 / 3}, hours(4) + minutes(5) + seconds(6) + milliseconds(7) + microseconds(999)),
       "2001-02-03T04:05:06.007Z"},
      {at(sys_days{2024y / 2 / 29}, hours(23) + minutes(59) + seconds(59) + milliseconds(999) + nanoseconds(999999)),
       "2024-02-29T23:59:59.999Z"},
      // A clock before the epoch reads as the epoch.
      {system_clock::time_point{} - milliseconds(1), "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{} - microseconds(500), "1970-01-01T00:00:00.000Z"},
      {at(sys_days{1900y / 1 / 1}, nanoseconds(0)), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_iso8601_utc(c.time), c.text);
}

}  // namespace
}  // namespace tavik::time_format
