/*
 * Checks how a list of task snapshots becomes a start time to count from, and whether that work
 * keeps the session active. Each table row goes through task_activity, and its result is passed on
 * to work_keeps_session_active, so one row pins both answers. The second test varies what the
 * table holds fixed: the shown agent and the last two flags.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "tui/runner/task_activity.hpp"

namespace tavik::tui::runner {
namespace {

using coordinator::TaskKind;
using coordinator::TaskSnapshot;
using coordinator::TaskStatus;

TaskSnapshot task(std::string id, TaskKind kind, TaskStatus status, bool background, std::uint64_t started) {
  TaskSnapshot t;
  t.id = std::move(id);
  t.kind = kind;
  t.status = status;
  t.background = background;
  t.started_at_ms = started;
  return t;
}

// Which tasks the footer times, and which keep the session from counting as idle: a shell the
// conversation waits on is not timed, yet the user is not away from a session that runs one.
TEST(TaskActivity, TimedWorkAndWorkThatKeepsTheSessionActive) {
  struct Row {
    const char* what;
    std::vector<TaskSnapshot> tasks;
    bool coordinator_mode;
    // Empty when nothing is timed; this is independent of `active`, as the foreground shell row
    // has no time yet is active.
    std::optional<std::uint64_t> timed_since;
    bool active;
  };
  // Pairs of rows differ in one input: the same background agent turns active once
  // coordinator_mode is true, while a background shell stays inactive. In the last row the starts
  // are 50 and 30, and the smaller, 30, is expected although it is listed second.
  const Row rows[] = {
      {"nothing", {}, false, std::nullopt, false},
      {"a shell in the foreground", {task("b1", TaskKind::LocalBash, TaskStatus::Running, false, 10)}, false,
       std::nullopt, true},
      {"a shell in the background", {task("b1", TaskKind::LocalBash, TaskStatus::Running, true, 10)}, false,
       std::nullopt, false},
      {"a finished foreground shell", {task("b1", TaskKind::LocalBash, TaskStatus::Completed, false, 10)}, false,
       std::nullopt, false},
      {"a foreground agent", {task("a1", TaskKind::LocalAgent, TaskStatus::Pending, false, 20)}, false, 20, true},
      {"a background agent", {task("a1", TaskKind::LocalAgent, TaskStatus::Running, true, 20)}, false, std::nullopt,
       false},
      {"a coordinator's background agent", {task("a1", TaskKind::LocalAgent, TaskStatus::Running, true, 20)}, true,
       std::nullopt, true},
      {"a coordinator's background shell", {task("b1", TaskKind::LocalBash, TaskStatus::Running, true, 20)}, true,
       std::nullopt, false},
      {"a workflow and a teammate, the earlier start",
       {task("w1", TaskKind::LocalWorkflow, TaskStatus::Running, true, 50),
        task("t1", TaskKind::InProcessTeammate, TaskStatus::Running, true, 30)},
       false, 30, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TaskActivity activity = task_activity(row.tasks, std::nullopt);
    EXPECT_EQ(activity.timed_since_ms, row.timed_since);
    // Both trailing flags stay false so that only the tasks and the coordinator mode can decide
    // the answer.
    EXPECT_EQ(work_keeps_session_active(activity, row.coordinator_mode, false, false), row.active);
  }
}

TEST(TaskActivity, TheShownAgentIsTimedAndATurnOrAListedTaskKeepsTheSessionActive) {
  const std::vector<TaskSnapshot> tasks = {task("a1", TaskKind::LocalAgent, TaskStatus::Running, true, 40)};
  // A background agent is untimed in the table above; being the shown one gives it its start, 40.
  // An id that matches no task, "a2", yields no time.
  EXPECT_EQ(task_activity(tasks, std::string("a1")).timed_since_ms, 40u);
  EXPECT_EQ(task_activity(tasks, std::string("a2")).timed_since_ms, std::nullopt);
  const TaskActivity none;
  EXPECT_FALSE(work_keeps_session_active(none, false, false, false));
  EXPECT_TRUE(work_keeps_session_active(none, false, true, false)) << "a turn runs";
  EXPECT_TRUE(work_keeps_session_active(none, false, false, true)) << "a task of the task list is in progress";
}

}  // namespace
}  // namespace tavik::tui::runner
