#pragma once
// Keeps the task panel's rows fresh without touching the disk on the interface's thread: a
// thread of its own reads the session's task list (or TodoWrite's list while the task tools are
// off) four times a second, and clears a finished list when the panel asks. The frame takes the
// latest rows as they are.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tui/render/task_panel.hpp"

namespace tavik::tui::runner {

// What the panel shows: the durable list of the current session (internal tasks left out) when the
// task tools are on, else the to-do items as "todo-<i>" rows. An unreadable list gives no rows.
std::vector<render::TaskPanelRow> collect_task_rows();

class TaskPanelFeed {
 public:
  TaskPanelFeed();
  ~TaskPanelFeed();
  TaskPanelFeed(const TaskPanelFeed&) = delete;
  TaskPanelFeed& operator=(const TaskPanelFeed&) = delete;

  std::vector<render::TaskPanelRow> rows() const;
  // Every task stayed completed: clear the durable list (never on the caller's thread).
  void request_reset();

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<render::TaskPanelRow> rows_;
  bool reset_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tavik::tui::runner
