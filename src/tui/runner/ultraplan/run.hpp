#pragma once
// The ultraplan run of the interface: starting one (from /ultraplan or the trigger word), saving
// its state through the session store, taking a stored one up again, and scoping the run's
// prompts to its tool policy while it plans.

#include <optional>
#include <string>
#include <string_view>

#include "session/prompt_executor.hpp"
#include "tui/app/app.hpp"
#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

// What a run's turn is sent: the text for the model and the tool policy of the turn.
struct RunPrompt {
  std::string model_text;
  std::optional<session::TurnToolPolicy> tool_policy;
  std::optional<std::string> display;  // what the transcript shows for it; none: the line typed
};

// "ultraplan-<ms>-<first 8 characters of the session id, or nosess>-<process-wide counter>".
std::string new_run_id(std::string_view session_id);

// The turn's tool scope for a run's policy: named by the run id, checked call by call, with the
// tools the policy offers directly (`ultraplan::tool_name_set`).
session::TurnToolPolicy planning_tool_policy(const ultraplan::RuntimePolicy& policy);

// Saves the state through the session store; a failure is logged, never shown.
void persist_run_state(const local_session::LocalEngineSession& session, const ultraplan::RunState& state);

// Plan mode in the interface and for the session.
void activate_plan_mode(App& app);

// Starts a run: the App's active run, the stored state and the planning prompt with its policy.
RunPrompt start_run(App& app, const local_session::LocalEngineSession& session, std::string task,
                    std::optional<ultraplan::ManifestSnapshot> manifest);

// Makes a stored run the App's active run (not a done or abandoned one). `restored` false when
// nothing changed; the note says why the run's manifest needs reconciling first.
struct RestoreOutcome {
  bool restored = false;
  std::optional<std::string> reconcile_note;
};
RestoreOutcome restore_active_run(App& app, const ultraplan::RunState& state);

// At start-up: the session's newest unfinished run becomes the active one, with
// "Restored active ultraplan run ... (phase ..., round ...)." in the transcript.
void restore_session_run(App& app, const local_session::LocalEngineSession& session);

// The runs stored for the project, most recently updated first, as the /ultraplan --list notice:
// "Ultraplan runs:" and a "- id | task | phase Name | round n | updated ms" line for each, or
// "No ultraplan runs found for this project.".
std::string run_listing(const local_session::LocalEngineSession& session);

// The hook every ordinary prompt passes before it is sent: while a run plans, the prompt is held
// to the run's policy; with the trigger word (and TAVIK_ULTRAPLAN_IMPLICIT_TRIGGER on) it starts
// a run. `typed` is the prompt's text, `model_text` the text sent in its place (when there is
// one); a prompt that already has a policy, or whose override is a run's start prompt, is left
// alone.
void scope_prompt(App& app, const local_session::LocalEngineSession& session, const std::string& typed,
                  std::optional<std::string>& model_text, std::optional<session::TurnToolPolicy>& tool_policy);

// Whether `text` mentions `keyword` (lower case) as a trigger word of its own: not quoted, not
// part of a path, name or tag, not in a slash command. `implicit`: also asks the environment.
bool contains_trigger_word(std::string_view text, std::string_view keyword, bool implicit);

}  // namespace tavik::tui::runner::ultraplan_cmd
