// What a workflow's agent is given by the context its workflow runs in: under an approved run's
// ultrawork controller it serves the run (its own policy, the run named in its metadata and handed
// on as the run it serves, the child tool list); under another run policy it is held to a copy of
// that policy; under no run's policy nothing changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "types/ultraplan/policy.hpp"
#include "types/ultraplan/workflow_policy.hpp"
#include "workflow/agent_options.hpp"

namespace tavik::workflow {
namespace {

tool::ToolContext under(std::optional<ultraplan::RuntimePolicy> policy) {
  tool::ToolContext context;
  if (policy) {
    context.tool_policy = tool::ToolPolicy{policy->run_id, policy->allowed_tools,
                                           std::make_shared<const ultraplan::RuntimePolicy>(std::move(*policy))};
  }
  return context;
}

tool::SubAgentRequest agent_request() {
  tool::SubAgentRequest request;
  request.prompt = "Apply step 1.";
  request.metadata = json::Value{{"workflow_run_id", "wf-1"}, {"description", "step one"}};
  return request;
}

TEST(WorkflowAgentContext, AnUltraworkRunsAgentServesTheRun) {
  ultraplan::RuntimePolicy controller = ultraplan::ultrawork_execution_policy("ultraplan-7");
  controller.execution_cards = {ultraplan::ExecutionCard{"1", "R1", {"src/a.txt"}, "read first", "make test"}};
  const tool::ToolContext context = under(controller);

  tool::SubAgentRequest request = agent_request();
  apply_run_context(request, context, true);
  ASSERT_NE(request.ultraplan_policy, nullptr);
  EXPECT_EQ(request.ultraplan_policy->phase, "ultrawork_child");
  EXPECT_EQ(request.ultraplan_policy->execution_cards, controller.execution_cards);
  // A worker with a schema may deliver: the policy it is checked against allows StructuredOutput.
  EXPECT_EQ(ultraplan::check_tool_policy(*request.ultraplan_policy, "StructuredOutput", {}), std::nullopt);
  EXPECT_EQ(request.metadata.at("ultraplan_id"), "ultraplan-7");
  EXPECT_EQ(request.metadata.at("ultraplan_phase"), "ultrawork_child");
  EXPECT_EQ(request.metadata.at("workflow_run_id"), "wf-1") << "the workflow's own facts stay";
  // The run's worker context goes into the worker's system prompt; the task stays as written.
  EXPECT_EQ(request.ultraplan_worker, request.ultraplan_policy);
  EXPECT_EQ(request.prompt, "Apply step 1.");
  EXPECT_EQ(tool::filter::allowed_tool_names(*sub_agent_tool_filter(context, true)),
            (std::vector<std::string>{"Bash", "Edit", "Glob", "Grep", "Read", "StructuredOutput", "Write"}));
}

TEST(WorkflowAgentContext, WithoutARunsControllerTheAgentIsLeftAlone) {
  // No policy; a list of directly offered tools without a run's policy behind it.
  tool::ToolContext plain_list;
  plain_list.tool_policy = tool::ToolPolicy{"workflow_controller", {"Workflow", "RunWorkflow"}, nullptr};
  for (const tool::ToolContext& context : {under(std::nullopt), plain_list}) {
    tool::SubAgentRequest request = agent_request();
    apply_run_context(request, context, true);
    EXPECT_EQ(request.ultraplan_policy, nullptr);
    EXPECT_EQ(request.ultraplan_worker, nullptr);
    EXPECT_EQ(request.prompt, "Apply step 1.");
    EXPECT_FALSE(request.metadata.contains("ultraplan_id"));
  }
  // Neither restricts the worker's tools; a schema promotes StructuredOutput, and without one the
  // worker gets no execution policy at all.
  using Eager = std::optional<std::set<std::string>>;
  for (const tool::ToolContext& context : {under(std::nullopt), plain_list}) {
    for (const bool schema : {false, true}) {
      EXPECT_FALSE(sub_agent_tool_filter(context, schema));
      EXPECT_EQ(sub_agent_policy(context, schema), nullptr);
    }
    EXPECT_EQ(sub_agent_eager_tools(context, false), Eager());
    EXPECT_EQ(sub_agent_eager_tools(context, true), Eager({"StructuredOutput"}));
  }
}

// Under the plain workflow controller's policy (an ultrawork turn's) the agent answers to the
// workflow child's policy, call by call, but serves no run: no run in its metadata, no run context.
TEST(WorkflowAgentContext, ThePlainControllersAgentAnswersToTheChildPolicyAndServesNoRun) {
  const tool::ToolContext context = under(ultraplan::workflow_controller_policy());
  tool::SubAgentRequest request = agent_request();
  apply_run_context(request, context, false);
  ASSERT_NE(request.ultraplan_policy, nullptr);
  EXPECT_EQ(request.ultraplan_policy->phase, "workflow_child");
  EXPECT_EQ(ultraplan::check_tool_policy(*request.ultraplan_policy, "Edit", {}), std::nullopt);
  EXPECT_TRUE(ultraplan::check_tool_policy(*request.ultraplan_policy, "TeamCreate", {}));
  EXPECT_EQ(request.ultraplan_worker, nullptr);
  EXPECT_FALSE(request.metadata.contains("ultraplan_id"));
  EXPECT_EQ(request.prompt, "Apply step 1.");
  EXPECT_EQ(tool::filter::allowed_tool_names(*sub_agent_tool_filter(context, false)),
            (std::vector<std::string>{"Bash", "Edit", "Glob", "Grep", "Read", "Write"}));
  // The child has an execution policy of its own, which promotes only what a schema asks for.
  EXPECT_EQ(sub_agent_eager_tools(context, false), std::optional<std::set<std::string>>(std::set<std::string>{}));
  EXPECT_EQ(sub_agent_eager_tools(context, true), std::optional<std::set<std::string>>({"StructuredOutput"}));
}

// A workflow started under any other policy (a run's read-only planning) starts agents that answer
// to a copy of that policy: they may do no more than their caller, and with a schema they may
// still deliver through StructuredOutput. They do not serve the run as its own workers do.
TEST(WorkflowAgentContext, UnderAnotherPolicyTheAgentIsHeldToACopyOfIt) {
  const ultraplan::RuntimePolicy planning = *ultraplan::build_runtime_policy("run", ultraplan::Phase::Researching, {});
  ultraplan::RuntimePolicy denying = planning;
  denying.denied_tools.emplace_back("StructuredOutput");
  denying.allowed_tools.emplace_back("StructuredOutput");
  for (const bool denied_parent : {false, true}) {
    const tool::ToolContext context = under(denied_parent ? denying : planning);
    for (bool schema : {false, true}) {
      SCOPED_TRACE(schema ? "with a schema" : "without a schema");
      tool::SubAgentRequest request = agent_request();
      apply_run_context(request, context, schema);
      ASSERT_NE(request.ultraplan_policy, nullptr);
      const ultraplan::RuntimePolicy& got = *request.ultraplan_policy;
      EXPECT_EQ(got.phase, planning.phase);
      EXPECT_TRUE(got.read_only && got.deny_shell);
      EXPECT_EQ(ultraplan::check_tool_policy(got, "Edit", {}), "tool Edit is denied by the active ultraplan policy");
      EXPECT_EQ(ultraplan::check_tool_policy(got, "Bash", {}), "shell tools are denied by ultraplan shell_policy=DenyShell");
      EXPECT_EQ(std::count(got.allowed_tools.begin(), got.allowed_tools.end(), "StructuredOutput"),
                schema || denied_parent ? 1 : 0);
      if (schema) {
        EXPECT_EQ(ultraplan::check_tool_policy(got, "StructuredOutput", {}), std::nullopt);
      }
      EXPECT_EQ(request.ultraplan_worker, nullptr);
      EXPECT_FALSE(request.metadata.contains("ultraplan_id"));
      std::vector<std::string> tools = got.allowed_tools;
      std::sort(tools.begin(), tools.end());
      EXPECT_EQ(tool::filter::allowed_tool_names(*sub_agent_tool_filter(context, schema)), tools);
      EXPECT_EQ(sub_agent_eager_tools(context, schema),
                std::optional<std::set<std::string>>(schema ? std::set<std::string>{"StructuredOutput"}
                                                            : std::set<std::string>{}));
    }
  }
}

}  // namespace
}  // namespace tavik::workflow
