#include "tui/runner/ultraplan/flow.hpp"

#include <algorithm>

#include "engine-core/permission/permission_answers.hpp"
#include "session/ultraplan_store.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/coordinator_mode_switch.hpp"
#include "tui/runner/ultraplan/command.hpp"
#include "tui/runner/ultraplan/handoff.hpp"
#include "tui/runner/ultraplan/manifest_load.hpp"
#include "tui/runner/ultraplan/resume_prompt.hpp"
#include "tui/runner/ultraplan/review.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// The command's own replies (its usage, what was wrong with the line or the manifest): lines of
// the interface under the "local_command" label.
void show_local(App& app, std::string_view text) {
  screen::inline_commit_cursor::push_system_message(app.transcript, "local_command", text);
  app.transcript_follow = true;
}

// A reply that says the command failed (a bad line, a run that cannot be resumed, a manifest that
// cannot be read). Typed while an agent's conversation is shown, it is shown there as an error,
// where the user looks, and kept across its redraws; the session's transcript behind it would
// hide it.
void show_failure(App& app, std::string text) {
  if (app.attached_agent) return app::push_shown_error(app, std::move(text));
  show_local(app, text);
}

void resume_error(App& app, std::string text) { show_failure(app, "/ultraplan resume error: " + std::move(text)); }

// A run that starts (or resumes) works on the session's own conversation: its prompt goes out as
// the session's turn. Typed while an agent's conversation is shown, the session's is brought back
// first, or the run's turn would stream out of sight while the next line typed went to the agent.
// The agent's view is kept for its return.
RunPrompt in_session_view(App& app, const local_session::LocalEngineSession& session, RunPrompt prompt) {
  if (app.attached_agent) detach_agent_transcript(app, session.task_registry.get());
  return prompt;
}

// `/ultraplan --resume <id>`: the stored run is adopted by this session (and stamped now), becomes
// the active run, and its resume prompt goes out as a turn, under the run's planning policy while
// it has not reached execution.
std::optional<RunPrompt> resume(App& app, const local_session::LocalEngineSession& session, const std::string& run_id) {
  auto state = session::read_ultraplan_run_state(session.projects_dir, session.cwd, run_id);
  if (!state) {
    resume_error(app, "run " + run_id + " was not found.");
    return std::nullopt;
  }
  if (ultraplan::is_finished(state->phase)) {
    resume_error(app, "run " + run_id + " is not active (phase " +
                          std::string(ultraplan::phase_display_name(state->phase)) + ").");
    return std::nullopt;
  }
  // The run now belongs to this session; it stays adopted even when it cannot go on.
  state->session_id = session.session_id;
  state->updated_at_ms = app::now_ms();
  persist_run_state(session, *state);
  const RestoreOutcome restored = restore_active_run(app, *state);
  if (!restored.restored) {
    resume_error(app, "run " + run_id + " is not in a resumable phase.");
    return std::nullopt;
  }
  RunPrompt prompt;
  prompt.display = "/ultraplan --resume " + run_id;
  prompt.model_text = compose_resume_prompt(*state, restored.reconcile_note);
  if (app.ultraplan && app.ultraplan->policy && app.ultraplan->phase != ultraplan::Phase::Executing)
    prompt.tool_policy = planning_tool_policy(*app.ultraplan->policy);
  return in_session_view(app, session, std::move(prompt));
}

}  // namespace

std::optional<RunPrompt> run_ultraplan_command(App& app, const local_session::LocalEngineSession& session,
                                               std::string_view line, bool turn_running) {
  auto command = parse_ultraplan_command(line);
  if (!command) return std::nullopt;
  if (std::holds_alternative<Usage>(*command)) {
    show_local(app, usage_text());
    return std::nullopt;
  }
  if (const auto* invalid = std::get_if<Invalid>(&*command)) {
    show_failure(app, "Error: " + invalid->message + "\n\n" + usage_text());
    return std::nullopt;
  }
  if (std::holds_alternative<List>(*command)) {
    screen::inline_commit_cursor::push_notice(app.transcript, "ultraplan", run_listing(session));
    app.transcript_follow = true;
    return std::nullopt;
  }
  // The run's prompt is dispatched at once, not queued: with a turn still running it would take
  // that turn's place as the one the interface follows (the running one then never seen to its
  // end), and the running turn's plan review would be recorded against the run that replaced its
  // own.
  // The command can be typed while an agent's conversation is shown: the refusal is shown there.
  if (turn_running) {
    app::push_shown_error(
        app, "Cannot start an ultraplan run while a prompt is running. Please retry after the current turn finishes.");
    return std::nullopt;
  }
  if (const auto* again = std::get_if<Resume>(&*command)) return resume(app, session, again->run_id);
  auto& start = std::get<Start>(*command);
  activate_plan_mode(app);
  std::optional<ultraplan::ManifestSnapshot> manifest;
  if (start.manifest_path) {
    auto loaded = load_manifest(*start.manifest_path, session.cwd);
    if (auto* error = std::get_if<std::string>(&loaded)) {
      show_failure(app, *error);
      return std::nullopt;
    }
    manifest = std::get<ultraplan::ManifestSnapshot>(std::move(loaded));
  }
  return in_session_view(app, session, start_run(app, session, std::move(start.task), std::move(manifest)));
}

void add_handoff_options(const App& app, input::PermissionModal& modal) {
  if (!app.ultraplan || modal.kind != input::ModalKind::PlanReview) return;
  auto has = [&](std::string_view id) {
    return std::any_of(modal.options.begin(), modal.options.end(), [&](const auto& o) { return o.id == id; });
  };
  const std::size_t at = modal.options.empty() ? 0 : modal.options.size() - 1;
  // The engine honours only the answers a question offered and these two, which it knows a plan
  // review may gain here: a further one added here would be refused.
  using permissions::kContinueCeoOption;
  using permissions::kContinueUltraworkOption;
  if (!has(kContinueUltraworkOption))
    modal.options.insert(modal.options.begin() + static_cast<std::ptrdiff_t>(at),
                         input::ModalOption{std::string(kContinueUltraworkOption), "Yes, execute with ultrawork"});
  if (!has(kContinueCeoOption))
    modal.options.insert(modal.options.begin() + static_cast<std::ptrdiff_t>(at),
                         input::ModalOption{std::string(kContinueCeoOption), "Yes, continue with CEO mode"});
}

input::ModalOutcome before_plan_answer(App& app, const local_session::LocalEngineSession& session,
                                       const input::PermissionModal& modal, input::ModalOutcome outcome) {
  if (modal.kind != input::ModalKind::PlanReview || !app.ultraplan) return outcome;
  if (outcome.persist_plan_draft) persist_ultraplan_draft(app, session, modal.plan_text);
  if (outcome.mark_plan_executing) persist_ultraplan_phase(app, session);
  if (outcome.plan_rejected) {
    const auto feedback = trimmed_feedback(modal.feedback);
    const auto state = persist_ultraplan_rejection_feedback(app, session, feedback);
    outcome.feedback = plan_rejection_message(feedback, state);
  }
  return outcome;
}

void after_plan_answer(App& app, local_session::LocalEngineSession& session, const input::PermissionModal& modal,
                       const input::ModalOutcome& outcome) {
  if (modal.kind != input::ModalKind::PlanReview || !app.ultraplan) return;
  if (outcome.continuation == input::PlanContinuation::Ultrawork)
    start_ultrawork_execution(app, session, modal.plan_text);
  if (outcome.continuation == input::PlanContinuation::Ceo)
    // The same switch as /ceo: the engine's tools and prompt, the badge and the stored mode.
    start_ceo_execution(app, session, modal.plan_text, [&app, &session] { set_coordinator_mode(app, session, true); });
}

}  // namespace tavik::tui::runner::ultraplan_cmd
