#pragma once
// The hand-offs of an approved ultraplan plan: "execute with ultrawork" gives the plan to a
// workflow controller, "continue with CEO mode" to a coordinator that starts implementation
// workers. Each moves the run to executing, checks the files the plan's Execution Cards name for
// changes since approval, and queues one prompt carrying the plan, the plan fidelity contract,
// the run's context, the cards and the drift report, under the execution policy.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tui/app/app.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

// An approval: the run is executing (in the App and stored, with the approved plan as its latest
// draft) and the hand-off waits in the App for the running turn to end.
void start_ultrawork_execution(App& app, const local_session::LocalEngineSession& session, std::string_view plan);

// `enter_coordinator_mode` switches the interface to coordinator mode when it is not in it.
void start_ceo_execution(App& app, const local_session::LocalEngineSession& session, std::string_view plan,
                         const std::function<void()>& enter_coordinator_mode);

// The first line of a hand-off's prompt ("yes, execute with ultrawork" or "yes, continue with CEO
// mode"): the line it is listed by among the waiting prompts.
std::string_view handoff_heading(UltraplanHandoff::Kind kind);

// The waiting hand-off's prompt, taken out of the App: the drift check runs now, at execution
// start, and its findings go into the prompt and the policy.
struct HandoffPrompt {
  std::string text;
  ultraplan::RuntimePolicy policy;
};
std::optional<HandoffPrompt> take_handoff_prompt(App& app, const local_session::LocalEngineSession& session);

}  // namespace tavik::tui::runner::ultraplan_cmd
