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

}  // namespace
}  // namespace tavik::tui::runner
