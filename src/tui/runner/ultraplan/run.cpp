/*
 * Starts, stores, restores and lists ultraplan runs, and decides which tool policy an ordinary
 * prompt is sent with. Starting and restoring both replace the App's active run through one
 * helper; starting also writes the first stored state and composes the planning prompt. Each
 * prompt passes through the scoping hook, which applies the active run's policy while it plans and
 * then looks for the trigger word, which begins a new run in plan mode. Failed writes are logged
 * and do not stop the run.
 */
#include "tui/runner/ultraplan/run.hpp"

#include <atomic>
#include <cstdlib>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/ultraplan_store.hpp"
#include "tui/runner/permission_mode_switch.hpp"
#include "tui/runner/ultraplan/resume_prompt.hpp"
#include "tui/runner/ultraplan/start_prompt.hpp"
#include "types/ultraplan/policy.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::ultraplan";

std::atomic<std::uint64_t> g_run_counter{0};

// The first `n` characters (not bytes) of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    // Steps over the lead byte, then over the UTF-8 continuation bytes (10xxxxxx), so a cut never
    // splits a character: for "é" (C3 A9), `i` goes from 0 to 2.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the text up to `end` leaves a quote (double, single or backtick) open.
bool inside_quote(std::string_view text, std::size_t end) {
  bool dq = false, sq = false, bt = false;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    // A backslash hides the next character, so an escaped quote neither opens nor closes anything.
    if (c == '\\') {
      ++i;
      continue;
    }
    // Each kind of quote toggles only outside the other two; the apostrophe in "it's" between
    // double quotes therefore opens nothing.
    if (c == '"' && !sq && !bt) dq = !dq;
    if (c == '\'' && !dq && !bt) sq = !sq;
    if (c == '`' && !dq && !sq) bt = !bt;
  }
  return dq || sq || bt;
}

bool implicit_trigger_enabled() {
  const std::optional<std::string> raw = env::get("TAVIK_ULTRAPLAN_IMPLICIT_TRIGGER");
  return raw && env::is_truthy(text::trim(*raw));
}

void set_active_run(App& app, std::string run_id, std::string task, std::uint64_t started_at_ms,
                    std::optional<ultraplan::RuntimePolicy> policy) {
  // Built from scratch, so the verdict, coverage and round of a previously active run do not carry
  // over; a restore fills them in afterwards.
  ActiveUltraplan run;
  run.run_id = std::move(run_id);
  run.task = std::move(task);
  run.started_at_ms = started_at_ms;
  run.policy = std::move(policy);
  app.ultraplan = std::move(run);
}

}  // namespace

std::string new_run_id(std::string_view session_id) {
  const std::string session = session_id.empty() ? std::string("nosess") : first_chars(session_id, 8);
  // The counter keeps ids apart when one process starts two runs in the same millisecond.
  return "ultraplan-" + std::to_string(app::now_ms()) + "-" + session + "-" +
         std::to_string(g_run_counter.fetch_add(1));
}

session::TurnToolPolicy planning_tool_policy(const ultraplan::RuntimePolicy& policy) {
  const std::set<std::string> direct = ultraplan::tool_name_set(policy);
  // The turn gets its own immutable copy of the policy, so a later rebuild of the App's policy
  // does not alter a turn already set up.
  return session::TurnToolPolicy{policy.run_id, std::vector<std::string>(direct.begin(), direct.end()),
                                 std::make_shared<const ultraplan::RuntimePolicy>(policy)};
}

void persist_run_state(const local_session::LocalEngineSession& session, const ultraplan::RunState& state) {
  if (Status st = session::write_ultraplan_run_state(session.projects_dir, session.cwd, state); !st) {
    log::warn(kTarget, "failed to persist ultraplan run state",
              {{"error", st.error().message()}, {"session_id", session.session_id}, {"run_id", state.run_id}});
  }
}

void activate_plan_mode(App& app) { apply_modal_permission_mode(app, permissions::PermissionMode::Plan); }

// The order matters: `task` and `manifest` are moved into the stored state last, after the policy
// and the prompt have read them. The App's run and the stored state share one start time.
RunPrompt start_run(App& app, const local_session::LocalEngineSession& session, std::string task,
                    std::optional<ultraplan::ManifestSnapshot> manifest) {
  std::string run_id = new_run_id(session.session_id);
  auto policy = ultraplan::build_runtime_policy(run_id, ultraplan::Phase::PlanModeActive, manifest);
  const std::uint64_t now = app::now_ms();
  set_active_run(app, run_id, task, now, policy);
  RunPrompt prompt;
  prompt.model_text = compose_start_prompt(task, run_id, manifest);
  if (policy) prompt.tool_policy = planning_tool_policy(*policy);
  persist_run_state(session, ultraplan::new_run_state(run_id, session.session_id, std::move(task), now,
                                                      std::move(manifest)));
  return prompt;
}

RestoreOutcome restore_active_run(App& app, const ultraplan::RunState& state) {
  // Returns before the App is touched, so a finished run leaves the current active run in place.
  if (ultraplan::is_finished(state.phase)) return {};
  set_active_run(app, state.run_id, state.task, state.started_at_ms,
                 ultraplan::build_runtime_policy(state.run_id, state.phase, state.manifest));
  ActiveUltraplan& run = *app.ultraplan;
  if (!state.reviewer_verdicts.empty()) run.last_verdict = state.reviewer_verdicts.back();
  run.last_coverage = state.last_coverage;
  // A stored round of 0 is worked on as round 1, the same rule the reviewer ingest applies.
  run.round = state.round == 0 ? 1 : state.round;
  run.phase = state.phase;
  RestoreOutcome outcome{true, std::nullopt};
  // A drifted manifest does not prevent the restore: the run is already active here, and the note
  // goes both to the transcript and to the caller. It is moved only after the message has read it.
  if (auto note = manifest_drift_note(state)) {
    app::push_system_message(app, protocol::SystemMessageLevel::Warning, *note);
    app.transcript_follow = true;
    outcome.reconcile_note = std::move(note);
  }
  return outcome;
}

void restore_session_run(App& app, const local_session::LocalEngineSession& session) {
  auto state = session::latest_ultraplan_run(session.projects_dir, session.cwd, session.session_id);
  // A finished or absent run ends here without a message.
  if (!state || !restore_active_run(app, *state).restored) return;
  // The round as stored, as `/ultraplan --list` shows it too (the run works on from round 1 when
  // it is 0).
  app::push_system_message(app, protocol::SystemMessageLevel::Info,
                           "Restored active ultraplan run " + state->run_id + " (phase " +
                               std::string(ultraplan::phase_display_name(state->phase)) + ", round " +
                               std::to_string(state->round) + ").");
}

std::string run_listing(const local_session::LocalEngineSession& session) {
  const auto runs = session::list_ultraplan_runs(session.projects_dir, session.cwd);
  if (runs.empty()) return "No ultraplan runs found for this project.";
  std::string out = "Ultraplan runs:\n";
  for (const auto& run : runs) {
    out += "- " + run.run_id + " | " + run.task + " | phase " + std::string(ultraplan::phase_display_name(run.phase)) +
           " | round " + std::to_string(run.round) + " | updated " + std::to_string(run.updated_at_ms) + "\n";
  }
  return std::string(text::trim_end(out));
}

// Checks each occurrence until one stands alone. `keyword` must not be empty, because the search
// advances by its length.
bool contains_trigger_word(std::string_view text, std::string_view keyword, bool implicit) {
  if (implicit && !implicit_trigger_enabled()) return false;
  if (text::trim_start(text).starts_with('/')) return false;
  // The start prompt itself contains ULTRAPLAN, which would match once lower-cased, so a text with
  // that opening is turned away first.
  if (text.starts_with(kStartPromptHead)) return false;
  // ASCII lower-casing keeps byte positions, so an offset found in `lower` is also valid in
  // `text`.
  const std::string lower = text::ascii_lower(text);
  for (std::size_t at = lower.find(keyword); at != std::string::npos; at = lower.find(keyword, at + keyword.size())) {
    if (inside_quote(text, at)) continue;
    if (at > 0) {
      const char before = text[at - 1];
      // With the keyword "ultraplan", "/ultraplan" inside a sentence, "<ultraplan>" and
      // "my-ultraplan" are passed over here, while "(ultraplan)" goes on to the check of the
      // character after it.
      if (is_word_char(before) || std::string_view("<\"'-./\\_`").find(before) != std::string_view::npos) continue;
    }
    const std::size_t end = at + keyword.size();
    if (end < text.size()) {
      const char after = text[end];
      // "ultraplan.md", "ultraplans" and "ultraplan?" are passed over; "ultraplan, please"
      // triggers.
      if (is_word_char(after) || std::string_view("\"'-./?\\_`").find(after) != std::string_view::npos) continue;
    }
    return true;
  }
  return false;
}

void scope_prompt(App& app, const local_session::LocalEngineSession& session, const std::string& typed,
                  std::optional<std::string>& model_text, std::optional<session::TurnToolPolicy>& tool_policy) {
  // A prompt that already carries a policy keeps it: a run's own prompts, and an ultrawork prompt,
  // which the user asked to run as a workflow (its reminder tells the model to use the Workflow
  // tool, which the controller's policy offers); the permission mode still holds its agents.
  if (tool_policy && tool_policy->ultraplan) return;
  // Only a start prompt the program put in place passes unscoped; one the user typed is scoped.
  if (model_text && model_text->starts_with(kStartPromptHead)) return;
  // An executing run no longer restricts prompts, so the policy is applied only in the other
  // phases.
  if (app.ultraplan && app.ultraplan->phase != ultraplan::Phase::Executing) {
    auto policy = app.ultraplan->policy;
    // Without a kept policy, one is derived from the run's id and phase alone, with no manifest.
    if (!policy) policy = ultraplan::build_runtime_policy(app.ultraplan->run_id, app.ultraplan->phase, std::nullopt);
    if (policy) tool_policy = planning_tool_policy(*policy);
  }
  // Tested even while a run is active: a trigger then starts a new run, which takes its place in
  // the App and overrides the policy set above.
  if (!contains_trigger_word(typed, "ultraplan", true)) return;
  // Plan mode comes first because the start prompt tells the model that it is already active.
  activate_plan_mode(app);
  RunPrompt started = start_run(app, session, typed, std::nullopt);
  model_text = std::move(started.model_text);
  tool_policy = std::move(started.tool_policy);
}

}  // namespace tavik::tui::runner::ultraplan_cmd
