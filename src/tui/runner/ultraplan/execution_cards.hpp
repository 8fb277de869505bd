#pragma once
// Execution Cards: the "### Step N [COVERS:ID]" steps of an approved plan with their files,
// change and verify lines, read back into records; the digests of the files they name, taken when
// the plan review is answered; and the check at execution start that reports every such file that
// changed or vanished since then as a DEVIATION.

#include <string>
#include <string_view>
#include <vector>

#include "types/ultraplan/policy.hpp"
#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

std::vector<ultraplan::ExecutionCard> parse_execution_cards(std::string_view plan);

// Replaces the state's cards with the plan's and its file digests with those of the files the
// cards name as they are now (relative paths taken from `cwd`; unreadable files left out).
void refresh_execution_cards(const std::string& cwd, std::string_view plan, ultraplan::RunState& state);

// Compares the stored digests with the files, then refreshes cards and digests; the policy gets
// the fresh cards and the drift found.
void check_hash_drift(const std::string& cwd, std::string_view plan, ultraplan::RunState& state,
                      ultraplan::RuntimePolicy& policy);

// Appends the "## Execution Cards" section (or the no-cards instruction).
void append_execution_cards(std::string& text, const std::vector<ultraplan::ExecutionCard>& cards);

// Appends the "## Hash Drift Guard" section.
void append_hash_drift_guard(std::string& text, const std::vector<ultraplan::HashDriftEntry>& drift);

}  // namespace tavik::tui::runner::ultraplan_cmd
