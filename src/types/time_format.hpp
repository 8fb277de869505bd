#pragma once
// The one UTC time text the records carry ("2026-12-16T20:25:03.042Z").

#include <chrono>
#include <string>

namespace tavik::time_format {

// `time` in UTC as year-month-day, "T", hour:minute:second, ".", milliseconds and "Z", every
// number zero-padded (four digits for the year, three for the milliseconds, two for the rest).
// Sub-millisecond parts are dropped toward the past, so times before 1970 keep their calendar
// second (one millisecond before the epoch is "1969-12-31T23:59:59.999Z").
std::string format_iso8601_utc(std::chrono::system_clock::time_point time);

}  // namespace tavik::time_format
