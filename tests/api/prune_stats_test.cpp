/*
 * Pins down the exact text of two formatters: the one-line rendering of a `PruneStats` value and
 * the short lines made from a list of plan entries. Whole strings are compared, so a changed
 * label, separator, order or status word fails here.
 */
#include "api/prune_stats.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
using tavik::protocol::PlanEntry;
using tavik::protocol::PlanEntryStatus;

PlanEntry entry(std::string text, PlanEntryStatus status = PlanEntryStatus::Pending) {
  PlanEntry e;
  e.content = std::move(text);
  e.status = status;
  return e;
}

TEST(PruneStats, OneLine) {
  EXPECT_EQ(api::to_string(api::PruneStats{}),
            "Requests: 0 | Tool results cleared: 0 | Duplicates removed: 0 | Error inputs purged: 0 | "
            "Thinking cleared: 0 | Messages truncated: 0");
  EXPECT_EQ(api::to_string(api::PruneStats{1, 2, 3, 4, 5, 4294967295u}),
            "Requests: 1 | Tool results cleared: 2 | Duplicates removed: 3 | Error inputs purged: 4 | "
            "Thinking cleared: 5 | Messages truncated: 4294967295");
}

TEST(PlanLines, FirstFiveEntriesBlankOnesCountButGiveNoLine) {
  // The limit of five counts entries before blank ones are dropped. The third entry is only white
  // space, U+3000 included, so it uses up a slot: four lines come out and "six" does not move up.
  std::vector<PlanEntry> plan = {entry("one"),         entry("two", PlanEntryStatus::InProgress),
                                 entry(" \t\n\u3000"), entry("four", PlanEntryStatus::Completed),
                                 entry("five"),        entry("six"),
                                 entry("seven")};
  EXPECT_EQ(api::agent_view_summary::plan_lines(plan),
            (std::vector<std::string>{"pending: one", "running: two", "completed: four", "pending: five"}));
  EXPECT_TRUE(api::agent_view_summary::plan_lines({}).empty());
}

TEST(PlanLines, TextIsCollapsedAndCutByCharacters) {
  std::vector<PlanEntry> plan = {entry("  run\n   the\u00A0tests  ", PlanEntryStatus::InProgress)};
  EXPECT_EQ(api::agent_view_summary::plan_lines(plan), (std::vector<std::string>{"running: run the tests"}));

  std::string exact;
  for (int i = 0; i < 240; ++i) exact += "\xC3\xA9";  // two bytes, one character
  // The limit is 240 characters, not bytes. `exact` takes 480 bytes and passes whole; with one
  // more character the text is cut back to 240 and "..." is added on top.
  plan = {entry(exact), entry(exact + "x")};
  auto lines = api::agent_view_summary::plan_lines(plan);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pending: " + exact);
  EXPECT_EQ(lines[1], "pending: " + exact + "...");
}

}  // namespace
