#include "tui/runner/ultraplan/start_prompt.hpp"

#include "types/ultraplan/policy.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

constexpr std::string_view kManifestRules =
    "\n"
    "Manifest coverage requirements:\n"
    "- The final ExitPlanMode.plan MUST include a `## Manifest Coverage` section.\n"
    "- Include one checklist bullet per required manifest item using exactly `- [COVERS:ID] explanation of how this "
    "plan covers ID`.\n"
    "- Do not invent IDs; use only the IDs listed above.\n"
    "- Do not call ExitPlanMode until every required ID has a `[COVERS:ID]` marker.\n"
    "\n"
    "Markdown manifest exploration gate\n"
    "This /ultraplan turn references a Markdown manifest. Treat the\n"
    "AUTHORITATIVE MANIFEST CHECKLIST above as the planning source of truth before\n"
    "deciding whether any Explorer support is needed. Map the task and existing\n"
    "context directly to the listed manifest IDs, preserve those IDs, and identify\n"
    "missing implementation-surface or verification evidence per ID.\n"
    "Only launch focused Explore agents for manifest IDs with concrete evidence gaps\n"
    "that cannot be resolved from the manifest and current context. Scope each\n"
    "Explorer to named IDs and known unknowns. Do not restart broad research,\n"
    "replace the manifest with a new plan/checklist, or invent extra manifest IDs.\n"
    "\n";

constexpr std::string_view kLedgerBlock =
    "Phase 1.5: Acceptance criteria ledger\n"
    "No manifest file was provided. Before broad exploration, create an explicit acceptance\n"
    "criteria ledger with stable IDs R1..Rn. For MEDIUM/DEEP or ambiguous tasks, use\n"
    "AskUserQuestion once to confirm/add/remove criteria, then call PlanLedger with\n"
    "operation `set_requirements`. SIMPLE tasks may skip the question, but must still call\n"
    "PlanLedger.set_requirements and show the criteria in the final plan. User rejection\n"
    "feedback must be converted into additional criteria with PlanLedger.add before the\n"
    "next ExitPlanMode. The final plan must include `## Manifest Coverage` with one\n"
    "`[COVERS:ID]` marker for each ledger requirement.\n"
    "\n";

constexpr std::string_view kProtocolHead =
    "ULTRAPLAN PROTOCOL\n"
    "\n"
    "Phase 0: Complexity triage\n"
    "Classify the task as SIMPLE, MEDIUM, or DEEP.\n"
    "- SIMPLE: do not use multi-agent unless there is a concrete ambiguity.\n"
    "- MEDIUM: use one scout or up to two focused Explore agents when useful.\n"
    "- DEEP: if the implementation surface is unclear, first run one Scout/Mapper Explore agent.\n"
    "Then launch up to three parallel Explore agents with non-overlapping scopes.\n"
    "\n"
    "Do not fan out agents merely to satisfy a rule.\n"
    "\n"
    "Phase 1: Shared planning brief\n"
    "Before broad fan-out, create or obtain a compact Shared Planning Brief containing:\n"
    "- user goal\n"
    "- constraints and non-goals\n"
    "- known or suspected files and symbols\n"
    "- unknowns and planning questions\n"
    "- read-only/local-only policy\n"
    "- required evidence format\n"
    "- planned worker scopes\n"
    "\n";

constexpr std::string_view kPhase2 =
    "Phase 2: Targeted worker fan-out\n"
    "For non-trivial tasks, launch 2-3 parallel local Agent workers only after the brief exists and only when Phase "
    "0/1 identify concrete unknowns.\n";

constexpr std::string_view kPhase2Manifest =
    "Before launching any worker, map known context to manifest IDs and fan out only for uncovered IDs or blocking "
    "evidence gaps.\n";

constexpr std::string_view kPhase3 =
    "Planning tools such as Agent, AskUserQuestion, and ExitPlanMode are available directly\n"
    "when allowed by the active planning policy; do not route Agent through ToolSearch or\n"
    "InvokeDeferredTool. Explore is not a standalone tool; use Agent with\n"
    "subagent_type: \"Explore\".\n"
    "Every Agent call must include a clear description and metadata.ultraplan_role set to\n"
    "\"researcher\" or \"reviewer\". The runtime attaches the authoritative run id, phase, and\n"
    "policy mode; do not rely on caller-supplied run ids. Prefer subagent_type: \"Explore\".\n"
    "Worker scopes should be complementary:\n"
    "- Implementation Surface Mapper: entry points, core files, call/state/permission flow.\n"
    "- Test & Verification Mapper: existing tests, missing tests, commands, mocks, fixtures.\n"
    "- Risk & Alternatives Reviewer: edge cases, coupling, alternatives, rollback.\n"
    "\n"
    "Phase 3: Worker output schema\n"
    "Each worker must return exactly these sections:\n"
    "SUMMARY\n"
    "EVIDENCE[] with claim, file path, function/symbol if known, line range if known,\n"
    "observation, implication_for_plan, confidence\n"
    "RISKS[] with risk, evidence, mitigation\n"
    "TEST_TARGETS[] with file/command and reason\n"
    "ALTERNATIVES[]\n"
    "OPEN_QUESTIONS[] with blocking yes/no and suggested default assumption\n"
    "DO_NOT_DO[]\n"
    "\n";

constexpr std::string_view kEvidence =
    "- confirmed facts\n"
    "- concrete file/function targets\n"
    "- contradictions\n"
    "- unsupported claims\n"
    "- missing evidence\n"
    "- implementation constraints\n"
    "- test and verification commands\n"
    "- risks and mitigations\n"
    "- alternatives considered\n"
    "\n"
    "Phase 5: Gap fill\n"
    "If the ledger has blocking missing evidence, run focused read-only gap-fill only.\n"
    "Do not repeat broad exploration.\n"
    "\n";

constexpr std::string_view kCardShape =
    "and attach an Execution Card to each implementation step using this exact shape:\n"
    "### Step N [COVERS:ID]\n"
    "- files: path/to/file.rs:start-end (one or more concrete targets from EVIDENCE[])\n"
    "- change: concise implementation action\n"
    "- verify: exact test/check command for this step\n"
    "Reviewer gate must treat any step missing files or verify as a blocking gap.\n";

constexpr std::string_view kReviewGate =
    "For SIMPLE/MEDIUM: before ExitPlanMode, run one local read-only reviewer.\n"
    "For DEEP: prefer `workflow('plan-hunter', { plan: <draft>, requirements: <manifest_or_ledger> })`;\n"
    "treat returned confirmed > 0 as VERDICT: FAIL, and use hardenedPlan as the\n"
    "next draft's baseline after your own review rather than blindly accepting it.\n"
    "If TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW is off or Workflow is unavailable, fall back\n"
    "to the single reviewer path. The reviewer must return exactly:\n"
    "VERDICT: PASS | FAIL\n"
    "BLOCKING_GAPS: none | list\n"
    "UNSUPPORTED_CLAIMS: none | list\n"
    "MISSING_TARGETS: none | list\n"
    "MISSING_TESTS: none | list\n"
    "RISK_COVERAGE: PASS | FAIL\n"
    "ROLLBACK_COVERAGE: PASS | FAIL\n"
    "EXECUTION_CARDS: PASS | FAIL (FAIL if any implementation step lacks files or verify)\n"
    "USER_CONFIRMATION_POINTS: none | list\n"
    "RECOMMENDED_REVISIONS: list\n"
    "\n"
    "Treat VERDICT: FAIL or non-empty BLOCKING_GAPS as binding. Revise materially,\n"
    "optionally gap-fill, and re-review. Use AskUserQuestion only for genuinely blocking\n"
    "uncertainty. Do not ask for plan approval with ordinary text.\n"
    "\n"
    "Phase 8: ExitPlanMode\n"
    "Only call ExitPlanMode after reviewer VERDICT: PASS and BLOCKING_GAPS: none.\n"
    "Do not implement until the user approves the plan.\n"
    "\n"
    "User task, original:\n";

}  // namespace

std::string round_limit_line(std::uint32_t round, std::uint32_t cap) {
  if (cap == 0) return "Round limit: TAVIK_ULTRAPLAN_MAX_ROUNDS is unset/0, so there is no hard local round cap.\n";
  if (round < cap) {
    return "Round limit: TAVIK_ULTRAPLAN_MAX_ROUNDS=" + std::to_string(cap) +
           "; ask the user whether to continue or abandon before starting a round beyond that cap.\n";
  }
  return "Round limit: this is round " + std::to_string(round) + " and TAVIK_ULTRAPLAN_MAX_ROUNDS=" +
         std::to_string(cap) + "; before further revision, call AskUserQuestion and ask whether to continue or abandon.\n";
}

std::string compose_start_prompt(std::string_view task, std::string_view run_id,
                                 const std::optional<ultraplan::ManifestSnapshot>& manifest) {
  constexpr std::uint32_t kRound = 1;
  std::string out;
  out += "You are starting TAVIK LOCAL ULTRAPLAN.\n\nULTRAPLAN_ID: ";
  out += run_id;
  out +=
      "\n\n"
      "The TUI has already activated Plan Mode for this turn. Do not call EnterPlanMode again.\n"
      "Planning is read-only and local-only. Do not edit, write, format, commit, create branches,\n"
      "change config, run shell commands, run mutating commands, use remote CCR, Web, teleport,\n"
      "PR creation, PR review, remote agents, long-lived teams, or teammate protocols before the\n"
      "user approves the plan.\n"
      "\n";
  if (manifest) {
    out += "AUTHORITATIVE MANIFEST CHECKLIST\nSource: " + manifest->display_path + "\nCanonical path: " +
           manifest->canonical_path + "\nSHA-256: " + manifest->content_sha256 + "\nRequired items:\n";
    for (const auto& item : manifest->items)
      out += "- " + item.id + " (line " + std::to_string(item.line) + "): " + item.title + "\n";
    out += kManifestRules;
  } else {
    out += kLedgerBlock;
  }
  out += kProtocolHead;
  out += kPhase2;
  if (manifest) out += kPhase2Manifest;
  out += kPhase3;
  out += "Phase 4: Evidence ledger\n";
  out += manifest ? "After any workers return, or after deciding no worker is needed, synthesize an Evidence Ledger "
                    "by manifest ID before drafting the plan:\n"
                  : "After any workers return, or after deciding no worker is needed, synthesize an Evidence Ledger "
                    "before drafting the plan:\n";
  out += kEvidence;
  out += "Phase 6: Draft plan\n";
  out += manifest ? "Draft a plan grounded only in the evidence ledger. Preserve and adopt the manifest items rather "
                    "than replacing them. Include implementation steps,\n"
                  : "Draft a plan grounded only in the evidence ledger. Include implementation steps,\n";
  out += kCardShape;
  const std::string round = std::to_string(kRound);
  out += "file/function targets, tests and verification commands, risks and mitigations,\n"
         "alternatives considered, rollback, unknowns, and user-confirmation points.\n"
         "\n"
         "Phase 7: Reviewer gate (round " +
         round +
         ")\n"
         "Current planning round: " +
         round +
         ". Every round after a rejection must make material\n"
         "revisions; never resubmit the same plan unchanged. If two consecutive reviewer PASS\n"
         "results still lead to user rejection, call AskUserQuestion to clarify the disagreement\n"
         "before more blind edits.\n";
  out += round_limit_line(kRound, ultraplan::max_rounds_from_env());
  out += kReviewGate;
  out += task;
  return out;
}

}  // namespace tavik::tui::runner::ultraplan_cmd
