// Workflows in the interactive interface: the real binary in tmux against one scripted model
// server that serves the conversation and the workflow's workers (told apart by the workflow
// sub-agent system prompt). Before the script runs, the permission modal shows its review (what
// it will do, not the script squeezed onto one line); an approved run reports its progress in the
// transcript's Workflow row and its result reaches the model.

#include <gtest/gtest.h>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

constexpr const char* kWorker = "You are a subagent spawned by a workflow orchestration script";

constexpr const char* kScript =
    "export const meta = {\n"
    "  name: 'tmux-flow',\n"
    "  title: 'Count in tmux',\n"
    "  description: 'Counts two things and adds them',\n"
    "  phases: [{ title: 'Count', detail: 'one agent per thing' }],\n"
    "};\n"
    "const schema = { type: 'object', required: ['n'], properties: { n: { type: 'number' } } };\n"
    "const a = await agent('Count apples', { label: 'apples', phase: 'Count', schema });\n"
    "const b = await agent('Count pears', { label: 'pears', phase: 'Count', schema });\n"
    "return a.n + b.n;\n";

class TuiWorkflowE2e : public TmuxTest {};

TEST_F(TuiWorkflowE2e, TheReviewIsShownBeforeTheRunAndTheRunsProgressAfter) {
  Script script;
  script.responses = {tool_use_response("t_search", "ToolSearch", {{"query", "select:Workflow"}}),
                      tool_use_response("t_flow", "InvokeDeferredTool",
                                        {{"tool_name", "Workflow"}, {"arguments", {{"script", kScript}}}}),
                      text_response("The workflow counted five.")};
  ScriptRoute worker;
  worker.system_contains = kWorker;
  worker.responses = {text_response("{\"n\": 2}"), text_response("Pears: ```json\n{\"n\": 3}\n```")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 110, 60);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "count the fruit");
  ASSERT_TRUE(pane->wait_for("Permission required: Workflow")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Do you want to proceed?")) << pane->screen();
  const std::string modal = pane->screen();
  for (const char* line : {"Workflow review:", "- Name: tmux-flow", "- Title: Count in tmux",
                           "- Summary: Counts two things and adds them", "- Calls: 2 agent call(s)",
                           "1. Count", "one agent per thing", "Agent calls", "Count apples", "Count pears"}) {
    EXPECT_NE(modal.find(line), std::string::npos) << line << "\n" << modal;
  }
  // The script is reviewed, not shown squeezed onto the question's line.
  EXPECT_EQ(modal.find("script=\""), std::string::npos) << modal;
  EXPECT_TRUE(world.server().requests().size() == 2u) << "nothing ran before the answer";

  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("The workflow counted five.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Workflow: tmux-flow")) << pane->screen();
  // Both workers answered once with JSON in their text: nobody was asked twice.
  std::size_t workers = 0;
  std::string result;
  for (const auto& r : world.server().requests()) {
    if (r.body.find(kWorker) != std::string::npos) {
      ++workers;
    } else if (r.body.find("\"tool_use_id\":\"t_flow\"") != std::string::npos) {
      result = tool_result_text(nlohmann::json::parse(r.body), "t_flow");
    }
  }
  EXPECT_EQ(workers, 2u);
  EXPECT_NE(result.find("\"result\":5"), std::string::npos) << result;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

}  // namespace
}  // namespace tavik::testing
