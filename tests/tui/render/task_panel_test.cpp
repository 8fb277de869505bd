// The task list panel: its memory between frames (recent completions, the clear of a finished
// list, the collapse), its height and its lines.
#include "tui/render/task_panel.hpp"

#include <gtest/gtest.h>

#include "support/term/line_text.hpp"

namespace tavik::tui::render {
namespace {

using testing::line_texts;

// Drives the task panel as a frame loop would: refresh_task_panel takes the current rows and a
// time in milliseconds, updates the state kept between frames, and returns the rows to draw.
// task_panel_height and task_panel_lines then work from those rows and the same state. Time is an
// argument, so each limit is tested at the exact millisecond. The tests on blockers and hidden
// characters skip the refresh and draw straight from a fresh state.
TaskPanelRow row(std::string id, std::string subject, std::uint8_t status, std::vector<std::string> blocked_by = {}) {
  return {std::move(id), std::move(subject), std::move(blocked_by), status};
}

TEST(TaskPanel, AFinishedListStaysFiveSecondsThenIsCleared) {
  TaskPanelState state;
  const auto palette = screen::Palette::for_theme(0);
  // Status 0 is an open task, 1 one in progress and 2 one that is done.
  std::vector<TaskPanelRow> rows{row("1", "Write", 0), row("2", "Test", 0), row("3", "Ship", 0)};
  auto frame = refresh_task_panel(state, rows, 1000);
  // A blank row, the summary and three tasks.
  EXPECT_EQ(task_panel_height(frame.rows, state, 40, 80, 1000), 5);
  EXPECT_EQ(line_texts(task_panel_lines(frame.rows, state, 40, 80, 1000, palette)),
            (std::vector<std::string>{"", "  3 tasks (0 done, 3 open)", "  \xE2\x96\xA1 Write", "  \xE2\x96\xA1 Test",
                                      "  \xE2\x96\xA1 Ship"}));

  for (auto& r : rows) r.status = 2;
  // This frame is the first to see every task done, so the five seconds run from 2000: 6999 is
  // still inside them and 7000 is the first moment the list is cleared.
  frame = refresh_task_panel(state, rows, 2000);
  EXPECT_FALSE(frame.reset_due);
  EXPECT_EQ(state.recent_completions.size(), 3u);
  EXPECT_EQ(line_texts(task_panel_lines(frame.rows, state, 40, 80, 2000, palette))[2], "  \xE2\x9C\x94  Write");
  frame = refresh_task_panel(state, rows, 6999);
  EXPECT_FALSE(frame.reset_due);
  EXPECT_EQ(frame.rows.size(), 3u);
  frame = refresh_task_panel(state, rows, 7000);
  EXPECT_TRUE(frame.reset_due);
  EXPECT_TRUE(frame.rows.empty());
  EXPECT_EQ(task_panel_height(frame.rows, state, 40, 80, 7000), 0);
  // A task reopened before the 5 s disarm the clear.
  TaskPanelState other;
  refresh_task_panel(other, {row("1", "a", 2)}, 0);
  refresh_task_panel(other, {row("1", "a", 1)}, 3000);
  // Six seconds after the first completion, but the reopening at 3000 dropped that start, so the
  // wait begins again here.
  EXPECT_FALSE(refresh_task_panel(other, {row("1", "a", 2)}, 6000).reset_due);
}

TEST(TaskPanel, RecentCompletionsAgeOutAndALongListCollapses) {
  TaskPanelState state;
  refresh_task_panel(state, {row("1", "a", 2)}, 0);
  ASSERT_EQ(state.recent_completions.size(), 1u);
  // The open second task keeps the list unfinished, so the five-second clear stays out of this
  // check. A completion seen at 0 is still recent at 59999 and gone at 60000.
  refresh_task_panel(state, {row("1", "a", 2), row("2", "b", 0)}, 59999);
  EXPECT_EQ(state.recent_completions.size(), 1u);
  refresh_task_panel(state, {row("1", "a", 2), row("2", "b", 0)}, 60000);
  EXPECT_TRUE(state.recent_completions.empty());

  std::vector<TaskPanelRow> six;
  for (int i = 1; i <= 6; ++i) six.push_back(row(std::to_string(i), "t" + std::to_string(i), i <= 2 ? 1 : 0));
  TaskPanelState collapsing;
  refresh_task_panel(collapsing, six, 0);
  EXPECT_FALSE(collapsing.tasks_compact);
  auto seven = six;
  seven.push_back(row("7", "t7", 0));
  // Six tasks leave the list open and the seventh collapses it.
  auto frame = refresh_task_panel(collapsing, seven, 1);
  EXPECT_TRUE(collapsing.tasks_compact);
  refresh_task_panel(collapsing, six, 2);
  EXPECT_TRUE(collapsing.tasks_compact) << "stays collapsed when the list shrinks";
  // A blank row, the summary and the two tasks in progress; the collapsed form leaves out the four
  // open ones.
  EXPECT_EQ(task_panel_height(six, collapsing, 40, 80, 2), 4);
  EXPECT_EQ(line_texts(task_panel_lines(six, collapsing, 40, 80, 2, screen::Palette::for_theme(0))),
            (std::vector<std::string>{"", "  6 tasks (0 done, 2 in progress, 4 open) [collapsed]", "  \xE2\x96\xA0 t1",
                                      "  \xE2\x96\xA0 t2"}));
}

TEST(TaskPanel, BlockersAreNamedInByteOrderAndLongSubjectsAreCut) {
  TaskPanelState state;
  std::vector<TaskPanelRow> rows{row("9", "nine", 0), row("10", "ten", 1),
                                 row("11", "a subject far too long for the narrow panel", 0, {"10", "9"})};
  auto lines = line_texts(task_panel_lines(rows, state, 40, 20, 0, screen::Palette::for_theme(0)));
  ASSERT_EQ(lines.size(), 5u);
  // In byte order 10 comes before 9, because the character 1 sorts before 9. The subject gives way
  // to the narrow width while the blockers are shown in full.
  EXPECT_EQ(lines[4], "  \xE2\x96\xA1 a subject far \xE2\x80\xA6 \xE2\x80\xBA blocked by #10, #9");

  // A blocker greys the subject and dims it; the subject keeps its own state's attributes.
  const auto palette = screen::Palette::for_theme(0);
  // Both blocked tasks wait on task 9, which is in the list and still open.
  std::vector<TaskPanelRow> blocked{row("1", "running", 1, {"9"}), row("2", "done", 2, {"9"}), row("9", "nine", 0)};
  auto styled = task_panel_lines(blocked, state, 40, 80, 0, palette);
  ASSERT_GE(styled.size(), 4u);
  const term::Style running = styled[2].spans.at(3).style;
  const term::Style done = styled[3].spans.at(3).style;
  EXPECT_EQ(running.fg, palette.style(screen::Role::Inactive).fg);
  EXPECT_TRUE(running.add & term::Modifier::Bold);
  EXPECT_TRUE(running.add & term::Modifier::Dim);
  EXPECT_TRUE(done.add & term::Modifier::CrossedOut);
}

// A subject is the model's text: what hides or reorders characters shows as an escape, in the
// list and in its collapsed form alike.
TEST(TaskPanel, HiddenCharactersInASubjectShowAsEscapes) {
  TaskPanelState state;
  const auto palette = screen::Palette::for_theme(0);
  // The task is in progress so that the collapsed form, which hides open tasks, still draws its
  // row.
  std::vector<TaskPanelRow> rows{row("1", "fix gnp\u202e.exe", 1)};
  EXPECT_EQ(line_texts(task_panel_lines(rows, state, 40, 80, 0, palette)).at(2), "  \xE2\x96\xA0 fix gnp\\u202e.exe");
  // Set by hand, because a single task would never collapse the list through a refresh.
  state.tasks_compact = true;
  EXPECT_EQ(line_texts(task_panel_lines(rows, state, 40, 80, 0, palette)).at(2), "  \xE2\x96\xA0 fix gnp\\u202e.exe");
}

}  // namespace
}  // namespace tavik::tui::render
