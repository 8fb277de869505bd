#pragma once
// The rows of the session's background tasks as every list of the interface shows them: the
// one-line label of a task, its run time, and the rows of the Background tasks dialog. Beside
// them, the Agent View's rows of the agents that run inside this process (sub-agents, teammates
// and workflows): a teammate waiting for its plan to be approved needs input; one that is idle
// between turns is idle; the others go by their status. Shell tasks, remote agents, monitors and
// memory runs are not listed in the Agent View.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// "@bob: Greet the lead." for a teammate (its prompt when the description begins with "@"),
// "survey (done, unread)" for a sub-agent, "build (2 agents)" for a workflow, "make test
// (stopped)" for a shell; at most 40 characters of text.
std::string task_row_label(const coordinator::TaskSnapshot& task);

// "--:--" for 0; "mm:ss" below an hour; "h:mm:ss" from an hour on (hours neither padded nor
// wrapped at a day).
std::string format_elapsed(std::uint64_t ms);

// The section of the Background tasks list a row belongs to. The main agent's rows are added by
// the list builder; no task maps to it.
enum class TaskGroup : std::uint8_t {
  Shells,
  RemoteAgents,
  LocalAgents,
  Workflows,
  McpMonitors,
  MemoryConsolidation,
  Teammates,
  MainAgent
};

TaskGroup task_group(coordinator::TaskKind kind);

struct TaskRow {
  std::string id;
  std::string label;
  std::uint64_t started_at_ms = 0;
  coordinator::TaskStatus status = coordinator::TaskStatus::Pending;
  TaskGroup group = TaskGroup::Shells;
  // Already moved to the background: nothing waits for it any more, so the dialog's x stops it.
  bool background = false;

  friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

struct TaskRowSet {
  std::vector<TaskRow> rows;  // in the order of the snapshots
  std::optional<std::string> main_task_id;
};

TaskRowSet collect_task_rows(const std::vector<coordinator::TaskSnapshot>& tasks,
                             std::optional<std::string> main_task_id);

// None for a kind the view does not list.
std::optional<AgentRow> build_task_row(const coordinator::TaskSnapshot& task);

}  // namespace tavik::tui::agent_view
