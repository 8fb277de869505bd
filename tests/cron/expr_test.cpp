// Cron expressions: the grammar, the search for the next local minute (also across the clock
// changes of a named zone), the English descriptions and the id fraction.
#include "cron/expr.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tavik::cron {
namespace {

// The process's zone set to `name` for the test's length (tests of this binary run on one thread).
class ZoneScope {
 public:
  // The overwrite flag 1 is needed because TZ may already be set. The C library picks up the new
  // value only at tzset, so a scope must exist before the search it is meant to affect.
  explicit ZoneScope(const char* name) {
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // replaces the value.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", name, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one can mean different zones, so a variable that was absent is
    // removed again, not set to "". The tzset after both branches makes the restored zone take
    // effect.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set before the scope began.
  std::optional<std::string> old_;
};

// Milliseconds of a UTC calendar time.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so March 2026 becomes 126 and 2.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says, so a row's instant stays the same inside a
  // ZoneScope; mktime would shift it. The cast comes before the multiplication so that the product
  // is 64 bits wide.
  return static_cast<std::int64_t>(::timegm(&t)) * 1000;
}

// The text stops at the minute, so a result that is off by some seconds within the right minute
// still compares equal.
std::string utc_text(std::optional<std::int64_t> ms) {
  if (!ms) return "none";
  const std::time_t t = static_cast<std::time_t>(*ms / 1000);
  std::tm out{};
  ::gmtime_r(&t, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &out);
  return buf;
}

TEST(CronExpr, GrammarAcceptsTheStandardFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"*/15 * * * *", true},  {"0-10/3 * * * *", true}, {"0 9 * * 7", true},      {"0 9 * * 0-7", true},
      {"+5 * * * *", true},    {" 1,2  3 * * * ", true}, {"*/0 * * * *", false},   {"5/15 * * * *", false},
      {"1,,2 * * * *", false}, {"5, * * * *", false},    {"60 * * * *", false},    {"0 24 * * *", false},
      {"0 0 0 * *", false},    {"0 0 * 13 *", false},    {"0 0 * * 8", false},     {"0 0 * * MON", false},
      {"* * * *", false},      {"* * * * * *", false},   {"-1 * * * *", false},    {"1-2-3 * * * *", false},
      {"0 9 L * *", false},    {"* * ? * *", false},     {"4294967296 * * * *", false},
  };
  for (const auto& c : cases) EXPECT_EQ(expr::parse(c.text).has_value(), c.ok) << c.text;

  using Values = expr::CronFieldValues;
  const struct {
    const char* field;
    // The range also decides what 7 means: in 0-6 it is Sunday and folds to 0, so "5-7" gives 0,
    // 5, 6, while in 1-12 it stays 7.
    std::uint32_t min, max;
    // nullopt means the field is refused. The row with step 4294967295 expects just 10: added in
    // 32 bits, 10 plus that step would wrap to 9 and fall below the upper bound again.
    std::optional<Values> want;
  } fields[] = {
      {"*/15", 0, 59, Values{0, 15, 30, 45}},
      {"*/15", 1, 31, Values{1, 16, 31}},
      {"0-10/3", 0, 59, Values{0, 3, 6, 9}},
      {"1-5,3,10-12", 0, 23, Values{1, 2, 3, 4, 5, 10, 11, 12}},
      {"5-7", 0, 6, Values{0, 5, 6}},
      {"7", 0, 6, Values{0}},
      {"0-7", 0, 6, Values{0, 1, 2, 3, 4, 5, 6}},
      {"*/2", 0, 6, Values{0, 2, 4, 6}},
      {"7", 1, 12, Values{7}},
      {"13", 1, 12, std::nullopt},
      {"+5", 0, 59, Values{5}},
      {" 5 , 10 ", 0, 59, Values{5, 10}},
      {"10-20/4294967295", 0, 59, Values{10}},
      {"5 -7", 0, 59, std::nullopt},
      {"+", 0, 59, std::nullopt},
      {"-5", 0, 59, std::nullopt},
      {"5-", 0, 59, std::nullopt},
      {"5-3", 0, 59, std::nullopt},
      {"1-5/0", 0, 59, std::nullopt},
      {"*/", 0, 59, std::nullopt},
      {"5/2", 0, 59, std::nullopt},
      {"x", 0, 59, std::nullopt},
      {"", 0, 59, std::nullopt},
  };
  for (const auto& f : fields) {
    EXPECT_EQ(expr::parse_cron_field(f.field, f.min, f.max), f.want) << f.field << " in " << f.min << "-" << f.max;
  }
  // Both texts are rows the first table expects to parse, which the unchecked arrow relies on.
  EXPECT_EQ(expr::parse("0 9 * * 7")->days_of_week, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(expr::parse("+5 * * * *")->minutes, (std::vector<std::uint8_t>{5}));
}

TEST(CronExpr, NextFireTimeInUtc) {
  // With UTC as the local zone, the expected text can be read straight against the cron fields.
  ZoneScope zone("UTC");
  struct Case {
    const char* label;
    const char* cron;
    // An exclusive bound: 09:00 itself yields the next day, one millisecond earlier yields 09:00.
    // For "0 9 1-31 * 1" the bound is Sunday 1 March; if 1-31 counted as a restriction, either day
    // field would do and that Sunday would match before Monday the 2nd.
    std::int64_t after;
    const char* want;
  } cases[] = {
      {"on the matching minute: the next day", "0 9 * * *", utc(2026, 3, 2, 9, 0), "2026-03-03 09:00"},
      {"just before it: the same day", "0 9 * * *", utc(2026, 3, 2, 9, 0) - 1, "2026-03-02 09:00"},
      {"both day fields: the 13th or a Friday", "0 9 13 * 5", utc(2026, 3, 1, 0, 0), "2026-03-06 09:00"},
      {"a complete month field is no restriction", "0 9 1-31 * 1", utc(2026, 3, 1, 0, 0), "2026-03-02 09:00"},
      {"29 February three years on", "0 0 29 2 *", utc(2025, 3, 1, 0, 0), "2028-02-29 00:00"},
      {"never: 30 February", "0 0 30 2 *", utc(2026, 1, 1, 0, 0), "none"},
      {"every minute", "* * * * *", utc(2026, 3, 2, 9, 0, 30), "2026-03-02 09:01"},
      {"across the year end", "0 0 1 1 *", utc(2026, 12, 31, 23, 59), "2027-01-01 00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_text(expr::next_fire_time(*expr::parse(c.cron), c.after)), c.want) << c.label;
  }
}

// Berlin: clocks go forward 02:00 -> 03:00 on 29 March 2026 and back 03:00 -> 02:00 on 25 October
// 2026. Kolkata: UTC+05:30 all year, so its hours begin on the half hour of UTC.
TEST(CronExpr, NextFireTimeAcrossClockChangesInNamedZones) {
  struct Case {
    const char* zone;
    const char* label;
    const char* cron;
    // On 25 October, 02:30 in Berlin occurs at 00:30 and at 01:30 UTC. A fixed hour takes the
    // first only, so after 00:30 the next is 01:30 UTC on the 26th; a wildcard hour takes both. In
    // Kolkata, 19:00 UTC on Sunday is already 00:30 on Monday.
    std::int64_t after;
    const char* want;  // UTC
  } cases[] = {
      {"Europe/Berlin", "a skipped 02:30 goes to the next day", "30 2 * * *", utc(2026, 3, 28, 23, 0),
       "2026-03-30 00:30"},
      {"Europe/Berlin", "every minute runs on over the gap", "* * * * *", utc(2026, 3, 29, 0, 59),
       "2026-03-29 01:00"},
      {"Europe/Berlin", "09:00 after the change is 07:00 UTC", "0 9 * * *", utc(2026, 3, 28, 9, 0),
       "2026-03-29 07:00"},
      {"Europe/Berlin", "a repeated 02:30 fires once: the first", "30 2 * * *", utc(2026, 10, 24, 23, 0),
       "2026-10-25 00:30"},
      {"Europe/Berlin", "and not again in the repeat", "30 2 * * *", utc(2026, 10, 25, 0, 30),
       "2026-10-26 01:30"},
      {"Europe/Berlin", "hourly runs in both occurrences", "30 * * * *", utc(2026, 10, 25, 0, 30),
       "2026-10-25 01:30"},
      {"Europe/Berlin", "midnight after the change", "0 0 * * *", utc(2026, 10, 25, 12, 0), "2026-10-25 23:00"},
      {"Asia/Kolkata", "09:00 is 03:30 UTC", "0 9 * * *", utc(2026, 3, 2, 0, 0), "2026-03-02 03:30"},
      {"Asia/Kolkata", "hourly on the local hour", "0 * * * *", utc(2026, 3, 2, 0, 0), "2026-03-02 00:30"},
      {"Asia/Kolkata", "the local day decides the weekday", "0 1 * * 1", utc(2026, 3, 1, 19, 0),
       "2026-03-01 19:30"},
  };
  for (const auto& c : cases) {
    // Built anew for each row and undone at the end of the iteration, so no zone leaks into the
    // next row.
    ZoneScope zone(c.zone);
    EXPECT_EQ(utc_text(expr::next_fire_time(*expr::parse(c.cron), c.after)), c.want) << c.zone << ": " << c.label;
  }
}

TEST(CronExpr, DescriptionsOfTheCommonShapes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"*/5 * * * *", "Every 5 minutes"},   {"*/1 * * * *", "Every minute"},
      {"0 * * * *", "Every hour"},          {"7 * * * *", "Every hour at :07"},
      {"30 */2 * * *", "Every 2 hours at :30"}, {"0 */1 * * *", "Every hour"},
      {"0 9 * * *", "Every day at 9:00 AM"}, {"30 14 * * 5", "Every Friday at 2:30 PM"},
      {"0 9 * * 0", "Every Sunday at 9:00 AM"}, {"0 9 * * 7", "Every Sunday at 9:00 AM"},
      {"0 9 * * 1-5", "Weekdays at 9:00 AM"}, {"5 0 * * *", "Every day at 12:05 AM"},
      {"0 12 * * *", "Every day at 12:00 PM"}, {"* * * * *", "* * * * *"},
      {"30 14 28 2 *", "30 14 28 2 *"},      {"0 9 * * 1,3", "0 9 * * 1,3"},
      {"not  an expression", "not  an expression"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr::describe(c.text), c.want) << c.text;
}

TEST(CronExpr, IdFractionReadsTheFirstEightHexDigits) {
  // 0x80000000 / 2^32 is exactly 0.5; dividing by a power of two loses nothing here, so exact
  // comparison works.
  EXPECT_EQ(expr::id_jitter_fraction("80000000"), 0.5);
  EXPECT_EQ(expr::id_jitter_fraction("00000000"), 0.0);
  // A short id is not padded to eight digits: "abc" counts as 2748, which gives a fraction close
  // to zero.
  EXPECT_EQ(expr::id_jitter_fraction("abc"), 0xabc / 4294967296.0);
  EXPECT_EQ(expr::id_jitter_fraction("80000000ffff"), 0.5);
  // Ids that are not plain hex give 0, including one with a sign, which the strtoul family would
  // accept.
  for (const char* bad : {"", "zzzzzzzz", "-1234567"}) EXPECT_EQ(expr::id_jitter_fraction(bad), 0.0) << bad;
}

}  // namespace
}  // namespace tavik::cron
