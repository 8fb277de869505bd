#pragma once
// The Agent View's rows from the job files: one row per job (its group, activity mark,
// pull-request mark, status line and the peek lines read from its question, transcript, events
// and log), opening the view, and reloading it every pass while it is open with the selection
// kept by identity.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "coordinator/task_registry.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// Never fails: a file that cannot be read only leaves its peek lines out. Every text read from
// the job's files is made one line here; the cells' sanitizer removes control sequences on the
// way to the screen.
AgentRow build_job_row(const std::filesystem::path& config_dir, const background::JobState& job);

// The rows of the jobs, then of the session's in-process agents, that pass the filter, ordered for
// state grouping.
std::vector<AgentRow> collect_rows(const std::filesystem::path& config_dir,
                                   const std::vector<background::JobState>& jobs,
                                   const std::vector<coordinator::TaskSnapshot>& tasks, std::string_view filter);

// A new view over the listed jobs (those of `directory_filter` only, when given) and the session's
// in-process agents (whatever the directory filter), the cursor on the first row.
AgentView open_view(const std::filesystem::path& config_dir, std::vector<background::JobState> jobs,
                    const std::vector<coordinator::TaskSnapshot>& tasks, std::optional<std::string> directory_filter,
                    bool group_by_directory);

// Replaces the rows with those of `jobs` and `tasks` under the view's filters and ordering, keeping
// the cursor on the same row (or group header) where it still exists.
void reload_rows(AgentView& view, const std::filesystem::path& config_dir, std::vector<background::JobState> jobs,
                 const std::vector<coordinator::TaskSnapshot>& tasks);

}  // namespace tavik::tui::agent_view
