// What a workflow's agent is given by the context its workflow runs in: under an approved run's
// ultrawork controller it serves the run (its own policy, the run named in its metadata and handed
// on as the run it serves, the child tool list); under no run's policy nothing changes.
#include <gtest/gtest.h>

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
  apply_run_context(request, context);
  ASSERT_NE(request.ultraplan_policy, nullptr);
  EXPECT_EQ(request.ultraplan_policy->phase, "ultrawork_child");
  EXPECT_EQ(request.ultraplan_policy->execution_cards, controller.execution_cards);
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
  // No policy; a run's planning policy (its workflows' agents get no policy of their own); the
  // plain controller's allow list an editor's /ultrawork turn carries.
  const ultraplan::RuntimePolicy planning = *ultraplan::build_runtime_policy("run", ultraplan::Phase::Researching, {});
  tool::ToolContext plain_list;
  plain_list.tool_policy = tool::ToolPolicy{"workflow_controller", {"Workflow", "RunWorkflow"}, nullptr};
  for (const tool::ToolContext& context : {under(std::nullopt), under(planning), plain_list}) {
    tool::SubAgentRequest request = agent_request();
    apply_run_context(request, context);
    EXPECT_EQ(request.ultraplan_policy, nullptr);
    EXPECT_EQ(request.ultraplan_worker, nullptr);
    EXPECT_EQ(request.prompt, "Apply step 1.");
    EXPECT_FALSE(request.metadata.contains("ultraplan_id"));
  }
  EXPECT_FALSE(sub_agent_tool_filter(under(std::nullopt), false));
  // A schema promotes StructuredOutput with or without a policy; a policy alone promotes nothing,
  // and without either the worker gets no execution policy at all.
  using Eager = std::optional<std::set<std::string>>;
  EXPECT_EQ(sub_agent_eager_tools(under(std::nullopt), false), Eager());
  EXPECT_EQ(sub_agent_eager_tools(under(std::nullopt), true), Eager({"StructuredOutput"}));
  EXPECT_EQ(sub_agent_eager_tools(plain_list, false), Eager(std::set<std::string>{}));
  EXPECT_EQ(sub_agent_eager_tools(plain_list, true), Eager({"StructuredOutput"}));
  EXPECT_EQ(tool::filter::allowed_tool_names(*sub_agent_tool_filter(plain_list, false)),
            (std::vector<std::string>{"Bash", "Edit", "Glob", "Grep", "Read", "Write"}));
}

}  // namespace
}  // namespace tavik::workflow
