#pragma once
// What answering the review of an ultraplan plan does to the run: the reviewed plan becomes the
// run's latest draft (with its Execution Cards, file digests and manifest coverage); an approval
// moves the run to executing; a rejection records the user's verdict, starts the next round and
// tells the model where the loop now stands.

#include <optional>
#include <string>
#include <string_view>

#include "tui/app/app.hpp"
#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

void persist_ultraplan_draft(App& app, const local_session::LocalEngineSession& session, std::string_view plan);

// Approval: the App's run and the stored run are executing.
void persist_ultraplan_phase(App& app, const local_session::LocalEngineSession& session);

// The run moved on (its research started, reviewers went to work, ...): the App's run and the
// stored run record `phase`, so that a listing and a resumed run tell where it stands.
void advance_ultraplan_phase(App& app, const local_session::LocalEngineSession& session, ultraplan::Phase phase);

// Records the phase the panel shows (from the run's agents, plan entries and open review) when
// it lies ahead of the recorded one; checked once per frame, written only on a change.
void sync_ultraplan_phase(App& app, const local_session::LocalEngineSession& session);

// The feedback trimmed; none when blank.
std::optional<std::string> trimmed_feedback(std::string_view feedback);

// Rejection: round + 1 (at least 2), synthesizing, a user-rejection verdict; the App mirrors it.
// The updated state, or none without an active or stored run.
std::optional<ultraplan::RunState> persist_ultraplan_rejection_feedback(
    App& app, const local_session::LocalEngineSession& session, const std::optional<std::string>& feedback);

// The text the model reads for a rejected plan, with the loop state when there is one.
std::string plan_rejection_message(const std::optional<std::string>& feedback,
                                   const std::optional<ultraplan::RunState>& state);

}  // namespace tavik::tui::runner::ultraplan_cmd
