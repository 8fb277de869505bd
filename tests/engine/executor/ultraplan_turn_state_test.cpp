// The run state an ultraplan turn shares with its tools: one state per run for every turn of an
// executor, brought up to date from a newer stored copy without losing the ledger built in memory,
// and written back at the turn's end.

#include <gtest/gtest.h>

#include "engine/executor/ultraplan_turn_state.hpp"
#include "session/prompt_executor.hpp"
#include "session/ultraplan_store.hpp"
#include "types/ultraplan/policy.hpp"
#include "support/temp_dir.hpp"

namespace tavik::engine::executor {
namespace {

TEST(UltraplanTurnState, TurnsOfOneRunShareOneStateStartedFreshWhenNothingIsStored) {
  testing::TempDir dir("ultraplan-turn");
  UltraplanStateCache cache;
  auto first = cache.obtain(dir.path(), "/w", "run-1", "s");
  auto second = cache.obtain(dir.path(), "/w", "run-1", "s");
  EXPECT_EQ(first, second);
  const auto s = first->snapshot();
  EXPECT_EQ(s.round, 1u);
  EXPECT_EQ(s.phase, ultraplan::Phase::PlanModeActive);
  EXPECT_EQ(s.task, "");
  EXPECT_EQ(s.updated_at_ms, 0u);
  persist_ultraplan_state(dir.path(), "/w", *first);
  EXPECT_TRUE(session::read_ultraplan_run_state(dir.path(), "/w", "run-1"));
  EXPECT_NE(cache.obtain(dir.path(), "/w", "run-2", "s"), first);
}

TEST(UltraplanTurnState, ANewerStoredCopyReplacesMemoryButKeepsTheLedgerBuiltInMemory) {
  testing::TempDir dir("ultraplan-turn");
  ultraplan::RunState memory = ultraplan::new_run_state("run-1", "s", "t", 100);
  memory.requirement_ledger = {{"R1", "One", ultraplan::LedgerSource::Question, 1}};
  tool::UltraplanRunState handle(memory);

  // An older stored copy changes nothing.
  ultraplan::RunState disk = ultraplan::new_run_state("run-1", "s", "t", 50);
  disk.phase = ultraplan::Phase::Executing;
  ASSERT_TRUE(session::write_ultraplan_run_state(dir.path(), "/w", disk));
  refresh_ultraplan_state(dir.path(), "/w", handle);
  EXPECT_EQ(handle.snapshot(), memory);

  // A newer one wins, with memory's ledger and a manifest rendered from it.
  disk.updated_at_ms = 200;
  disk.round = 2;
  ASSERT_TRUE(session::write_ultraplan_run_state(dir.path(), "/w", disk));
  refresh_ultraplan_state(dir.path(), "/w", handle);
  const auto now = handle.snapshot();
  EXPECT_EQ(now.phase, ultraplan::Phase::Executing);
  EXPECT_EQ(now.round, 2u);
  EXPECT_EQ(now.requirement_ledger, memory.requirement_ledger);
  ASSERT_TRUE(now.manifest);
  EXPECT_TRUE(now.manifest->from_ledger());

  // A manifest file's snapshot stays as stored.
  disk.updated_at_ms = 300;
  disk.manifest = ultraplan::ManifestSnapshot{"m.md", "/m.md", "m.md", "h", {}};
  ASSERT_TRUE(session::write_ultraplan_run_state(dir.path(), "/w", disk));
  refresh_ultraplan_state(dir.path(), "/w", handle);
  EXPECT_EQ(handle.snapshot().manifest, disk.manifest);
  EXPECT_EQ(handle.snapshot().requirement_ledger, memory.requirement_ledger);
}

// A run's policy gives the turn its run's state; an ultrawork turn's controller policy and a policy
// without a name give none, so nothing is stored that a resumed session would take for a run.
TEST(UltraplanTurnState, OnlyARunsPolicyGivesTheTurnARunState) {
  testing::TempDir dir("ultraplan-turn");
  UltraplanStateCache cache;
  const session::TurnToolPolicy controller = session::workflow_controller_policy();
  const struct {
    const char* label;
    tool::ToolPolicy policy;
    bool in_run;
  } cases[] = {
      {"ultraplan run", {"run-7", {}, std::make_shared<ultraplan::RuntimePolicy>()}, true},
      {"ultrawork controller", {controller.name, controller.allowed_tools, controller.ultraplan}, false},
      {"no name", {"", {"Read"}, nullptr}, false},
  };
  for (const auto& c : cases) {
    tool::ToolContext context = tool::ToolContext().with_tool_policy(c.policy);
    auto state = attach_ultraplan_state(cache, dir.path(), "/w", "s", context);
    EXPECT_EQ(state != nullptr, c.in_run) << c.label;
    EXPECT_EQ(context.ultraplan_state, state) << c.label;
    EXPECT_EQ(context.ultraplan_hook != nullptr, c.in_run) << c.label;
    if (!state) continue;
    EXPECT_EQ(state->snapshot().run_id, c.policy.name) << c.label;
    persist_ultraplan_state(dir.path(), "/w", *state);
  }
  const auto runs = session::list_ultraplan_runs(dir.path(), "/w");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run_id, "run-7");
}

}  // namespace
}  // namespace tavik::engine::executor
