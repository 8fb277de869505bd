#pragma once
// The Background tasks list: the session's task rows ordered and split into sections, one per
// kind of work, with the agent team (its lead and the in-process teammates) first, then shells,
// MCP monitors, remote agents, local agents, workflows and memory consolidation. Within a
// section running rows come first, then the newest. The dialog's selection moves through the
// flat list of all sections in that order.
//
//   auto rows = build_task_list_rows(collect_task_rows(snapshots, std::nullopt), false);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "tui/agent_view/task_rows.hpp"

namespace tavik::tui::agent_view {

// The row that stands for the main agent: "@<lead>" above the teammates, "Main agent" when the
// session's main agent is one of the tasks.
inline constexpr std::string_view kLeaderRowId = "__leader__";

struct TaskListSections {
  std::vector<TaskRow> team;  // the lead row and the teammates, or nothing without teammates
  std::vector<TaskRow> shells;
  std::vector<TaskRow> monitors;
  std::vector<TaskRow> remote_agents;
  std::vector<TaskRow> local_agents;  // without the main agent's own task
  std::vector<TaskRow> workflows;
  std::vector<TaskRow> memory_consolidation;
  std::vector<TaskRow> all;  // every section above, in this order
};

TaskListSections build_task_list(const TaskRowSet& set, std::string_view lead_name);

// The dialog's rows: the sections with the lead "main", preceded by a "Main agent" row when
// `with_main_session` is set.
std::vector<TaskRow> build_task_list_rows(const TaskRowSet& set, bool with_main_session);

// "2 agents · 1 active shell" from the running teammates, shells and other agents; empty when
// all three are 0.
std::string active_counts_label(std::uint64_t teammates, std::uint64_t shells, std::uint64_t agents);

// The running tasks counted as the label above counts them: teammates; shells and MCP monitors;
// local agents, remote agents and workflows (memory consolidation is not counted).
std::string running_tasks_label(const std::vector<coordinator::TaskSnapshot>& tasks);

}  // namespace tavik::tui::agent_view
