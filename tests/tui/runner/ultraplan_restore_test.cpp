// A session's unfinished ultraplan run is taken up again as the interface opens, with a line that
// names it as it was stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/ultraplan_store.hpp"
#include "support/temp_dir.hpp"
#include "tui/runner/ultraplan/run.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

std::vector<std::string> system_lines(const App& app) {
  std::vector<std::string> out;
  for (const auto& entry : app.transcript.entries)
    if (const auto* row = entry.get_if<protocol::SystemMessage>()) out.push_back(row->content.value_or(""));
  return out;
}

TEST(UltraplanRestore, TheRestoreLineNamesTheStoredRoundAndPhase) {
  struct Case {
    ultraplan::Phase phase;
    std::uint32_t round;
    std::vector<std::string> lines;  // what the transcript shows
    std::uint32_t app_round;         // 0: no run attached
  };
  const Case cases[] = {
      {ultraplan::Phase::Researching,
       1,
       {"Restored active ultraplan run ultraplan-1 (phase Researching, round 1)."},
       1},
      {ultraplan::Phase::AwaitingPlanApproval,
       7,
       {"Restored active ultraplan run ultraplan-1 (phase AwaitingPlanApproval, round 7)."},
       7},
      // A stored 0 is shown as stored; the run itself goes on as its first round.
      {ultraplan::Phase::Synthesizing,
       0,
       {"Restored active ultraplan run ultraplan-1 (phase Synthesizing, round 0)."},
       1},
      {ultraplan::Phase::Done, 3, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.round));
    tavik::testing::TempDir dir("ultraplan-restore");
    local_session::LocalEngineSession session;
    session.session_id = "s1";
    session.projects_dir = dir.path() / "projects";
    session.cwd = (dir.path() / "work").string();
    ultraplan::RunState state = ultraplan::new_run_state("ultraplan-1", "s1", "tidy the parser", 1000, std::nullopt);
    state.round = c.round;
    state.phase = c.phase;
    ASSERT_TRUE(session::write_ultraplan_run_state(session.projects_dir, session.cwd, state));

    App app;
    restore_session_run(app, session);
    EXPECT_EQ(system_lines(app), c.lines);
    EXPECT_EQ(app.ultraplan.has_value(), c.app_round != 0);
    if (app.ultraplan) EXPECT_EQ(app.ultraplan->round, c.app_round);
  }
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
