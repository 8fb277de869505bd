#pragma once
// The prompt that takes a stored ultraplan run up again: where it stands (task, phase, round,
// manifest, ledger, latest draft, verdict and coverage), led by a RECONCILE FIRST instruction
// when the run's manifest file changed or cannot be read.

#include <optional>
#include <string>

#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

std::string compose_resume_prompt(const ultraplan::RunState& state, const std::optional<std::string>& reconcile_note);

// The note for a manifest file that changed or cannot be read since the run snapshotted it; none
// when it is unchanged or the run plans against its ledger.
std::optional<std::string> manifest_drift_note(const ultraplan::RunState& state);

}  // namespace tavik::tui::runner::ultraplan_cmd
