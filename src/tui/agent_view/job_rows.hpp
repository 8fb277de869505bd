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
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// Never fails: a file that cannot be read only leaves its peek lines out. Every text read from
// the job's files is made one line here; the cells' sanitizer removes control sequences on the
// way to the screen.
AgentRow build_job_row(const std::filesystem::path& config_dir, const background::JobState& job);

// The rows of the jobs that pass the filter, ordered for state grouping.
std::vector<AgentRow> collect_rows(const std::filesystem::path& config_dir,
                                   const std::vector<background::JobState>& jobs, std::string_view filter);

// A new view over the listed jobs (those of `directory_filter` only, when given), the cursor on
// the first row.
AgentView open_view(const std::filesystem::path& config_dir, std::vector<background::JobState> jobs,
                    std::optional<std::string> directory_filter, bool group_by_directory);

// Replaces the rows with those of `jobs` under the view's filters and ordering, keeping the
// cursor on the same job (or group header) where it still exists.
void reload_rows(AgentView& view, const std::filesystem::path& config_dir, std::vector<background::JobState> jobs);

}  // namespace tavik::tui::agent_view
