/*
 * Checks the system rows that the push functions append to a TranscriptState. Each push takes its
 * time from the clock passed in and uses it for both the timestamp and the id, which reads s, then
 * a label, then the milliseconds since the epoch. Rows that would share an id get a counter at the
 * end, so no line replaces another. The level is stored separately and only for labels that name
 * one.
 */
#include "tui/screen/system_lines.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::screen {
namespace {

namespace icc = inline_commit_cursor;
using namespace std::chrono;

// Returns the same instant on each call, which makes ids and timestamps predictable and lets
// several pushes collide on one millisecond.
Clock fixed(std::int64_t ms) {
  return [ms] { return system_clock::time_point(milliseconds(ms)); };
}

// at() throws for a row that was never pushed. The reference points into st.entries, so the tests
// fetch it again after a push and don't hold on to it.
const protocol::SystemMessage& system_row(const TranscriptState& st, std::size_t i) {
  const auto* row = st.entries.at(i).get_if<protocol::SystemMessage>();
  EXPECT_NE(row, nullptr);
  return *row;
}

TEST(SystemLines, RowsAreKeyedByLevelAndMillisecond) {
  TranscriptState st;
  icc::push_system_message(st, "info", "Resumed 3 messages.", fixed(1700000000123));
  const auto& row = system_row(st, 0);
  // The id holds the raw milliseconds and the timestamp is the same instant in UTC, its last three
  // digits kept as .123.
  EXPECT_EQ(row.uuid, "s-info-1700000000123");
  EXPECT_EQ(row.timestamp, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(row.subtype, "local_command");
  EXPECT_EQ(row.content, "Resumed 3 messages.");
  EXPECT_EQ(row.level, protocol::SystemMessageLevel::Info);
  EXPECT_EQ(row.is_meta, false);

  // Same level, same millisecond: both lines stay, the second under a counted id.
  icc::push_system_message(st, "info", "Resumed 4 messages.", fixed(1700000000123));
  icc::push_system_message(st, "info", "Resumed 5 messages.", fixed(1700000000123));
  ASSERT_EQ(st.entries.size(), 3u);
  EXPECT_EQ(system_row(st, 0).content, "Resumed 3 messages.");
  EXPECT_EQ(system_row(st, 1).uuid, "s-info-1700000000123-2");
  EXPECT_EQ(system_row(st, 1).content, "Resumed 4 messages.");
  EXPECT_EQ(system_row(st, 2).uuid, "s-info-1700000000123-3");

  // A notice carries its kind in its id, and no level.
  icc::push_notice(st, "fast", "Fast mode on", fixed(1700000000123));
  EXPECT_EQ(system_row(st, 3).uuid, "s-fast-1700000000123");
  EXPECT_FALSE(system_row(st, 3).level) << "notices carry the local_command level, which the row stores in its id";

  // An empty label and an empty text still make a row; the id then has two hyphens in a row.
  icc::push_system_message(st, "", "", fixed(5));
  EXPECT_EQ(system_row(st, 4).uuid, "s--5");
  EXPECT_EQ(system_row(st, 4).content, "");

  // A time before the epoch counts as 0 in the id, so no minus sign gets into it.
  icc::push_system_message(st, "error", "before the epoch", fixed(-10));
  EXPECT_EQ(system_row(st, 5).uuid, "s-error-0");
  EXPECT_EQ(system_row(st, 5).level, protocol::SystemMessageLevel::Error);

  // A label that names a failure is drawn as an error; other labels keep no level.
  icc::push_system_message(st, "logout-error", "Failed to log out: denied", fixed(7));
  EXPECT_EQ(system_row(st, 6).uuid, "s-logout-error-7");
  EXPECT_EQ(system_row(st, 6).level, protocol::SystemMessageLevel::Error);
  // The millisecond is the same as for the row before, but the label differs, so no counter is
  // added.
  icc::push_system_message(st, "logout", "Logged out from the current OAuth session.", fixed(7));
  EXPECT_EQ(system_row(st, 7).uuid, "s-logout-7");
  EXPECT_FALSE(system_row(st, 7).level);
}

// A command's reply row named after the command: its own tag in the id, its level kept apart.
TEST(SystemLines, ATaggedRowCarriesItsTagInTheIdAndItsLevel) {
  TranscriptState st;
  icc::push_tagged_message(st, "provider", "error", "No custom provider named x.", fixed(1700000000123));
  // Both rows have the same tag and millisecond. The level isn't part of the id, so they collide
  // although one is an error and the other is not, and the second gets -2.
  icc::push_tagged_message(st, "provider", "local_command", "Custom providers:", fixed(1700000000123));
  ASSERT_EQ(st.entries.size(), 2u);
  EXPECT_EQ(system_row(st, 0).uuid, "s-provider-1700000000123");
  EXPECT_EQ(system_row(st, 0).timestamp, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(system_row(st, 0).level, protocol::SystemMessageLevel::Error);
  EXPECT_EQ(system_row(st, 1).uuid, "s-provider-1700000000123-2");
  EXPECT_FALSE(system_row(st, 1).level) << "a local_command row stores no level";
  EXPECT_EQ(system_row(st, 1).subtype, "local_command");
}

TEST(SystemLines, GoalNoticeHasTwoLines) {
  TranscriptState st;
  // The detail follows the headline on a new line behind the ⎿ mark. A line feed inside the detail
  // is kept as it is, without a second mark or an indent.
  icc::push_goal_notice(st, "Goal set.", "ship it\nnow", fixed(42));
  EXPECT_EQ(system_row(st, 0).uuid, "s-goal-42");
  EXPECT_EQ(system_row(st, 0).content, "Goal set.\n⎿ ship it\nnow");
}

}  // namespace
}  // namespace tavik::tui::screen
