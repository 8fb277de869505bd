// The requirement ledger of an ultraplan run as the model keeps it: established once for a run
// without a manifest file, added to from feedback, listed; the ledger manifest follows it.
#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"
#include "tools-plan/exit_plan_mode_tool.hpp"
#include "tools-plan/plan_ledger_tool.hpp"

namespace tavik::tools_plan {
namespace {

// Turns pairs into the array the tool takes, in the order given: {{"R1", "One"}} becomes [{"id":
// "R1", "title": "One"}]. Nothing is checked here, so blank, padded and repeated ids reach the
// tool as written.
json::Value items(std::initializer_list<std::pair<const char*, const char*>> list) {
  json::Value out = json::Value::array();
  for (const auto& [id, title] : list) out.push_back({{"id", id}, {"title", title}});
  return out;
}

// The state is the same object the context points to, so a test can look through it at what the
// tool changed.
struct LedgerRun {
  std::shared_ptr<tool::UltraplanRunState> state;
  tool::ToolContext context;
};

// Builds a context with both things the tool depends on: the policy, without which permission is
// denied, and the run state, without which a call fails. They are separate members, so a test can
// remove one and keep the other. With no manifest given, the run starts without one.
LedgerRun ledger_run(std::uint32_t round, std::optional<ultraplan::ManifestSnapshot> manifest = std::nullopt) {
  ultraplan::RunState s = ultraplan::new_run_state("run-1", "s", "t", 1, std::move(manifest));
  s.round = round;
  // The round is set before this move; from here on the state is reached only through the shared
  // handle.
  auto state = std::make_shared<tool::UltraplanRunState>(std::move(s));
  tool::ToolContext context;
  auto policy = std::make_shared<ultraplan::RuntimePolicy>();
  policy->run_id = "run-1";
  context.tool_policy = tool::ToolPolicy{"run-1", {}, policy};
  context.ultraplan_state = state;
  return {state, context};
}

TEST(PlanLedgerTool, TheLedgerIsSetOnceAddedToAndRenderedAsTheRunsManifest) {
  async::Runtime rt;
  PlanLedgerTool tool;
  LedgerRun r = ledger_run(0);
  auto set = rt.block_on(tool.call({{"operation", "set_requirements"}, {"items", items({{"R1", "One"}, {"R2", "Two"}})}},
                                   r.context));
  ASSERT_TRUE(set.ok()) << set.error().display();
  // The answer reports the run's real round, 0, while an item added before the first round is
  // recorded under round 1, as the next comparison shows.
  EXPECT_EQ(set.value().at("round"), 0);
  ASSERT_EQ(set.value().at("requirements").size(), 2u);
  EXPECT_EQ(set.value().at("requirements")[0],
            json::Value({{"id", "R1"}, {"title", "One"}, {"source", "question"}, {"round_added", 1}}));
  EXPECT_EQ(set.value().at("manifest").at("source_path"), "ledger");
  EXPECT_EQ(set.value().at("manifest").at("items")[1].at("line"), 2);

  // R3 is a new id, so the refusal comes from the ledger being filled already and not from a clash
  // of ids.
  auto again = rt.block_on(tool.call({{"operation", "set_requirements"}, {"items", items({{"R3", "x"}})}}, r.context));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "set_requirements can only be used before the requirement ledger is initialized");

  // R5 goes in before R1 clashes; the manifest is rebuilt only by the next successful call.
  auto clash = rt.block_on(tool.call({{"operation", "add"}, {"items", items({{"R5", "Five"}, {"R1", "dup"}})}}, r.context));
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "requirement id `R1` already exists");
  EXPECT_EQ(r.state->snapshot().requirement_ledger.size(), 3u);
  // The ledger holds R1, R2 and R5 after the failed add, while the manifest still has the two
  // items of set_requirements.
  EXPECT_EQ(r.state->snapshot().manifest->items.size(), 2u);
  auto list = rt.block_on(tool.call({{"operation", "list"}}, r.context));
  ASSERT_TRUE(list.ok());
  // A list adds nothing itself, yet it brings the manifest up to three items.
  EXPECT_EQ(list.value().at("manifest").at("items").size(), 3u);
  // The source follows the operation: R5 came through add and is user_feedback, while
  // set_requirements marked its items as question.
  EXPECT_EQ(list.value().at("requirements")[2].at("source"), "user_feedback");
}

TEST(PlanLedgerTool, AManifestFileRunKeepsItsManifestAndRefusesSetRequirements) {
  async::Runtime rt;
  PlanLedgerTool tool;
  const ultraplan::ManifestSnapshot file{"m.md", "/m.md", "m.md", "h", {{"T1", "One", 1, true}}};
  LedgerRun r = ledger_run(2, file);
  // The ledger is empty here, so it is the manifest from the file that blocks the operation, with
  // a message of its own.
  auto set = rt.block_on(tool.call({{"operation", "set_requirements"}, {"items", items({{"R1", "x"}})}}, r.context));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "set_requirements cannot overwrite manifest-sourced requirements");
  auto add = rt.block_on(tool.call({{"operation", "add"}, {"items", items({{"R9", "From feedback"}})}}, r.context));
  ASSERT_TRUE(add.ok());
  // The first ledger entry is R9: the file's T1 is not copied into the ledger. Round 2 is recorded
  // as it is, unlike round 0 in the test above.
  EXPECT_EQ(add.value().at("requirements")[0].at("round_added"), 2);
  // The whole snapshot is compared, so feedback added to such a run stays in the ledger and does
  // not reach the manifest.
  EXPECT_EQ(r.state->snapshot().manifest, file);
}

TEST(PlanLedgerTool, InputIsCheckedItemByItemAndOnlyARunMayUseIt) {
  async::Runtime rt;
  PlanLedgerTool tool;
  struct Case {
    json::Value input;
    const char* message;  // empty: valid
  };
  // For list the items are not looked at, so even a number passes. Ids are trimmed first and then
  // compared with case: " R1 " and "r1" differ, but " R1" and "R1" are duplicates. A blank inside
  // an id is refused, and so is the two-byte UTF-8 letter after the R, being outside ASCII.
  // Operation names are matched with case too.
  const Case cases[] = {
      {{{"operation", "list"}, {"items", 5}}, ""},
      {{{"operation", "add"}, {"items", items({{" R1 ", "ok"}, {"r1", "ok"}})}}, ""},
      {{{"operation", "add"}, {"items", items({{"R 1", "x"}})}}, "invalid requirement id `R 1`; use ASCII letters, digits, '_', '-', or '.'"},
      {{{"operation", "add"}, {"items", items({{"R\xC3\xA9", "x"}})}}, "invalid requirement id `R\xC3\xA9`; use ASCII letters, digits, '_', '-', or '.'"},
      {{{"operation", "add"}, {"items", items({{"R1", " "}})}}, "requirement `R1` must have a non-empty title"},
      {{{"operation", "add"}, {"items", items({{" R1", "a"}, {"R1", "b"}})}}, "duplicate requirement id `R1`"},
      {{{"operation", "List"}}, "invalid PlanLedger input: unknown variant `List`"},
      {{{"operation", "add"}}, "invalid PlanLedger input: missing field `items`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // Only the input is passed, so this check finds duplicates within one request; a clash with an
    // id already in the ledger is found by call.
    auto v = rt.block_on(tool.validate_input(c.input));
    ASSERT_TRUE(v.ok());
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(v.value().result) << v.value().message.value_or("");
    } else {
      EXPECT_FALSE(v.value().result);
      // Only the start is compared, so a message may go on after the part given in the table.
      EXPECT_TRUE(v.value().message.value_or("").starts_with(c.message)) << v.value().message.value_or("");
      EXPECT_EQ(v.value().error_code, 400);
    }
  }
  auto denied = rt.block_on(tool.check_permissions({{"operation", "list"}}, tool::ToolContext{}));
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied.value().behavior, permissions::PermissionBehavior::Deny);
  EXPECT_EQ(denied.value().message, "PlanLedger is only available while an /ultraplan execution policy is active");
  LedgerRun r = ledger_run(1);
  // The policy stays in place, so the failure can only come from the missing state.
  r.context.ultraplan_state.reset();
  auto no_state = rt.block_on(tool.call({{"operation", "list"}}, r.context));
  ASSERT_FALSE(no_state.ok());
  EXPECT_EQ(no_state.error().message(), "PlanLedger requires an active /ultraplan run-state handle");
}

TEST(ExitPlanModeTool, APlanMustCoverTheRunsManifestBeforeAnyoneIsAsked) {
  async::Runtime rt;
  ExitPlanModeTool tool;
  // The last value of an item decides whether it must be covered: R3 has false, and no case below
  // reports it as missing.
  const ultraplan::ManifestSnapshot m{"m.md", "/m.md", "m.md", "h",
                                      {{"R1", "a", 1, true}, {"R2", "b", 2, true}, {"R3", "c", 3, false}}};
  LedgerRun r = ledger_run(1, m);
  struct Case {
    const char* plan;
    const char* problems;  // empty: valid
  };
  // The heading and the markers are checked separately, and the problems are joined with "; ".
  // Unknown ids are reported sorted: the plan names Z before A, the message says A, Z.
  const Case cases[] = {
      {"## Manifest Coverage\n[COVERS:R1] [COVERS:R2]", ""},
      {"[COVERS:R1] [COVERS:R2]", "missing required `## Manifest Coverage` section"},
      {"x", "missing required `## Manifest Coverage` section; missing coverage marker(s): R1, R2"},
      {"## Manifest Coverage\n[COVERS:R1] [COVERS:R2] [COVERS:Z] [COVERS:A]", "unknown coverage marker ID(s): A, Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    auto check = rt.block_on(tool.validate_in_context({{"plan", c.plan}}, r.context));
    if (std::string(c.problems).empty()) {
      ASSERT_TRUE(check.ok());
      EXPECT_TRUE(check.value().result);
      continue;
    }
    // The refusal is an error of the validation itself, not a false result as with PlanLedger, so
    // the value must not be read here.
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().message(), std::string("ExitPlanMode plan does not satisfy active /ultraplan manifest "
                                                   "coverage: ") +
                                           c.problems +
                                           ". Add `## Manifest Coverage` with `- [COVERS:ID] ...` for every "
                                           "required manifest item.");
  }
  // Without a run nothing is checked.
  auto plain = rt.block_on(tool.validate_in_context({{"plan", "x"}}, tool::ToolContext{}));
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain.value().result);
}

}  // namespace
}  // namespace tavik::tools_plan
