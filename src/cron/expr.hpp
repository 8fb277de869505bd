#pragma once
// Five-field cron expressions ("M H DoM Mon DoW") read in the machine's local time.
//
//   auto e = cron::expr::parse("*/15 9-17 * * 1-5");      // none when the text is no expression
//   auto at = cron::expr::next_fire_time(*e, now_ms, zone); // first matching minute after now_ms
//   cron::expr::describe("0 9 * * 1-5");                   // "Weekdays at 9:00 AM"
//
// Fields accept "*", "N", "A-B", "A-B/S", "*/S" and comma lists; day of week 0-6 with 7 also
// Sunday. When both day fields are restricted a day matches either of them (classic cron).
// Matching works on local wall-clock time through a `LocalZone`: the process's own zone in the
// program, a named one in tests. A clock change never stalls the search: a local time the clocks
// skip is not there to match (the search goes on after the gap), and in an hour the clocks repeat
// a task pinned to certain hours matches the first occurrence only.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::cron {

// How instants map to local wall-clock time and back.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  // The local calendar view of `seconds` since the epoch (tm_wday 0 = Sunday).
  virtual std::optional<std::tm> local(std::int64_t seconds) const = 0;
  // The first instant (seconds) whose local time is at or after the given wall-clock time; a
  // time a clock change skipped gives the first instant after the gap.
  virtual std::optional<std::int64_t> instant(const std::tm& wall) const = 0;
};

// The zone the process runs in (TZ, else /etc/localtime), through the C library.
const LocalZone& process_zone();

struct CronExpr {
  std::vector<std::uint8_t> minutes;       // 0-59
  std::vector<std::uint8_t> hours;         // 0-23
  std::vector<std::uint8_t> days_of_month; // 1-31
  std::vector<std::uint8_t> months;        // 1-12
  std::vector<std::uint8_t> days_of_week;  // 0-6, 0 = Sunday

  friend bool operator==(const CronExpr&, const CronExpr&) = default;
};

namespace expr {

// The values one field selects, ascending and distinct; never empty.
using CronFieldValues = std::vector<std::uint8_t>;

std::optional<CronExpr> parse(std::string_view text);
// One field within [min, max]; nothing when the field is malformed or out of range. With the
// bounds of the day of the week (0 and 6), 7 is taken for Sunday too and stands for 0.
std::optional<CronFieldValues> parse_cron_field(std::string_view field, std::uint32_t min, std::uint32_t max);

// The first whole minute strictly after `after_ms` (ms since the epoch) that matches, in ms;
// none when there is none within the search bound (an expression that never matches, such as
// 30 February).
std::optional<std::int64_t> next_fire_time(const CronExpr& e, std::int64_t after_ms,
                                           const LocalZone& zone = process_zone());

// A short English text for the common shapes; any other text comes back unchanged.
std::string describe(std::string_view text);
std::string format_time_of_day(std::uint32_t hour, std::uint32_t minute);

// A stable fraction in [0, 1) from the first eight hexadecimal characters of a task id.
double id_jitter_fraction(std::string_view id);

}  // namespace expr
}  // namespace tavik::cron
