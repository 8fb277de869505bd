#pragma once
// The Agent View's rows of the agents that run inside this process: the session's sub-agents,
// teammates and workflows, taken from the task registry's snapshots. A teammate waiting for its
// plan to be approved needs input; one that is idle between turns is idle; the others go by
// their status. Shell tasks, remote agents, monitors and memory runs are not listed.

#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// "@bob: Greet the lead." for a teammate (its prompt when the description begins with "@"),
// "survey (done, unread)" for a sub-agent, "build (2 agents)" for a workflow; at most 40
// characters of text.
std::string task_row_label(const coordinator::TaskSnapshot& task);

// None for a kind the view does not list.
std::optional<AgentRow> build_task_row(const coordinator::TaskSnapshot& task);

}  // namespace tavik::tui::agent_view
