#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::tui::runner {

// What the session's pending and running tasks say about work going on beside the prompt.
struct TaskActivity {
  // When the earliest task the footer times started (agents and workflows working beside the
  // conversation; a local agent only while it is not sent to the background, unless it is the
  // one shown); none while nothing of the kind runs.
  std::optional<std::uint64_t> timed_since_ms;
  // A task the conversation waits on, of any kind (a shell run in the foreground included).
  bool foreground_task = false;
  // A task sent to the background of one of the kinds the footer times; a coordinator's workers
  // are of them.
  bool background_worker = false;
};

TaskActivity task_activity(const std::vector<coordinator::TaskSnapshot>& tasks,
                           const std::optional<std::string>& shown_agent_id);

// Whether the session is not idle, whatever the keys say: work the user waits on keeps the
// long-idle "/new" suggestion away and the last-activity time current.
bool work_keeps_session_active(const TaskActivity& tasks, bool coordinator_mode, bool turn_running,
                               bool task_list_in_progress);

}  // namespace tavik::tui::runner
