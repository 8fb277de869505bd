// The tool policy of an ultraplan run: which calls pass, which are refused and why, and the
// policies the planning stage and the hand-offs build from the environment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "types/ultraplan/policy.hpp"
#include "types/ultraplan/workflow_policy.hpp"
#include "platform/base/environment.hpp"

namespace tavik::ultraplan {
namespace {

// Clears the override of one environment variable when the scope ends, also when an ASSERT leaves
// the test early, so a value set here does not leak into later tests. The constructor changes
// nothing; a test calls set when it wants a value.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {}
  ~EnvGuard() { tavik::env::set_override(name_, std::nullopt); }
  void set(const char* value) const { tavik::env::set_override(name_, value); }
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
};

TEST(UltraplanPolicy, CallsAreCheckedByNameOrAliasShellFirstThenDeniedThenAllowed) {
  RuntimePolicy p;
  // The lists overlap on purpose. PowerShell is allowed yet refused by the shell rule, and Edit is
  // in both lists to show that denial beats permission.
  p.allowed_tools = {"View", "PowerShell", "Edit"};
  p.denied_tools = {"Edit"};
  p.deny_shell = true;
  struct Case {
    const char* name;
    std::vector<std::string> aliases;
    std::optional<std::string> reason;
  };
  // Read passes through its alias View, while read fails because names are compared with their
  // case. A refusal names the tool as it was called, not the alias that matched.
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
  // A default policy has an empty allow list, and that refuses a tool instead of letting
  // everything through.
  EXPECT_EQ(check_tool_policy(RuntimePolicy{}, "Read", {}), "tool Read is not in the active ultraplan allowed_tools list");
}

TEST(UltraplanPolicy, ThePlanningPolicyFollowsTheEnvironment) {
  const EnvGuard runtime("TAVIK_ULTRAPLAN_RUNTIME"), enforce("TAVIK_ULTRAPLAN_POLICY_ENFORCE"),
      review("TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW");
  auto p = build_runtime_policy("run", Phase::AwaitingPlanApproval, std::nullopt);
  ASSERT_TRUE(p);
  // The phase is the enumerator's name in lower case with no separators, unlike the underscored
  // form used in stored run files.
  EXPECT_EQ(p->phase, "awaitingplanapproval");
  EXPECT_TRUE(p->enforce && p->read_only && p->deny_shell && p->local_only && !p->plan_fidelity);
  EXPECT_EQ(p->allowed_tools.size(), 9u);
  // The set holds five names although nine tools are allowed, so it is a selection from the list
  // and not a copy of it.
  EXPECT_EQ(tool_name_set(*p), (std::set<std::string>{"Agent", "AskUserQuestion", "ExitPlanMode", "RunWorkflow", "Workflow"}));
  EXPECT_EQ(p->denied_tools.size(), 16u);

  // Blanks and letter case are ignored in the value. Turning the review off removes RunWorkflow
  // and Workflow, which takes the allowed tools from nine to seven and the name set from five to
  // three.
  review.set(" OFF ");
  enforce.set("Observe");
  p = build_runtime_policy("run", Phase::PlanModeActive, std::nullopt);
  EXPECT_EQ(p->allowed_tools.size(), 7u);
  EXPECT_EQ(tool_name_set(*p), (std::set<std::string>{"Agent", "AskUserQuestion", "ExitPlanMode"}));
  EXPECT_FALSE(p->enforce);
  // Only observe lifts enforcement in these cases; another word such as warn leaves it on, so a
  // mistyped mode does not weaken the policy.
  enforce.set("warn");
  EXPECT_TRUE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt)->enforce);

  runtime.set(" Off ");
  // Off yields no policy at all, which callers must tell apart from a policy that merely does not
  // enforce.
  EXPECT_FALSE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt));
  // An empty value does not count as off, so the policy is built again.
  runtime.set("");
  EXPECT_TRUE(build_runtime_policy("run", Phase::PlanModeActive, std::nullopt));
}

TEST(UltraplanPolicy, TheHandOffPoliciesDeriveTheirLists) {
  const EnvGuard enforce("TAVIK_ULTRAPLAN_POLICY_ENFORCE");
  // With observe set, the two hand-offs below can be told apart: the CEO policy ends up not
  // enforcing, the ultrawork policy enforces regardless.
  enforce.set("observe");
  RuntimePolicy planning = *build_runtime_policy("run", Phase::Reviewing, std::nullopt);
  const RuntimePolicy ceo = ceo_policy(planning);
  EXPECT_EQ(ceo.phase, "ceo");
  EXPECT_EQ(ceo.allowed_tools.size(), 30u);
  // Exactly one entry: Read must be neither lost nor repeated when the CEO list is put together.
  EXPECT_EQ(std::count(ceo.allowed_tools.begin(), ceo.allowed_tools.end(), "Read"), 1);
  EXPECT_TRUE(ceo.denied_tools.empty());
  EXPECT_FALSE(ceo.read_only || ceo.deny_shell || ceo.enforce);
  EXPECT_TRUE(tool_name_set(ceo).empty());
  const RuntimePolicy ultrawork = ultrawork_execution_policy("run");
  EXPECT_TRUE(ultrawork.enforce) << "ultrawork is enforced whatever the environment says";
  EXPECT_EQ(ultrawork.denied_tools.size(), 22u);
  EXPECT_EQ(check_tool_policy(ultrawork, "Agent", {}), "tool Agent is denied by the active ultraplan policy");
  // Ultrawork may start a workflow but not an agent directly; agents come from the workflow, under
  // the child policy tested below.
  EXPECT_EQ(check_tool_policy(ultrawork, "Workflow", {}), std::nullopt);
}

// The agents a workflow starts: only under a workflow controller (plain, or the ultrawork hand-off
// of a run), with the run's context carried and a list that edits but never fans out further.
TEST(UltraplanPolicy, AWorkflowsAgentsGetTheirOwnPolicyFromTheController) {
  const RuntimePolicy plain = workflow_controller_policy();
  EXPECT_EQ(plain.run_id, "workflow_controller");
  EXPECT_EQ(check_tool_policy(plain, "Read", {}), std::nullopt);
  EXPECT_EQ(check_tool_policy(plain, "Edit", {}), "tool Edit is denied by the active ultraplan policy");
  // Edit is refused by the deny list, this tool only because the allow list does not name it. The
  // differing messages show which rule decided.
  EXPECT_EQ(check_tool_policy(plain, "mcp__srv__x", {}), "tool mcp__srv__x is not in the active ultraplan allowed_tools list");
  EXPECT_EQ(tool_name_set(plain),
            (std::set<std::string>{"Agent", "AskUserQuestion", "ExitPlanMode", "RunWorkflow", "Workflow"}));
  EXPECT_TRUE(is_plain_workflow_controller(plain));
  // Both kinds of controller may start agents, but only the one without a run of its own counts as
  // plain.
  EXPECT_FALSE(is_plain_workflow_controller(ultrawork_execution_policy("run-7")));

  RuntimePolicy ultrawork = ultrawork_execution_policy("run-7");
  // Cards, manifest and drift get recognisable values so that the comparisons below prove they
  // reach the child and are not rebuilt empty.
  ultrawork.execution_cards = {ExecutionCard{"Step 1", "R1", {"src/a.txt"}, "change", "verify"}};
  ultrawork.manifest = ManifestSnapshot{"m.md", "/w/m.md", "m.md", "abc", {}};
  ultrawork.hash_drift = {HashDriftEntry{"src/a.txt", "old", std::nullopt, true}};
  // Ultrawork policies start out enforced, so the flag is cleared by hand; otherwise a child that
  // ignored its parent's mode would pass unnoticed.
  ultrawork.enforce = false;

  const auto child = workflow_agent_policy(ultrawork);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->run_id, "run-7");
  EXPECT_EQ(child->phase, "ultrawork_child");
  EXPECT_EQ(child->execution_cards, ultrawork.execution_cards);
  EXPECT_EQ(child->manifest, ultrawork.manifest);
  EXPECT_EQ(child->hash_drift, ultrawork.hash_drift);
  EXPECT_FALSE(child->enforce) << "the controller's mode carries over";
  EXPECT_FALSE(child->read_only || child->deny_shell);
  // The parent's names for starting agents and workflows must not reach the child, or it could fan
  // out again.
  EXPECT_TRUE(tool_name_set(*child).empty());
  struct Case {
    const char* tool;
    std::vector<std::string> aliases;
    std::optional<std::string> reason;
  };
  // Shell passes here because deny_shell is false. Task is refused through its alias Agent, so
  // renaming a tool does not get round the deny list. Workflow is refused by being absent from the
  // allow list, hence its different message.
  for (const Case& c : std::vector<Case>{
           {"Edit", {}, std::nullopt},
           {"Shell", {"Bash"}, std::nullopt},
           {"Agent", {}, "tool Agent is denied by the active ultraplan policy"},
           {"Task", {"Agent"}, "tool Task is denied by the active ultraplan policy"},
           {"CronCreate", {}, "tool CronCreate is denied by the active ultraplan policy"},
           {"Workflow", {}, "tool Workflow is not in the active ultraplan allowed_tools list"},
       }) {
    EXPECT_EQ(check_tool_policy(*child, c.tool, c.aliases), c.reason) << c.tool;
  }

  const auto plain_child = workflow_agent_policy(plain);
  ASSERT_TRUE(plain_child);
  EXPECT_EQ(plain_child->phase, "workflow_child");
  // The two children differ in phase and run, but share one list of allowed tools.
  EXPECT_EQ(plain_child->allowed_tools, child->allowed_tools);

  // Any other parent has no agents of its own policy: planning, CEO, a child, a phase in other case.
  RuntimePolicy other_case = plain;
  // The phase is compared exactly, so a capital letter is enough to stop a policy from acting as a
  // controller.
  other_case.phase = "Workflow";
  const RuntimePolicy planning = *build_runtime_policy("run", Phase::Researching, std::nullopt);
  for (const RuntimePolicy& parent : {planning, ceo_policy(planning), *child, other_case}) {
    EXPECT_FALSE(workflow_agent_policy(parent)) << parent.phase;
  }
}

TEST(UltraplanPolicy, TheRoundCapReadsAnUnsignedNumberOrNothing) {
  const EnvGuard cap("TAVIK_ULTRAPLAN_MAX_ROUNDS");
  // Zero also stands for a variable that is not set, so a caller cannot tell that from an
  // unreadable value.
  EXPECT_EQ(max_rounds_from_env(), 0u);
  // A plus sign and surrounding blanks are accepted. 99999999999 exceeds the 32-bit maximum of
  // 4294967295 and gives 0; it is neither wrapped nor clamped.
  for (auto [value, expected] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"+3", 3}, {" 7 ", 7}, {"-1", 0}, {"abc", 0}, {"99999999999", 0}, {"", 0}}) {
    cap.set(value);
    EXPECT_EQ(max_rounds_from_env(), expected) << value;
  }
}

}  // namespace
}  // namespace tavik::ultraplan
