/*
 * Turns an approved plan into the prompt that starts its execution, in two stages. At approval,
 * one of the two start functions builds an execution policy and passes it to enter_execution,
 * which moves the run to Executing in the App and in the store and parks a hand-off in the App.
 * Later take_handoff_prompt removes that hand-off, compares the files named by the cards with the
 * digests stored at the plan review, and composes the final text. The App's run, the stored run
 * and the parked policy are tied together by run_id, and each stage copes with the first two being
 * gone.
 */
#include "tui/runner/ultraplan/handoff.hpp"

#include "session/ultraplan_store.hpp"
#include "tui/runner/ultraplan/execution_cards.hpp"
#include "tui/runner/ultraplan/run.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Both hand-off texts include this contract word for word. It has no trailing newline, so whatever
// follows must supply its own blank line.
constexpr std::string_view kFidelityContract =
    "PLAN FIDELITY CONTRACT\n"
    "- The approved plan's evidence is pre-verified. Do NOT re-explore the repository.\n"
    "- Follow Execution Cards in order. Before editing a file, Read only that file\n"
    "  (and only the listed range plus necessary context).\n"
    "- Broad Glob/Grep sweeps and Explore-agent fan-out are forbidden during execution\n"
    "  unless you first declare a DEVIATION with the reason (e.g. hash drift, plan gap).\n"
    "- If a step is unimplementable as written, stop and use AskUserQuestion \u2014\n"
    "  do not silently re-plan.\n"
    "- Each worker prompt must embed only its relevant Execution Cards plus global\n"
    "  constraints; never instruct a worker to \"figure out the repo\".";

// Ends without a newline so that ceo_text can go on adding bullets to the same list;
// ultrawork_text opens a new section after it instead.
std::string context_block(const ultraplan::RuntimePolicy& policy) {
  return "## UltraplanContext\n\n- run_id: " + policy.run_id + "\n- phase: " + policy.phase +
         "\n- policy_mode: " + std::string(ultraplan::policy_mode_text(policy)) +
         "\n- local_only: " + (policy.local_only ? "true" : "false") +
         "\n- read_only: " + (policy.read_only ? "true" : "false");
}

// The App's run moves to executing under `policy`; the stored run records the approved plan.
void enter_execution(App& app, const local_session::LocalEngineSession& session, std::string_view plan,
                     ultraplan::RuntimePolicy policy, UltraplanHandoff::Kind kind,
                     std::optional<ultraplan::ManifestSnapshot> manifest) {
  // The run may have ended meanwhile (entering coordinator mode for the CEO handoff); the stored
  // run and the prompt still go on.
  if (app.ultraplan) {
    ActiveUltraplan& run = *app.ultraplan;
    run.phase = ultraplan::Phase::Executing;
    // Copied rather than moved, because the store lookup still needs policy.run_id and the
    // hand-off takes the policy itself at the end.
    run.policy = policy;
    run.exploration_calls = 0;
  }
  // The store is read again instead of being rebuilt from the App, so the record's other fields
  // (ledger, verdicts, card digests) survive the write. If the run cannot be read, only this
  // update is skipped.
  if (auto state = session::read_ultraplan_run_state(session.projects_dir, session.cwd, policy.run_id)) {
    state->phase = ultraplan::Phase::Executing;
    state->last_plan_draft = std::string(plan);
    state->updated_at_ms = app::now_ms();
    persist_run_state(session, *state);
  }
  // The last field records how many prompts are already queued at approval: with two waiting it is
  // 2, and prompts typed later do not change it. The assignment replaces any hand-off still parked
  // here.
  app.ultraplan_handoff = UltraplanHandoff{kind, std::string(plan), std::move(policy), std::move(manifest),
                                           app.queued_prompts.size()};
  app.transcript_follow = true;
}

std::string ultrawork_text(const UltraplanHandoff& h) {
  std::string text = std::string(handoff_heading(h.kind)) +
      "\n"
      "\n"
      "Use the approved ultraplan output as the workflow controller's initial task/context.\n"
      "\n"
      "ULTRAWORK HANDOFF REQUIREMENTS\n"
      "- You are now a workflow controller. Author and run a Workflow that implements the approved plan; do not "
      "re-plan from scratch.\n"
      "- Split the workflow work-list by manifest or ledger requirement ID where possible.\n"
      "- For each requirement ID, use a pipeline shaped like: implement (optionally with worktree isolation for risky "
      "steps) -> adversarial verification.\n"
      "- Finish with a coverage check against every manifest/ledger ID and report any DEVIATION explicitly.\n"
      "- Worker prompts must carry only the relevant plan step / Execution Cards plus global constraints.\n"
      "\n";
  text += kFidelityContract;
  text += "\n\n## Approved Ultraplan\n\n" + h.plan + "\n\n" + context_block(h.policy);
  // Only start_ultrawork_execution fills h.manifest. The requirement ids are listed in full
  // because the instructions above ask the controller to split the work by id and to check
  // coverage against each one.
  if (h.manifest) {
    text += "\n\n## Manifest / Ledger Requirements\n- source: " + h.manifest->display_path +
            "\n- sha256: " + h.manifest->content_sha256 + "\n";
    for (const auto& item : h.manifest->items) text += "- " + item.id + ": " + item.title + "\n";
  }
  return text;
}

std::string ceo_text(const UltraplanHandoff& h) {
  std::string text = std::string(handoff_heading(h.kind)) +
      "\n"
      "\n"
      "Use the approved ultraplan output as CEO mode's initial task/context.\n"
      "\n"
      "CEO HANDOFF REQUIREMENTS\n"
      "- You are now in coordinator mode. Your job is to start implementation, not to re-plan or only read reports.\n"
      "- Use the Agent tool directly; do not route Agent through ToolSearch or InvokeDeferredTool.\n"
      "- Spawn at least one local implementation worker with `task_kind: \"implementation\"` and a prompt that "
      "carries the approved plan below.\n"
      "- The implementation worker must first inspect/protect current uncommitted changes, then edit in the correct "
      "repository using Read/Edit/Write/Bash as needed.\n"
      "- Do not read old or missing worker reports as a substitute for starting the implementation worker.\n"
      "- After research workers report, review findings before spawning implementation workers.\n"
      "  If the change is large, multi-file, or high-risk, use AskUserQuestion to ask the user\n"
      "  whether to use worktree isolation before spawning the implementation worker.\n"
      "  If the user selects worktree, include `isolation: \"worktree\"` in the Agent call.\n"
      "\n";
  text += kFidelityContract;
  text += "\n\n## Approved Ultraplan\n\n" + h.plan + "\n\n" + context_block(h.policy);
  // Continues the bullet list left open by context_block. The manifest comes from the policy here,
  // since start_ceo_execution passes none in the hand-off, and only its path and hash are given,
  // not its items.
  if (h.policy.manifest) {
    text += "\n- manifest: " + h.policy.manifest->display_path + "\n- manifest_sha256: " +
            h.policy.manifest->content_sha256;
  }
  return text;
}

}  // namespace

std::string_view handoff_heading(UltraplanHandoff::Kind kind) {
  // Any kind other than Ultrawork gets the CEO heading, so a new kind needs its own case here. The
  // composed prompts start with this same string, which keeps the listed line and the sent text
  // alike.
  return kind == UltraplanHandoff::Kind::Ultrawork ? "yes, execute with ultrawork" : "yes, continue with CEO mode";
}

void start_ultrawork_execution(App& app, const local_session::LocalEngineSession& session, std::string_view plan) {
  if (!app.ultraplan) return;
  std::optional<ultraplan::ManifestSnapshot> manifest;
  // The execution policy below is built from the run id alone, so the manifest has to be taken
  // from the planning policy before enter_execution overwrites that policy.
  if (app.ultraplan->policy) manifest = app.ultraplan->policy->manifest;
  enter_execution(app, session, plan, ultraplan::ultrawork_execution_policy(app.ultraplan->run_id),
                  UltraplanHandoff::Kind::Ultrawork, std::move(manifest));
}

void start_ceo_execution(App& app, const local_session::LocalEngineSession& session, std::string_view plan,
                         const std::function<void()>& enter_coordinator_mode) {
  if (!app.ultraplan) return;
  // A copy, not a reference into the App: entering coordinator mode below may end the run and take
  // its policy with it.
  std::optional<ultraplan::RuntimePolicy> base = app.ultraplan->policy;
  // A run without a policy gets one built from its id and current phase, with no manifest. If that
  // yields nothing either, the function returns before any mode or phase has changed.
  if (!base) base = ultraplan::build_runtime_policy(app.ultraplan->run_id, app.ultraplan->phase, std::nullopt);
  if (!base) return;
  ultraplan::RuntimePolicy policy = ultraplan::ceo_policy(std::move(*base));
  // Skipped when the session is already in coordinator mode, and an empty callback is tolerated.
  // It has to come after the policy is complete, because app.ultraplan may no longer exist once it
  // returns.
  if (!app.coordinator_mode && enter_coordinator_mode) enter_coordinator_mode();
  enter_execution(app, session, plan, std::move(policy), UltraplanHandoff::Kind::Ceo, std::nullopt);
}

// Hands the parked hand-off out once: it is moved out and cleared first, so a second call returns
// nothing until another approval parks a new one.
std::optional<HandoffPrompt> take_handoff_prompt(App& app, const local_session::LocalEngineSession& session) {
  if (!app.ultraplan_handoff) return std::nullopt;
  UltraplanHandoff h = std::move(*app.ultraplan_handoff);
  app.ultraplan_handoff.reset();
  // The drift check runs as the hand-off is sent, not at approval: the rest of the planning turn
  // and the prompts queued ahead still run between the two, and a card's file they change would
  // otherwise reach execution unreported, its cards carried out against text the plan never saw.
  // The stored hashes then match the files execution starts from, so a later check reports only
  // later changes.
  if (auto state = session::read_ultraplan_run_state(session.projects_dir, session.cwd, h.policy.run_id)) {
    // Updates two things at once: the stored state gets new cards and digests, and h.policy gets
    // the cards and drift that the prompt below prints. It must therefore run before the policy is
    // copied to the App and before the text is composed.
    check_hash_drift(session.cwd, h.plan, *state, h.policy);
    state->updated_at_ms = app::now_ms();
    persist_run_state(session, *state);
  }
  // Another run may have become active while the hand-off waited, and its policy must not be
  // replaced by this one, hence the id comparison.
  if (app.ultraplan && app.ultraplan->run_id == h.policy.run_id) app.ultraplan->policy = h.policy;
  std::string text = h.kind == UltraplanHandoff::Kind::Ultrawork ? ultrawork_text(h) : ceo_text(h);
  // The policy can be without cards, for instance when the stored run could not be read and the
  // drift check was skipped. The plan text is then parsed directly, so the worker still gets its
  // steps.
  append_execution_cards(text, h.policy.execution_cards.empty() ? parse_execution_cards(h.plan)
                                                                : h.policy.execution_cards);
  // Must stay ahead of the return, which moves h.policy away.
  append_hash_drift_guard(text, h.policy.hash_drift);
  return HandoffPrompt{std::move(text), std::move(h.policy)};
}

}  // namespace tavik::tui::runner::ultraplan_cmd
