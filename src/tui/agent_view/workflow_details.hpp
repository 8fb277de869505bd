#pragma once
// What the Agent View's peek shows of a workflow run the session tracks: its name and run, its
// figures, summary, output and script, its log lines and the table of its phases with each
// agent's status and figures, folded afresh from the task's progress entries.

#include <optional>
#include <string>
#include <vector>

#include "coordinator/task_registry.hpp"

namespace tavik::tui::agent_view {

std::vector<std::string> workflow_details_lines(const coordinator::WorkflowTaskDetail& flow,
                                                const std::optional<std::string>& summary);

}  // namespace tavik::tui::agent_view
