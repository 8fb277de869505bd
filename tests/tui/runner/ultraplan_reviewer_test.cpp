// The verdict a reviewer worker's final text reports, and how a finished reviewer of the run is
// taken into the run's stored state and the status panel once.

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "session/ultraplan_store.hpp"
#include "tui/runner/ultraplan/reviewer_ingest.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Checks how free reviewer text becomes a verdict with a gap count, and how
// ingest_completed_reviewers carries one from the task registry into both the App's active run and
// the run state on disk. The parser is tried alone on a table of texts. The ingest test first sets
// up both copies of the run with the same id, round and phase, then makes two passes that share
// one set of task ids.
TEST(UltraplanReviewer, VerdictAndBlockingGapsAreReadFromTheFinalText) {
  struct Case {
    const char* text;
    const char* verdict;
    std::uint32_t gaps;
  };
  // The first recognised verdict wins: "unknown" ends the search, while "maybe" is passed over for
  // the "pass" after it. A FAIL without a count has 1 gap, "none" gives 0, and a list is split at
  // the semicolon, giving 2. The values 99999999999 and -1 are not taken as counts and yield 1,
  // even beside a PASS.
  const Case cases[] = {
      {"Verdict - fail", "FAIL", 1},
      {"VERDICT: Passed with notes", "PASS", 0},
      {"verdict: unknown for now\nverdict: pass", "UNKNOWN", 0},
      {"verdict: maybe\nverdict: pass", "PASS", 0},
      {"nothing here", "UNKNOWN", 0},
      {"VERDICT: FAIL\nBLOCKING_GAPS: none", "FAIL", 0},
      {"VERDICT: FAIL\nBLOCKING_GAPS: - missing test; * no rollback", "FAIL", 2},
      {"VERDICT: FAIL\nBLOCKING_GAPS: 3", "FAIL", 3},
      {"VERDICT: FAIL\nBLOCKING_GAPS: 99999999999", "FAIL", 1},
      {"VERDICT: PASS\nBLOCKING_GAPS: -1", "PASS", 1},
      {"VERDICT: pas\xC3\xA9", "UNKNOWN", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReviewerVerdict v = parse_reviewer_verdict(c.text);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.blocking_gaps, c.gaps);
  }
}

// The metadata ties the task to a run and a role, and the reviewer's words sit under final_text in
// the result. The id is not set here because register_task is given it.
coordinator::TaskSnapshot reviewer(coordinator::TaskStatus status, const char* run, const char* role,
                                   std::string final_text) {
  coordinator::TaskSnapshot task;
  task.kind = coordinator::TaskKind::LocalAgent;
  task.status = status;
  task.description = "check the plan";
  task.metadata = json::Value{{"ultraplan_id", run}, {"ultraplan_role", role}};
  task.result = json::Value{{"final_text", std::move(final_text)}};
  return task;
}

TEST(UltraplanReviewer, AFinishedReviewerOfTheRunIsTakenInOnce) {
  // The process id keeps test processes running side by side apart, and the removal clears a tree
  // left by an earlier run with the same id.
  const auto root = std::filesystem::temp_directory_path() / ("tavik-reviewer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  local_session::LocalEngineSession session;
  session.session_id = "s1";
  session.projects_dir = root / "projects";
  session.cwd = (root / "work").string();
  ultraplan::RunState state = ultraplan::new_run_state("ultraplan-1", "s1", "tidy the parser", 1000, std::nullopt);
  state.round = 2;
  state.phase = ultraplan::Phase::Reviewing;
  ASSERT_TRUE(session::write_ultraplan_run_state(session.projects_dir, session.cwd, state));

  App app;
  ActiveUltraplan run;
  run.run_id = "ultraplan-1";
  run.round = 2;
  run.phase = ultraplan::Phase::Reviewing;
  app.ultraplan = run;

  using coordinator::TaskStatus;
  coordinator::TaskRegistry registry;
  // Only r1 meets every condition. The others each miss one: r2 belongs to another run, r3 is
  // still running and r4 has another role. All three say PASS, so taking one in would alter the
  // verdict checked below.
  registry.register_task("r1", reviewer(TaskStatus::Completed, "ultraplan-1", "reviewer", "VERDICT: FAIL\nBLOCKING_GAPS: 2"), {});
  registry.register_task("r2", reviewer(TaskStatus::Completed, "ultraplan-2", "reviewer", "VERDICT: PASS"), {});
  registry.register_task("r3", reviewer(TaskStatus::Running, "ultraplan-1", "reviewer", "VERDICT: PASS"), {});
  registry.register_task("r4", reviewer(TaskStatus::Completed, "ultraplan-1", "researcher", "VERDICT: PASS"), {});

  std::set<std::string> ingested;
  ingest_completed_reviewers(app, session, registry, ingested);
  ingest_completed_reviewers(app, session, registry, ingested);  // a later pass takes nothing twice
  // Skipped tasks stay out of the set, so r3 is not marked as handled while it is still running.
  EXPECT_EQ(ingested, (std::set<std::string>{"r1"}));
  const ultraplan::VerdictRecord fail{2, "FAIL", 2, ultraplan::VerdictSource::Agent};
  EXPECT_EQ(app.ultraplan->last_verdict, fail);
  // A failed review with gaps sends the run back to synthesis, under that phase's policy.
  EXPECT_EQ(app.ultraplan->phase, ultraplan::Phase::Synthesizing);
  // An assertion, not an expectation, since the next line dereferences the optional.
  ASSERT_TRUE(app.ultraplan->policy);
  EXPECT_EQ(app.ultraplan->policy->phase, "synthesizing");
  // Reading back from disk shows that store and App agree. The one-element list also proves that
  // the second pass appended no duplicate record.
  const auto stored = session::read_ultraplan_run_state(session.projects_dir, session.cwd, "ultraplan-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->reviewer_verdicts, std::vector<ultraplan::VerdictRecord>{fail});
  EXPECT_EQ(stored->phase, ultraplan::Phase::Synthesizing);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
