// The block a worker of an ultraplan run reads before its own prompt.

#include <gtest/gtest.h>

#include "types/ultraplan/worker_context.hpp"

namespace tavik::ultraplan {
namespace {

// Two cards, one with an ID in covers and one without, let the tests tell a selected card from the
// full list. The enforce flag is not set here, so the enforce mode expected in the text is the
// default of RuntimePolicy.
ultraplan::RuntimePolicy policy() {
  ultraplan::RuntimePolicy p;
  p.run_id = "run-1";
  p.phase = "ultrawork_execution";
  p.read_only = false;
  p.plan_fidelity = true;
  p.execution_cards = {{"1", "R1", {"a.rs", "b.rs"}, "c1", "v1"}, {"2", std::nullopt, {}, "c2", "v2"}};
  return p;
}

TEST(UltraplanWorkerContext, WithoutARunTheBaseTextComesBackUnchanged) {
  // Without a policy no block is added, and an absent base stays absent instead of turning into an
  // empty string.
  EXPECT_EQ(ultraplan_role_context(std::string("do it"), nullptr, json::Value::object()), "do it");
  EXPECT_EQ(ultraplan_role_context(std::nullopt, nullptr, json::Value::object()), std::nullopt);
}

TEST(UltraplanWorkerContext, TheBlockNamesTheRunRoleRulesCardsAndDrift) {
  ultraplan::RuntimePolicy p = policy();
  const std::string text =
      *ultraplan_role_context(std::string("base"), &p, {{"ultraplan_role", " reviewer "}, {"execution_card", "R1"}});
  EXPECT_TRUE(text.starts_with("TAVIK LOCAL ULTRAPLAN WORKER CONTEXT\n- ultraplan_id: run-1\n- ultraplan_phase: "
                               "ultrawork_execution\n- ultraplan_role: reviewer\n- ultraplan_policy_mode: enforce\n"
                               "Permissions: this implementation worker is in plan-fidelity execution."))
      << text;
  EXPECT_NE(text.find("Execution Cards from run state:\n- Step 1 [COVERS:R1]\n  files: a.rs, b.rs\n  change: c1\n"
                      "  verify: v1\n\n\nHash Drift Guard: no drift recorded"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Step 2"), std::string::npos) << "only the requested card";
  // The base prompt comes last, after a blank line, so the worker reads the run's rules before its
  // task.
  EXPECT_TRUE(text.ends_with("for stored Execution Card files.\n\nbase"));

  // The read-only flag wins; a role that is not text reads as researcher; unmatched ids list all.
  p.read_only = true;
  // No current hash and a true last field describe a file that is gone, so the drift line can show
  // only the stored hash.
  p.hash_drift = {{"/a.rs", "s", std::nullopt, true}};
  const std::string ro = *ultraplan_role_context(std::string("  "), &p, {{"ultraplan_role", 5}, {"execution_cards", {"Z"}}});
  EXPECT_NE(ro.find("- ultraplan_role: researcher\n- ultraplan_policy_mode: enforce\nRestrictions: this is a local-only, read-only"), std::string::npos) << ro;
  EXPECT_NE(ro.find("- Step 2\n"), std::string::npos) << ro;
  // The blank base adds nothing, so the text ends with the drift line.
  EXPECT_TRUE(ro.ends_with("- DEVIATION Missing: /a.rs (stored s)\n")) << ro;
  p.execution_cards.clear();
  // A null in place of the arguments object is accepted, and the block is produced even without a
  // base.
  EXPECT_NE(ultraplan_role_context(std::nullopt, &p, nullptr)->find("Execution Cards: none supplied in run state."),
            std::string::npos);
}

}  // namespace
}  // namespace tavik::ultraplan
