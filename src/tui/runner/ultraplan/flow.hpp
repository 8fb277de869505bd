#pragma once
// Where the event loop meets the ultraplan run: the /ultraplan command, the plan-review modal of
// a run (its two hand-off answers and the bookkeeping of every answer), and the hand-off prompt
// waiting for the running turn to end.

#include <optional>
#include <string>
#include <string_view>

#include "tui/app/app.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/runner/ultraplan/run.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

// Carries out a /ultraplan line; a turn to start (the run's first prompt, or a resumed run's),
// or none when the command only showed something.
std::optional<RunPrompt> run_ultraplan_command(App& app, const local_session::LocalEngineSession& session,
                                               std::string_view line, bool turn_running);

// While a run is active, the review of a plan also offers "Yes, continue with CEO mode" and
// "Yes, execute with ultrawork", before the last (rejecting) option.
void add_handoff_options(const App& app, input::PermissionModal& modal);

// Before the answer reaches the engine: the reviewed plan is stored as the run's draft, an
// approval marks the run executing, a rejection is recorded and its feedback becomes the loop
// state the model reads. Returns the outcome to answer with.
input::ModalOutcome before_plan_answer(App& app, const local_session::LocalEngineSession& session,
                                       const input::PermissionModal& modal, input::ModalOutcome outcome);

// After the mode switch of the answer: the chosen hand-off (CEO mode switches the session to
// coordinator mode first, as /ceo does).
void after_plan_answer(App& app, local_session::LocalEngineSession& session, const input::PermissionModal& modal,
                       const input::ModalOutcome& outcome);

}  // namespace tavik::tui::runner::ultraplan_cmd
