#include "types/time_format.hpp"

#include <cstdio>

namespace tavik::time_format {

std::string format_iso8601_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // A clock before the epoch reads as the epoch itself.
  if (time < system_clock::time_point{}) time = system_clock::time_point{};
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};

  char buf[40];
  const int year = static_cast<int>(date.year());
  const int n =
      std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year < 0 ? "-" : "",
                    year < 0 ? -year : year, static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                    static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tavik::time_format
