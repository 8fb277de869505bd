/*
 * Keeps the active run in the App and its stored record in step while a plan is reviewed, approved
 * or rejected. Each update reads the record afresh, changes its own fields and writes it back, so
 * a draft saved just before a phase change is kept. When there is no active run nothing happens,
 * and a failed write is logged without undoing the change in the App. A rejection also produces
 * the message that tells the model which round and phase it is now in.
 */
#include "tui/runner/ultraplan/review.hpp"

#include <limits>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "session/ultraplan_store.hpp"
#include "tui/runner/ultraplan/execution_cards.hpp"
#include "tui/runner/ultraplan/start_prompt.hpp"
#include "tui/runner/ultraplan/widget.hpp"
#include "types/ultraplan/manifest.hpp"
#include "types/ultraplan/policy.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Warnings are logged under this target, which differs from the file's own namespace; a log filter
// has to use this string.
constexpr std::string_view kTarget = "tavik::tui::runner::permission_flow";

std::optional<ultraplan::RunState> stored_run(const App& app, const local_session::LocalEngineSession& session) {
  if (!app.ultraplan) return std::nullopt;
  return session::read_ultraplan_run_state(session.projects_dir, session.cwd, app.ultraplan->run_id);
}

// Stamps the update time before writing. Callers get no result back, so they cannot tell a failed
// write from a successful one except through the log.
void write(const local_session::LocalEngineSession& session, ultraplan::RunState& state, std::string_view failure) {
  state.updated_at_ms = app::now_ms();
  if (Status st = session::write_ultraplan_run_state(session.projects_dir, session.cwd, state); !st)
    log::warn(kTarget, failure, {{"error", st.error().message()}, {"run_id", state.run_id}});
}

}  // namespace

void persist_ultraplan_draft(App& app, const local_session::LocalEngineSession& session, std::string_view plan) {
  if (!app.ultraplan) return;
  std::optional<ultraplan::ManifestSnapshot> policy_manifest;
  if (app.ultraplan->policy) policy_manifest = app.ultraplan->policy->manifest;
  auto state = stored_run(app, session);
  if (!state) return;
  state->last_plan_draft = std::string(plan);
  // Takes the digests of the files the cards name at this moment. They are the baseline that
  // take_handoff_prompt later compares against, so this has to happen when the review is answered.
  refresh_execution_cards(session.cwd, plan, *state);
  if (app.ultraplan->policy) app.ultraplan->policy->execution_cards = state->execution_cards;
  // The stored manifest wins, with the active policy's as fallback. If neither exists, the
  // coverage from an earlier draft stays as it was and is copied to the App below.
  const auto manifest = state->manifest ? state->manifest : policy_manifest;
  if (manifest) state->last_coverage = ultraplan::parse_covers_markers(plan, *manifest);
  app.ultraplan->last_coverage = state->last_coverage;
  write(session, *state, "failed to persist ExitPlanMode ultraplan draft");
}

void persist_ultraplan_phase(App& app, const local_session::LocalEngineSession& session) {
  if (!app.ultraplan) return;
  // Set before the store is read, so the interface shows the run as executing even when its record
  // is missing.
  app.ultraplan->phase = ultraplan::Phase::Executing;
  auto state = stored_run(app, session);
  if (!state) return;
  state->phase = ultraplan::Phase::Executing;
  write(session, *state, "failed to persist ultraplan phase");
}

void advance_ultraplan_phase(App& app, const local_session::LocalEngineSession& session, ultraplan::Phase phase) {
  if (!app.ultraplan || app.ultraplan->phase == phase) return;
  app.ultraplan->phase = phase;
  auto state = stored_run(app, session);
  // The record may already be at this phase while the App lagged behind; in that case the write
  // and the new timestamp are skipped.
  if (!state || state->phase == phase) return;
  state->phase = phase;
  write(session, *state, "failed to persist ultraplan phase");
}

void sync_ultraplan_phase(App& app, const local_session::LocalEngineSession& session) {
  // Once a run is executing, the agents listed no longer determine its phase, so the snapshot
  // listing is not even made.
  if (!app.ultraplan || !session.task_registry || app.ultraplan->phase == ultraplan::Phase::Executing) return;
  const auto agents = run_agents(*app.ultraplan, session.task_registry->list_task_snapshots());
  // Only forward: a step back (a rejected plan goes back to synthesizing while the last round's
  // reviewers are still listed) is the run's own to record.
  const ultraplan::Phase shown = shown_phase(app, agents);
  // Compares the enumerators' numeric values, so Phase must stay declared in the order a run goes
  // through it; reordering it would let the display move a run backwards or hold it back.
  if (static_cast<int>(shown) > static_cast<int>(app.ultraplan->phase)) advance_ultraplan_phase(app, session, shown);
}

// Feedback of blanks alone counts as none, which selects the "No feedback was provided" wording in
// the rejection message.
std::optional<std::string> trimmed_feedback(std::string_view feedback) {
  const std::string_view trimmed = text::trim(feedback);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<ultraplan::RunState> persist_ultraplan_rejection_feedback(
    App& app, const local_session::LocalEngineSession& session, const std::optional<std::string>& feedback) {
  auto state = stored_run(app, session);
  if (!state) return std::nullopt;
  // Stops at the largest 32-bit value instead of wrapping round to 0.
  const std::uint32_t next =
      state->round == std::numeric_limits<std::uint32_t>::max() ? state->round : state->round + 1;
  // A rejection always leads to round 2 or later: a stored round of 0 gives max(1, 2) = 2, round 1
  // gives 2, and round 3 gives 4.
  state->round = std::max<std::uint32_t>(next, 2);
  state->phase = ultraplan::Phase::Synthesizing;
  const auto note = feedback ? trimmed_feedback(*feedback) : std::nullopt;
  // The rejection is stored as a verdict with one blocking gap, next to the reviewers' own, so the
  // resume prompt and the loop state below report it as the latest.
  ultraplan::VerdictRecord verdict{state->round, note ? "USER_REJECTED: " + *feedback : "USER_REJECTED", 1,
                                   ultraplan::VerdictSource::UserRejection};
  state->reviewer_verdicts.push_back(std::move(verdict));
  // Safe to dereference, since stored_run returns a state only when app.ultraplan is set.
  ActiveUltraplan& run = *app.ultraplan;
  run.round = state->round;
  run.phase = ultraplan::Phase::Synthesizing;
  run.last_verdict = state->reviewer_verdicts.back();
  run.last_coverage = state->last_coverage;
  write(session, *state, "failed to persist ExitPlanMode ultraplan rejection feedback");
  // Returned even if the write failed, so the rejection message can still carry the new round and
  // phase.
  return state;
}

std::string plan_rejection_message(const std::optional<std::string>& feedback,
                                   const std::optional<ultraplan::RunState>& state) {
  std::string out = "ULTRAPLAN_PLAN_REJECTED: user rejected the /ultraplan plan. ";
  const auto note = feedback ? trimmed_feedback(*feedback) : std::nullopt;
  if (note) {
    out += "Feedback: " + *note +
           ". Convert this feedback into new acceptance criteria with PlanLedger.add, then return to Gap fill -> "
           "Draft -> Reviewer gate. The next ExitPlanMode plan must cover the new ledger entries.";
  } else {
    out +=
        "No feedback was provided. Use AskUserQuestion to ask what requirement the plan failed to satisfy before "
        "revising; do not blindly resubmit the same plan.";
  }
  // Without a stored run the model still gets the instruction above, only without the round and
  // phase figures.
  if (!state) return out;
  const std::uint32_t cap = ultraplan::max_rounds_from_env();
  out += "\n\nAUTHORITATIVE UPDATED /ultraplan LOOP STATE AFTER REJECTION\n";
  out += "run_id: " + state->run_id + "\n";
  out += "current_round: " + std::to_string(state->round) + "\n";
  out += "max_rounds: " + std::to_string(cap) + " (from TAVIK_ULTRAPLAN_MAX_ROUNDS)\n";
  out += "current_phase: " + std::string(ultraplan::phase_display_name(state->phase)) + "\n";
  if (state->reviewer_verdicts.empty()) {
    out += "latest_verdict: none\n";
  } else {
    // When the state comes from persist_ultraplan_rejection_feedback, this is the user's rejection
    // just recorded, not the last reviewer's verdict.
    const auto& v = state->reviewer_verdicts.back();
    out += "latest_verdict:\n  round: " + std::to_string(v.round) +
           "\n  source: " + std::string(ultraplan::verdict_source_display_name(v.source)) + "\n  verdict: " +
           v.verdict + "\n  blocking_gaps: " + std::to_string(v.blocking_gaps) + "\n";
  }
  out += round_limit_line(state->round, cap);
  return out;
}

}  // namespace tavik::tui::runner::ultraplan_cmd
