// The task list panel's choice of rows: the budget, the order of groups and the overflow line.
#include "promptinput/task_list_view.hpp"

#include <gtest/gtest.h>

namespace tavik::promptinput {
namespace {

std::vector<std::string> labels(const TaskListView& view) {
  std::vector<std::string> out;
  for (const auto& row : view.rows) out.push_back(row.label);
  return out;
}

TaskListEntry entry(std::string label, std::uint8_t status, std::vector<std::string> blocked_by = {}) {
  return {std::move(label), std::move(blocked_by), status};
}

TEST(TaskListView, TheRowBudgetFollowsTheHeight) {
  const struct {
    std::uint16_t height;
    std::size_t rows;
  } cases[] = {{0, 0}, {10, 0}, {11, 3}, {17, 3}, {18, 4}, {24, 10}, {200, 10}};
  for (const auto& c : cases) EXPECT_EQ(task_list_view({{}, {}, 0, c.height, 80}).max_rows, c.rows) << c.height;
}

TEST(TaskListView, FewEntriesShowInIdOrderAndManyInGroups) {
  auto few = task_list_view({{entry("10", 2), entry("2", 0), entry("1", 1)}, {}, 0, 40, 80});
  EXPECT_EQ(labels(few), (std::vector<std::string>{"1", "2", "10"}));
  EXPECT_FALSE(few.overflowed);
  EXPECT_EQ(task_list_view({{entry("b", 0), entry("a10", 0), entry("a9", 0)}, {}, 0, 40, 80}).rows[0].label, "a10");
  // A single entry shows even with no room.
  EXPECT_EQ(task_list_view({{entry("1", 0)}, {}, 0, 5, 80}).rows.size(), 1u);

  // Height 17: three rows. 1 was completed 29 999 ms ago, 2 exactly 30 000 ms ago.
  TaskListInput many{
      {entry("1", 2), entry("2", 2), entry("3", 1), entry("4", 0, {"3"}), entry("5", 0, {"2", "99"}), entry("6", 1)},
      {{"1", 70001}, {"2", 1}, {"2", 70000}},
      100000,
      17,
      40};
  auto view = task_list_view(many);
  EXPECT_TRUE(view.overflowed);
  EXPECT_EQ(labels(view), (std::vector<std::string>{"1", "3", "6"}));
  EXPECT_EQ(view.overflow_line, " \xE2\x80\xA6 +2 pending, 1 completed");
  EXPECT_EQ(view.completed, 2u);
  EXPECT_EQ(view.in_progress, 2u);
  EXPECT_EQ(view.pending, 2u);
  many.height = 30;
  view = task_list_view(many);
  // Everything fits: id order whatever the status.
  EXPECT_EQ(labels(view), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(view.rows[3].active_blockers, std::vector<std::string>{"3"});
  EXPECT_TRUE(view.rows[3].blocked);
  EXPECT_TRUE(view.rows[4].active_blockers.empty()) << "a completed or unknown blocker is not open";
  EXPECT_EQ(view.rows[0].glyph, "\xE2\x9C\x94");
  EXPECT_EQ(view.rows[2].colour_key, "verado");
  EXPECT_EQ(view.rows[3].glyph, "\xE2\x96\xA1");
  EXPECT_EQ(view.rows[0].text_width, 25);
  // Pending entries without open blockers go before blocked ones when rows run short.
  auto pending = task_list_view({{entry("1", 0, {"2"}), entry("2", 0), entry("3", 0), entry("4", 0)}, {}, 0, 11, 10});
  EXPECT_EQ(labels(pending), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(pending.overflow_line, " \xE2\x80\xA6 +1 pending");
  EXPECT_EQ(pending.rows[0].text_width, 15);
  auto none = task_list_view({{entry("1", 0), entry("2", 1), entry("3", 2)}, {}, 0, 10, 80});
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.overflow_line, " \xE2\x80\xA6 +1 in progress, 1 pending, 1 completed");
}

}  // namespace
}  // namespace tavik::promptinput
