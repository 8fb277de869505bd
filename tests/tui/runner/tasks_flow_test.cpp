#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "local-session/local_session.hpp"
#include "platform/base/environment.hpp"
#include "tui/runner/tasks_flow.hpp"

namespace tavik::tui::runner {
namespace {

// Ctrl+B moves the running tasks to the background unless TAVIK_DISABLE_BACKGROUND_TASKS is
// exactly "1" or "true" (any letter case); blanks around the word make it another value.
TEST(BackgroundKey, TheSwitchThatKeepsTasksInTheForegroundTakesOnlyItsTwoWords) {
  struct Row {
    std::optional<std::string> value;
    bool moved;
  };
  const Row rows[] = {{std::nullopt, true}, {"1", false},  {"TRUE", false}, {"true", false},
                      {" 1 ", true},        {"yes", true}, {"0", true},     {"\xff", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    env::set_override("TAVIK_DISABLE_BACKGROUND_TASKS", row.value);
    local_session::LocalEngineSession session;
    session.task_registry = std::make_shared<coordinator::TaskRegistry>();
    coordinator::TaskSnapshot task;
    task.kind = coordinator::TaskKind::LocalAgent;
    task.status = coordinator::TaskStatus::Running;
    task.description = "count the lines";
    session.task_registry->register_task("t1", task, {});
    App app;
    EXPECT_EQ(send_tasks_to_background(app, &session), row.moved);
    EXPECT_EQ(session.task_registry->get_task_snapshot("t1")->background, row.moved);
    EXPECT_EQ(app.tasks_dialog.has_value(), row.moved);
  }
  env::set_override("TAVIK_DISABLE_BACKGROUND_TASKS", std::nullopt);
}

// Enter in a local agent's details closes the dialog; the agent's conversation comes to the front
// only where it can: the agent still runs and the session is not inline. Nothing is said of a
// dismissal, and an agent that cannot come forward leaves the main pane as it was.
TEST(TasksDialogEnter, ALocalAgentsDetailsCloseOnEnterAndShowTheAgentOnlyWhereItCan) {
  struct Row {
    const char* name;
    coordinator::TaskStatus status;
    bool inline_mode;
    bool shown;
  };
  const Row rows[] = {
      {"a finished agent", coordinator::TaskStatus::Completed, false, false},
      {"a finished agent, inline", coordinator::TaskStatus::Completed, true, false},
      {"a failed agent", coordinator::TaskStatus::Failed, false, false},
      {"a running agent", coordinator::TaskStatus::Running, false, true},
      {"a running agent, inline", coordinator::TaskStatus::Running, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    local_session::LocalEngineSession session;
    session.task_registry = std::make_shared<coordinator::TaskRegistry>();
    coordinator::TaskSnapshot task;
    task.kind = coordinator::TaskKind::LocalAgent;
    task.status = row.status;
    task.description = "count the lines";
    session.task_registry->register_task("t1", task, {});
    App app;
    app.inline_mode = row.inline_mode;
    open_tasks_dialog(app, &session, "/tasks t1");
    ASSERT_TRUE(app.tasks_dialog.has_value());
    ASSERT_EQ(app.tasks_dialog->detail_id, std::optional<std::string>("t1"));
    const std::size_t entries = app.transcript.entries.size();
    EXPECT_TRUE(tasks_dialog_key(app, &session, term::KeyEvent::key(term::KeyCode::Enter)));
    EXPECT_FALSE(app.tasks_dialog.has_value());
    EXPECT_EQ(app.attached_agent.has_value(), row.shown);
    EXPECT_EQ(app.transcript.entries.size(), entries);
  }
}

}  // namespace
}  // namespace tavik::tui::runner
