/*
 * Sorts the task rows once, deals them into one list per kind of work and then joins those lists
 * in display order, so the flat list and the sections agree row for row. The rows that stand for
 * the lead are not tasks: they are made here and put in after the sort. The two label functions
 * work apart from the rows: one tallies running snapshots by kind and hands the three totals to
 * the other, which does the wording.
 */
#include "tui/agent_view/task_list.hpp"

#include <algorithm>
#include <unordered_map>

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;

// Running status and start time 0 are fixed values, and they have no say in the order because
// these rows are added after the sort.
TaskRow leader_row(std::string label) {
  return TaskRow{std::string(kLeaderRowId), std::move(label), 0, co::TaskStatus::Running, TaskGroup::MainAgent};
}

void append(std::vector<TaskRow>& to, const std::vector<TaskRow>& from) { to.insert(to.end(), from.begin(), from.end()); }

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

TaskListSections build_task_list(const TaskRowSet& set, std::string_view lead_name) {
  // Two rows under one id sort by the later one's start time.
  std::unordered_map<std::string, std::uint64_t> started;
  for (const auto& row : set.rows) started[row.id] = row.started_at_ms;
  // Reads the shared time instead of the row's own: if id "a" comes at 100 and again at 900, both
  // rows compare as 900.
  auto start_of = [&](const TaskRow& row) {
    auto it = started.find(row.id);
    return it == started.end() ? std::uint64_t{0} : it->second;
  };
  std::vector<TaskRow> sorted = set.rows;
  // Sorting before the split puts every section in order at once. Running rows started at 100 and
  // 500 and a completed one at 900 come out as 500, 100, 900. The stable sort keeps snapshot order
  // for equal times.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const TaskRow& a, const TaskRow& b) {
    const bool a_running = a.status == co::TaskStatus::Running;
    const bool b_running = b.status == co::TaskStatus::Running;
    if (a_running != b_running) return a_running;
    return start_of(a) > start_of(b);
  });
  TaskListSections out;
  std::vector<TaskRow> teammates;
  for (auto& row : sorted) {
    switch (row.group) {
      case TaskGroup::Shells: out.shells.push_back(row); break;
      case TaskGroup::RemoteAgents: out.remote_agents.push_back(row); break;
      case TaskGroup::LocalAgents:
        // Without a main task id this comparison is true for any row, so no local agent is left
        // out.
        if (row.id != set.main_task_id) out.local_agents.push_back(row);
        break;
      case TaskGroup::Workflows: out.workflows.push_back(row); break;
      case TaskGroup::McpMonitors: out.monitors.push_back(row); break;
      case TaskGroup::MemoryConsolidation: out.memory_consolidation.push_back(row); break;
      case TaskGroup::Teammates: teammates.push_back(row); break;
      case TaskGroup::MainAgent: break;
    }
  }
  // Teammates were gathered aside so that the lead row can go first, and is left out when it would
  // stand alone.
  if (!teammates.empty()) {
    out.team.push_back(leader_row("@" + std::string(lead_name)));
    append(out.team, teammates);
  }
  // The order of this list is the order in which the selection walks the rows.
  for (const auto* section : {&out.team, &out.shells, &out.monitors, &out.remote_agents, &out.local_agents,
                              &out.workflows, &out.memory_consolidation})
    append(out.all, *section);
  return out;
}

std::vector<TaskRow> build_task_list_rows(const TaskRowSet& set, bool with_main_session) {
  std::vector<TaskRow> rows = build_task_list(set, "main").all;
  if (with_main_session) rows.insert(rows.begin(), leader_row("Main agent"));
  return rows;
}

std::string active_counts_label(std::uint64_t teammates, std::uint64_t shells, std::uint64_t agents) {
  std::string out;
  // The separator goes in front of a part when something precedes it, so a zero count leaves no
  // stray dot: 0, 1, 2 gives "1 active shell · 2 active agents".
  auto part = [&out](std::string text) {
    if (!out.empty()) out += " \u00b7 ";
    out += text;
  };
  if (teammates != 0) part(counted(teammates, "agent", "agents"));
  if (shells != 0) part(counted(shells, "active shell", "active shells"));
  if (agents != 0) part(counted(agents, "active agent", "active agents"));
  return out;
}

std::string running_tasks_label(const std::vector<co::TaskSnapshot>& tasks) {
  std::uint64_t teammates = 0, shells = 0, agents = 0;
  for (const auto& task : tasks) {
    // A pending task does not count as active.
    if (task.status != co::TaskStatus::Running) continue;
    switch (task.kind) {
      case co::TaskKind::InProcessTeammate: ++teammates; break;
      case co::TaskKind::LocalBash:
      case co::TaskKind::MonitorMcp: ++shells; break;
      case co::TaskKind::LocalAgent:
      case co::TaskKind::RemoteAgent:
      case co::TaskKind::LocalWorkflow: ++agents; break;
      case co::TaskKind::Dream: break;
    }
  }
  return active_counts_label(teammates, shells, agents);
}

}  // namespace tavik::tui::agent_view
