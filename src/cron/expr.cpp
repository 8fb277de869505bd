/*
 * Parses five-field cron expressions, finds the next local time that matches one, words common
 * ones in English, and maps an id to a fraction. The parser turns each field into a sorted set
 * without duplicates, and the search relies on the size of those sets to tell a restricted field
 * from an open one. The search reaches local time only through a LocalZone, so its result depends
 * on the expression, the start time and that zone. The English wording works from the text itself
 * and doesn't use the parsed sets.
 */
#include "cron/expr.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::cron {

namespace {

// Converts through the C library's time zone for the process. It has no fields, so one instance
// can be shared.
class ProcessZone final : public LocalZone {
 public:
  std::optional<std::tm> local(std::int64_t seconds) const override {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    if (localtime_r(&t, &out) == nullptr) return std::nullopt;
    return out;
  }

  std::optional<std::int64_t> instant(const std::tm& wall) const override {
    // Both readings of an ambiguous or skipped wall time, then the earliest instant at or after
    // it: mktime normalises a skipped time forward by the size of the gap under one of them.
    std::optional<std::int64_t> best;
    for (int dst : {0, 1}) {
      // mktime rewrites its argument, so each reading starts from a fresh copy.
      std::tm copy = wall;
      // Where the zone has summer time, a 02:30 on a winter day read with 1 lands on 01:30, before
      // the wall time, and is dropped below; the reading with 0 is kept. For a 02:30 that occurs
      // twice both readings fit, and the earlier instant wins.
      copy.tm_isdst = dst;
      const std::time_t t = std::mktime(&copy);
      if (t == static_cast<std::time_t>(-1)) continue;
      auto seen = local(static_cast<std::int64_t>(t));
      if (!seen) continue;
      // Keep readings whose local time is the wall time itself or lies after it (a gap).
      if (!at_or_after(*seen, wall)) continue;
      if (!best || static_cast<std::int64_t>(t) < *best) best = static_cast<std::int64_t>(t);
    }
    return best;
  }

 private:
  // Compares from year down to minute and leaves seconds out. The order also suits a day past the
  // month's end: 32 January comes back from mktime as 1 February, and the larger month decides
  // before the days are compared.
  static bool at_or_after(const std::tm& a, const std::tm& b) {
    const std::array<int, 5> x{a.tm_year, a.tm_mon, a.tm_mday, a.tm_hour, a.tm_min};
    const std::array<int, 5> y{b.tm_year, b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min};
    return x >= y;
  }
};

// Splits on runs of Unicode white space, so leading, trailing or doubled blanks make no empty
// fields. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const auto d = text::decode_at(text, i);
    const bool white = text::is_white_space(d.scalar);
    if (white && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::optional<std::uint32_t> number(std::string_view s) { return text::parse_decimal_u32(s); }

bool contains(const std::vector<std::uint8_t>& set, int v) {
  return std::find(set.begin(), set.end(), static_cast<std::uint8_t>(v)) != set.end();
}

// With both day fields restricted, either may match: "0 9 13 * 5" fires on every 13th and on every
// Friday. Restriction is judged by the size of the set, so "1-31" counts as open just like "*". An
// open field holds every day and would make the "or" always true, which is why only the other
// field is asked then.
bool day_matches(const CronExpr& e, const std::tm& t) {
  const bool dom_restricted = e.days_of_month.size() < 31;
  const bool dow_restricted = e.days_of_week.size() < 7;
  const bool dom = contains(e.days_of_month, t.tm_mday);
  const bool dow = contains(e.days_of_week, t.tm_wday);
  if (dom_restricted && dow_restricted) return dom || dow;
  if (dom_restricted) return dom;
  if (dow_restricted) return dow;
  return true;
}

// Bounds the turns of the search loop, not the time covered: one turn may advance by a minute, an
// hour, a day or a month.
constexpr std::int64_t kSearchSteps = 527040;

// Division in C++ rounds toward zero, which would put times before 1970 in the wrong minute. For
// -1 and 60000 the quotient 0 becomes -1, so the search starts at second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Built on first use, and the reference stays valid until the program exits.
const LocalZone& process_zone() {
  static const ProcessZone zone;
  return zone;
}

namespace expr {

std::optional<CronFieldValues> parse_cron_field(std::string_view field, std::uint32_t min, std::uint32_t max) {
  const bool dow = min == 0 && max == 6;
  const std::uint32_t range_max = dow ? 7 : max;
  CronFieldValues values;
  auto add_range = [&](std::uint32_t a, std::uint32_t b, std::uint32_t step) {
    // The counter is 64 bits wide so that a huge step can't wrap it. From 1 with step 4294967295,
    // a 32-bit counter would return to 0 and never leave the loop.
    for (std::uint64_t v = a; v <= b; v += step) values.push_back(static_cast<std::uint8_t>(dow && v == 7 ? 0 : v));
  };
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = field.find(',', pos);
    const std::string_view item = text::trim(field.substr(pos, comma == std::string_view::npos ? field.npos : comma - pos));
    // Catches "1,,2" as well as a trailing comma, whose last item is empty.
    if (item.empty()) return std::nullopt;
    if (item.front() == '*') {
      if (item == "*") {
        add_range(min, max, 1);
      } else if (item.starts_with("*/")) {
        auto step = number(item.substr(2));
        if (!step || *step == 0) return std::nullopt;
        add_range(min, max, *step);
      } else {
        return std::nullopt;
      }
    } else if (const std::size_t dash = item.find('-'); dash == std::string_view::npos) {
      auto n = number(item);
      if (!n || *n < min || *n > range_max) return std::nullopt;
      add_range(*n, *n, 1);
    } else {
      const std::string_view rest = item.substr(dash + 1);
      const std::size_t slash = rest.find('/');
      auto a = number(item.substr(0, dash));
      auto b = number(rest.substr(0, slash));
      std::optional<std::uint32_t> step = 1;
      if (slash != std::string_view::npos) step = number(rest.substr(slash + 1));
      // A range can't run backwards, so "22-2" is refused, not wrapped round midnight. "10-40/15"
      // gives 10, 25, 40.
      if (!a || !b || !step || *step == 0 || *a > *b || *a < min || *b > range_max) return std::nullopt;
      add_range(*a, *b, *step);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // Duplicates must go because set sizes are compared with 31, 24 and 7 later. "0,7" in the
  // day-of-week field is one day, not two.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::optional<CronExpr> parse(std::string_view text) {
  const auto fields = split_white(text);
  // Exactly five fields, so a seconds field or a single word such as "@daily" is rejected.
  if (fields.size() != 5) return std::nullopt;
  auto minutes = parse_cron_field(fields[0], 0, 59);
  if (!minutes) return std::nullopt;
  auto hours = parse_cron_field(fields[1], 0, 23);
  if (!hours) return std::nullopt;
  auto dom = parse_cron_field(fields[2], 1, 31);
  if (!dom) return std::nullopt;
  auto months = parse_cron_field(fields[3], 1, 12);
  if (!months) return std::nullopt;
  auto dow = parse_cron_field(fields[4], 0, 6);
  if (!dow) return std::nullopt;
  return CronExpr{std::move(*minutes), std::move(*hours), std::move(*dom), std::move(*months), std::move(*dow)};
}

// Whether some month of the set has a day of the day-of-month set at all (30 February has
// none); only asked when the day of week cannot rescue the day field.
bool some_day_exists(const CronExpr& e) {
  // February counts as 29 days, so 29 February passes and waits for a leap year, while 30 February
  // alone is refused.
  static constexpr int kLongest[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (auto month : e.months) {
    for (auto day : e.days_of_month) {
      if (day <= kLongest[month - 1]) return true;
    }
  }
  return false;
}

// Returns the first matching minute strictly after `after_ms`, in milliseconds. The start is the
// next whole minute: both 60000 and 90000 begin at second 120, so passing a fire time back in
// yields the following one. Each turn checks month, day, hour, then minute; a mismatch jumps ahead
// and starts again from the month, since the jump may have crossed into another.
std::optional<std::int64_t> next_fire_time(const CronExpr& e, std::int64_t after_ms, const LocalZone& zone) {
  // A day field no month can satisfy would only spend the whole search: say so at once.
  if (e.days_of_week.size() >= 7 && !some_day_exists(e)) return std::nullopt;
  // Whole seconds throughout; the candidate always moves forward, whatever a clock change does
  // to the wall time it names.
  std::int64_t candidate = floor_div(after_ms, 60000) * 60 + 60;
  auto move_to = [&](const std::tm& wall) -> bool {
    auto next = zone.instant(wall);
    if (!next) return false;
    // The zone may answer with an instant no later than the candidate; one minute forward then
    // keeps the loop from standing still.
    candidate = *next > candidate ? *next : candidate + 60;
    return true;
  };
  for (std::int64_t step = 0; step < kSearchSteps; ++step) {
    auto t = zone.local(candidate);
    if (!t) return std::nullopt;
    if (!contains(e.months, t->tm_mon + 1)) {
      std::tm wall{};
      wall.tm_year = t->tm_mon == 11 ? t->tm_year + 1 : t->tm_year;
      wall.tm_mon = t->tm_mon == 11 ? 0 : t->tm_mon + 1;
      wall.tm_mday = 1;
      if (wall.tm_year > 1000000) return std::nullopt;
      if (!move_to(wall)) return std::nullopt;
      continue;
    }
    // The hour and minute of `wall` stay zero, so the jump aims at the next midnight, or just
    // after it when a clock change skips midnight.
    if (!day_matches(e, *t)) {
      std::tm wall{};
      wall.tm_year = t->tm_year;
      wall.tm_mon = t->tm_mon;
      wall.tm_mday = t->tm_mday + 1;  // mktime carries into the next month
      if (!move_to(wall)) return std::nullopt;
      continue;
    }
    if (!contains(e.hours, t->tm_hour)) {
      // The start of this local hour, one hour on: in whole seconds, so an offset of half an hour
      // (India) or a clock change inside the day keeps the hour boundaries it has.
      const std::int64_t next = candidate - t->tm_min * 60 - t->tm_sec + 3600;
      // At 10:20 local time, 1200 seconds come off and 3600 go on, which gives 11:00.
      candidate = next > candidate ? next : candidate + 60;
      continue;
    }
    if (!contains(e.minutes, t->tm_min)) {
      candidate += 60;
      continue;
    }
    // When the clocks go back an hour repeats. A task pinned to certain hours runs in its first
    // occurrence only (a daily 02:30 runs once that night); one that runs every hour runs on.
    if (e.hours.size() < 24) {
      auto hour_before = zone.local(candidate - 3600);
      // The same day, hour and minute one real hour earlier means this is the second pass. On a
      // night when 02:00 to 03:00 repeats, the second 02:30 finds the first one here and is passed
      // over.
      if (hour_before && hour_before->tm_mday == t->tm_mday && hour_before->tm_hour == t->tm_hour &&
          hour_before->tm_min == t->tm_min) {
        candidate += 60;
        continue;
      }
    }
    return candidate * 1000;
  }
  // The steps ran out, which the caller sees just as it sees an impossible date.
  return std::nullopt;
}

// Hour 0 becomes "12 AM" style and hour 12 "12 PM" style: 0 and 5 give "12:05 AM", 13 and 5 give
// "1:05 PM".
std::string format_time_of_day(std::uint32_t hour, std::uint32_t minute) {
  const std::uint32_t clock = hour == 0 || hour == 12 ? 12 : hour < 12 ? hour : hour - 12;
  std::string mm = std::to_string(minute);
  if (mm.size() < 2) mm.insert(0, "0");
  return std::to_string(clock) + ":" + mm + (hour < 12 ? " AM" : " PM");
}

// Falls back to the text unchanged for any shape it has no wording for. It checks no ranges, so
// whether the expression is valid has to be asked of `parse`.
std::string describe(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};
  const auto f = split_white(text);
  if (f.size() != 5) return std::string(text);
  auto star = [](std::string_view s) { return s == "*"; };
  auto step_of = [](std::string_view s) -> std::optional<std::uint32_t> {
    if (!s.starts_with("*/")) return std::nullopt;
    return number(s.substr(2));
  };
  auto two = [](std::uint32_t m) {
    std::string mm = std::to_string(m);
    if (mm.size() < 2) mm.insert(0, "0");
    return mm;
  };
  if (auto s = step_of(f[0]); s && star(f[1]) && star(f[2]) && star(f[3]) && star(f[4])) {
    return *s == 1 ? "Every minute" : "Every " + std::to_string(*s) + " minutes";
  }
  const auto minute = number(f[0]);
  if (minute && star(f[1]) && star(f[2]) && star(f[3]) && star(f[4])) {
    return *minute == 0 ? "Every hour" : "Every hour at :" + two(*minute);
  }
  if (auto s = step_of(f[1]); minute && s && star(f[2]) && star(f[3]) && star(f[4])) {
    const std::string suffix = *minute == 0 ? "" : " at :" + two(*minute);
    return (*s == 1 ? std::string("Every hour") : "Every " + std::to_string(*s) + " hours") + suffix;
  }
  const auto hour = number(f[1]);
  if (minute && hour && star(f[2]) && star(f[3])) {
    const std::string time = format_time_of_day(*hour, *minute);
    if (star(f[4])) return "Every day at " + time;
    if (f[4].size() == 1 && f[4][0] >= '0' && f[4][0] <= '9') {
      // The remainder makes 7 index 0, Sunday, in line with the parser.
      return "Every " + std::string(kDays[static_cast<std::size_t>(f[4][0] - '0') % 7]) + " at " + time;
    }
    // Matches this spelling only; "1,2,3,4,5" names the same days but comes back as the raw text.
    if (f[4] == "1-5") return "Weekdays at " + time;
  }
  return std::string(text);
}

// Reads the start of the id as a hexadecimal number and scales it into the range from 0 up to but
// not including 1. The same id always gives the same fraction: "80000000" gives 0.5. An empty id
// or a character that isn't a hex digit gives 0.
double id_jitter_fraction(std::string_view id) {
  std::string_view head = text::take_scalars(id, 8);
  // The plus sign goes after the cut, so it uses up one of the characters taken: "+8000000" leaves
  // seven digits and gives 0.03125.
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : head) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  // Keeps the result below 1, since the divisor is one more than this limit.
  if (v > 0xFFFFFFFFull) return 0;
  return static_cast<double>(v) / 4294967296.0;
}

}  // namespace expr
}  // namespace tavik::cron
