#include "tui/runner/task_panel_feed.hpp"

#include <chrono>

#include "tasks/task_list_ops.hpp"
#include "tools-shell/fallback_session_id.hpp"
#include "tools-tasks/session_todos.hpp"
#include "tools-tasks/task_tool_common.hpp"

namespace tavik::tui::runner {

namespace {

std::uint8_t todo_status(const std::string& status) {
  if (status == "completed") return 2;
  if (status == "in_progress") return 1;
  return 0;
}

}  // namespace

std::vector<render::TaskPanelRow> collect_task_rows() {
  std::vector<render::TaskPanelRow> rows;
  if (tools_tasks::task_tools_on()) {
    auto listed = tasks::list_tasks(tools_shell::task_list_id());
    if (!listed) return rows;
    for (const auto& task : *listed) {
      if (tasks::is_internal_task(task)) continue;
      rows.push_back({task.id, task.subject, task.blocked_by, static_cast<std::uint8_t>(task.status)});
    }
    return rows;
  }
  const auto todos = tools_tasks::session_todos(tools_tasks::kSessionTodosKey);
  for (std::size_t i = 0; i < todos.size(); ++i) {
    rows.push_back({"todo-" + std::to_string(i), todos[i].content, {}, todo_status(todos[i].status)});
  }
  return rows;
}

TaskPanelFeed::TaskPanelFeed() : thread_([this] { run(); }) {}

TaskPanelFeed::~TaskPanelFeed() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<render::TaskPanelRow> TaskPanelFeed::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

void TaskPanelFeed::request_reset() {
  {
    std::lock_guard lock(mutex_);
    reset_ = true;
  }
  wake_.notify_all();
}

void TaskPanelFeed::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool reset = std::exchange(reset_, false);
    lock.unlock();
    if (reset) (void)tasks::clear_task_list(tools_shell::task_list_id());
    auto fresh = collect_task_rows();
    lock.lock();
    rows_ = std::move(fresh);
    wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_ || reset_; });
  }
}

}  // namespace tavik::tui::runner
