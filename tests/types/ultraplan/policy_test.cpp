// The tool policy of an ultraplan run: which calls pass, which are refused and why, and the
// policies the planning stage and the hand-offs build from the environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "types/ultraplan/policy.hpp"

namespace tavik::ultraplan {
namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {}
  ~EnvGuard() { ::unsetenv(name_); }
  void set(const char* value) const { ::setenv(name_, value, 1); }
  const char* name_;
};

TEST(UltraplanPolicy, CallsAreCheckedByNameOrAliasShellFirstThenDeniedThenAllowed) {
  RuntimePolicy p;
  p.allowed_tools = {"View", "PowerShell", "Edit"};
  p.denied_tools = {"Edit"};
  p.deny_shell = true;
  struct Case {
    const char* name;
    std::vector<std::string> aliases;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"Shell", {"Bash"}, "shell tools are denied by ultraplan shell_policy=DenyShell"},
      {"PowerShell", {}, "shell tools are denied by ultraplan shell_policy=DenyShell"},
      {"Edit", {}, "tool Edit is denied by the active ultraplan policy"},
      {"Read", {"View"}, std::nullopt},
      {"read", {}, "tool read is not in the active ultraplan allowed_tools list"},
      {"mcp__srv__tool", {}, "tool mcp__srv__tool is not in the active ultraplan allowed_tools list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_tool_policy(p, c.name, c.aliases), c.reason);
  }
  EXPECT_EQ(check_tool_policy(RuntimePolicy{}, "Read", {}), "tool Read is not in the active ultraplan allowed_tools list");
}

TEST(UltraplanPolicy, ThePlanningPolicyFollowsTheEnvironment) {
  const EnvGuard runtime("TAVIK_ULTRAPLAN_RUNTIME"), enforce("TAVIK_ULTRAPLAN_POLICY_ENFORCE"),
      review("TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW");
  auto p = build_runtime_policy("run", Phase::AwaitingPlanApproval, std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->phase, "awaitingplanapproval");
  EXPECT_TRUE(p->enforce && p->read_only && p->deny_shell && p->local_only && !p->plan_fidelity);
  EXPECT_EQ(p->allowed_tools.size(), 9u);
  EXPECT_EQ(tool_name_set(*p), (std::set<std::string>{"Agent", "AskUserQuestion", "ExitPlanMode", "RunWorkflow", "Workflow"}));
  EXPECT_EQ(p->denied_tools.size(), 16u);

  review.set(" OFF ");
  enforce.set("Observe");
  p = build_runtime_policy("run", Phase::PlanModeActive, std::nullopt);
  EXPECT_EQ(p->allowed_tools.size(), 7u);
  EXPECT_EQ(tool_name_set(*p), (std::set<std::string>{"Agent", "AskUserQuestion", "ExitPlanMode"}));
  EXPECT_FALSE(p->enforce);
  enforce.set("warn");
  EXPECT_TRUE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt)->enforce);

  runtime.set(" Off ");
  EXPECT_FALSE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt));
  runtime.set("");
  EXPECT_TRUE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt));
}

TEST(UltraplanPolicy, TheHandOffPoliciesDeriveTheirLists) {
  const EnvGuard enforce("TAVIK_ULTRAPLAN_POLICY_ENFORCE");
  enforce.set("observe");
  RuntimePolicy planning = *build_runtime_policy("run", Phase::Reviewing, std::nullopt);
  const RuntimePolicy ceo = ceo_policy(planning);
  EXPECT_EQ(ceo.phase, "ceo");
  EXPECT_EQ(ceo.allowed_tools.size(), 30u);
  EXPECT_EQ(std::count(ceo.allowed_tools.begin(), ceo.allowed_tools.end(), "Read"), 1);
  EXPECT_TRUE(ceo.denied_tools.empty());
  EXPECT_FALSE(ceo.read_only || ceo.deny_shell || ceo.enforce);
  EXPECT_TRUE(tool_name_set(ceo).empty());
  const RuntimePolicy ultrawork = ultrawork_execution_policy("run");
  EXPECT_TRUE(ultrawork.enforce) << "ultrawork is enforced whatever the environment says";
  EXPECT_EQ(ultrawork.denied_tools.size(), 22u);
  EXPECT_EQ(check_tool_policy(ultrawork, "Agent", {}), "tool Agent is denied by the active ultraplan policy");
  EXPECT_EQ(check_tool_policy(ultrawork, "Workflow", {}), std::nullopt);
}

TEST(UltraplanPolicy, TheRoundCapReadsAnUnsignedNumberOrNothing) {
  const EnvGuard cap("TAVIK_ULTRAPLAN_MAX_ROUNDS");
  EXPECT_EQ(max_rounds_from_env(), 0u);
  for (auto [value, expected] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"+3", 3}, {" 7 ", 7}, {"-1", 0}, {"abc", 0}, {"99999999999", 0}, {"", 0}}) {
    cap.set(value);
    EXPECT_EQ(max_rounds_from_env(), expected) << value;
  }
}

}  // namespace
}  // namespace tavik::ultraplan
