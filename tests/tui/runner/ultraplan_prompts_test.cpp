// The model-facing texts of an ultraplan run: the planning protocol it starts with, the resume
// prompt, and the rejection message with the loop state.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tui/runner/ultraplan/resume_prompt.hpp"
#include "tui/runner/ultraplan/review.hpp"
#include "tui/runner/ultraplan/start_prompt.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Exact-text checks on strings built from a run's state, mixing whole-string comparisons with
// searches for fragments. The round cap reaches the text builders through an override of
// TAVIK_ULTRAPLAN_MAX_ROUNDS rather than as an argument, so a RoundCap must be alive while they
// are called. States come from new_run_state and are then changed field by field before being
// rendered. The manifest note differs from the rest in that its builder also touches the disk.
struct RoundCap {
  explicit RoundCap(const char* value) {
    // A null pointer selects nullopt, the same value the destructor leaves behind, so a test can
    // ask for the uncapped case outright.
    if (value) {
      tavik::env::set_override("TAVIK_ULTRAPLAN_MAX_ROUNDS", value);
    } else {
      tavik::env::set_override("TAVIK_ULTRAPLAN_MAX_ROUNDS", std::nullopt);
    }
  }
  // This clears the override and does not bring back an earlier one, so guards must not be nested.
  // That is why tests with several caps give each its own block.
  ~RoundCap() { tavik::env::set_override("TAVIK_ULTRAPLAN_MAX_ROUNDS", std::nullopt); }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(UltraplanPrompts, TheStartPromptSwapsItsManifestPartsAndEndsWithTheTask) {
  const RoundCap cap(nullptr);
  const std::string bare = compose_start_prompt("fix it\nplease", "run-1", std::nullopt);
  EXPECT_TRUE(bare.starts_with("You are starting TAVIK LOCAL ULTRAPLAN.\n\nULTRAPLAN_ID: run-1\n\n"));
  // If the ledger heading were absent, find would return npos, the largest size_t, and the
  // comparison would fail too.
  EXPECT_LT(bare.find("Phase 1.5: Acceptance criteria ledger"), bare.find("ULTRAPLAN PROTOCOL"));
  EXPECT_FALSE(has(bare, "AUTHORITATIVE MANIFEST CHECKLIST"));
  EXPECT_TRUE(has(bare, "Round limit: TAVIK_ULTRAPLAN_MAX_ROUNDS is unset/0, so there is no hard local round cap.\n"));
  EXPECT_TRUE(bare.ends_with("User task, original:\nfix it\nplease"));

  const ultraplan::ManifestSnapshot m{"m.md", "/w/m.md", "m.md", "abc", {{"T1", "One", 2, true}, {"T2", "Two", 5, true}}};
  const std::string with = compose_start_prompt("t", "run-2", m);
  EXPECT_TRUE(has(with, "AUTHORITATIVE MANIFEST CHECKLIST\nSource: m.md\nCanonical path: /w/m.md\nSHA-256: abc\n"
                        "Required items:\n- T1 (line 2): One\n- T2 (line 5): Two\n\nManifest coverage requirements:\n"));
  // The manifest parts replace the ledger phase instead of joining it; the bare prompt above has
  // the opposite mix.
  EXPECT_FALSE(has(with, "Phase 1.5"));
  EXPECT_TRUE(has(with, "fan out only for uncovered IDs or blocking evidence gaps.\n"));
  EXPECT_TRUE(has(with, "synthesize an Evidence Ledger by manifest ID before drafting the plan:\n"));
}

TEST(UltraplanPrompts, TheRoundLimitLineFollowsTheCap) {
  {
    // The leading plus is accepted and dropped in the output, which prints 3. A new run is on
    // round 1, still below the cap, so the text speaks of a later round.
    const RoundCap cap("+3");
    EXPECT_TRUE(has(compose_start_prompt("t", "r", std::nullopt),
                    "Round limit: TAVIK_ULTRAPLAN_MAX_ROUNDS=3; ask the user whether to continue or abandon before "
                    "starting a round beyond that cap.\n"));
  }
  {
    // Here the cap equals the first round, so the limit is already reached and the wording changes
    // to "this is round 1".
    const RoundCap cap("1");
    EXPECT_TRUE(has(compose_start_prompt("t", "r", std::nullopt),
                    "Round limit: this is round 1 and TAVIK_ULTRAPLAN_MAX_ROUNDS=1; before further revision"));
  }
  {
    // The number is above the 32-bit maximum of 4294967295 and counts as no cap; it is not clamped
    // to a large one.
    const RoundCap cap("99999999999");
    EXPECT_TRUE(has(compose_start_prompt("t", "r", std::nullopt), "is unset/0"));
  }
}

TEST(UltraplanPrompts, TheResumePromptCarriesWhatTheRunHolds) {
  ultraplan::RunState s = ultraplan::new_run_state("run-1", "s", "the task", 1);
  s.phase = ultraplan::Phase::Reviewing;
  s.round = 3;
  s.requirement_ledger = {{"R1", "One", ultraplan::LedgerSource::Question, 1},
                          {"R2", "Two", ultraplan::LedgerSource::UserFeedback, 2}};
  // Comparing the whole string also proves that the sections for drift, verdict and coverage are
  // left out while the state has none of them.
  EXPECT_EQ(compose_resume_prompt(s, std::nullopt),
            "Resume local ultraplan run run-1.\n\nTask: the task\nPhase: Reviewing\nRound: 3\n\nRequirement ledger:\n"
            "- R1: One (Question, round 1)\n- R2: Two (UserFeedback, round 2)\n\n"
            "Continue the ultraplan loop from this restored runtime state.");
  s.last_coverage = ultraplan::PlanCoverage{{"R1", "R2"}, {"R3"}, {}};
  // The verdict belongs to round 2 while the run is on round 3, so the line must print the
  // record's own round.
  s.reviewer_verdicts = {{2, "FAIL", 2, ultraplan::VerdictSource::PlanHunter}};
  const std::string full = compose_resume_prompt(s, std::string("drifted."));
  EXPECT_TRUE(has(full, "Round: 3\n\nRECONCILE FIRST\ndrifted.\nBefore any further planning"));
  EXPECT_TRUE(has(full, "\nLatest reviewer verdict: FAIL (blocking gaps: 2, round 2, source: PlanHunter)\n"));
  EXPECT_TRUE(has(full, "\nLatest manifest coverage: PlanCoverageResult { covered: [\"R1\", \"R2\"], missing: [\"R3\"], "
                        "unknown_ids: [] }\n"));
}

// A manifest gone from disk: the note names its path once, with the system's own words.
TEST(UltraplanPrompts, AnUnreadableManifestIsNamedOnceWithTheSystemsWords) {
  ultraplan::RunState s = ultraplan::new_run_state("run-2", "s", "t", 1);
  // The directory does not exist, so the read fails with ENOENT, error 2. The note has to name the
  // canonical path, not the relative m.md.
  s.manifest = ultraplan::ManifestSnapshot{"m.md", "/nonexistent-tavik-dir/m.md", "m.md", "abc", {}};
  EXPECT_EQ(manifest_drift_note(s),
            "Ultraplan manifest for run run-2 could not be read at /nonexistent-tavik-dir/m.md: No such file or "
            "directory (os error 2). Reconcile the manifest before continuing planning.");
}

TEST(UltraplanPrompts, TheRejectionMessageCarriesTheLoopState) {
  const RoundCap cap("3");
  // Without a run state the message ends after the instruction, and even the cap set above leaves
  // no trace in it.
  EXPECT_EQ(plan_rejection_message(std::nullopt, std::nullopt),
            "ULTRAPLAN_PLAN_REJECTED: user rejected the /ultraplan plan. No feedback was provided. Use AskUserQuestion "
            "to ask what requirement the plan failed to satisfy before revising; do not blindly resubmit the same "
            "plan.");
  ultraplan::RunState s = ultraplan::new_run_state("run-1", "s", "t", 1);
  // Round 3 meets the cap of 3, which brings in the closing line that asks whether to continue or
  // abandon.
  s.round = 3;
  s.phase = ultraplan::Phase::Synthesizing;
  s.reviewer_verdicts = {{3, "USER_REJECTED: add tests", 1, ultraplan::VerdictSource::UserRejection}};
  const std::string message = plan_rejection_message(std::string("add tests"), s);
  EXPECT_TRUE(message.ends_with(
      "\n\nAUTHORITATIVE UPDATED /ultraplan LOOP STATE AFTER REJECTION\nrun_id: run-1\ncurrent_round: 3\n"
      "max_rounds: 3 (from TAVIK_ULTRAPLAN_MAX_ROUNDS)\ncurrent_phase: Synthesizing\nlatest_verdict:\n  round: 3\n"
      "  source: UserRejection\n  verdict: USER_REJECTED: add tests\n  blocking_gaps: 1\n"
      "Round limit: this is round 3 and TAVIK_ULTRAPLAN_MAX_ROUNDS=3; before further revision, call AskUserQuestion "
      "and ask whether to continue or abandon.\n"))
      << message;
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
