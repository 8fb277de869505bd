// Sub-agents in the interactive interface: the real binary in tmux against one scripted model
// server that serves the main conversation and the worker (told apart by the worker's system
// prompt). A worker's command that needs the user's approval is asked in the interface's modal,
// and the answer reaches the worker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";

class TuiSubAgentsE2e : public TmuxTest {};

TEST_F(TuiSubAgentsE2e, AWorkersQuestionIsAskedInTheModalAndItsAnswerReachesTheWorker) {
  Script script;
  script.responses = {tool_use_response("toolu_agent", "Agent", {{"description", "tidy"}, {"prompt", "Remove junk."}}),
                      text_response("The worker tidied up.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {tool_use_response("toolu_rm", "Bash", {{"command", "rm junk.txt"}}),
                      text_response("Removed junk.txt.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  { std::ofstream(world.work() / "junk.txt") << "junk\n"; }
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "tidy up");
  ASSERT_TRUE(pane->wait_for("Permission required: Bash")) << pane->screen();
  EXPECT_NE(pane->screen().find("rm junk.txt"), std::string::npos) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "junk.txt"));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("The worker tidied up.")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "junk.txt"));
  // The worker's second request carried its command's result.
  bool answered = false;
  for (const auto& r : world.server().requests()) {
    if (r.body.find(kWorkerNotes) != std::string::npos && r.body.find("\"tool_use_id\":\"toolu_rm\"") != std::string::npos)
      answered = true;
  }
  EXPECT_TRUE(answered);
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

}  // namespace
}  // namespace tavik::testing
