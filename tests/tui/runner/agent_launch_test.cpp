// A background agent started from the interface thread: the new task's id, or the spawner's
// refusal as a worker-spawn failure; the agent is marked as the user's.
#include <gtest/gtest.h>

#include "support/loop_thread.hpp"
#include "tool/tool_context.hpp"
#include "tui/runner/agent_launch.hpp"

namespace tavik::tui::runner {
namespace {

class ScriptedSpawner final : public tool::SubAgentService {
 public:
  explicit ScriptedSpawner(Result<std::string> answer) : answer_(std::move(answer)) {}
  async::Task<Result<tool::SubAgentResult>> run(tool::SubAgentRequest) override { co_return Error("not used"); }
  async::Task<Result<tool::SubAgentResult>> run_with_context(tool::SubAgentRequest, tool::ToolContext) override {
    co_return Error("not used");
  }
  async::Task<Result<std::string>> launch_background(tool::SubAgentRequest request) override {
    prompt = request.prompt;
    by_user = request.started_by_user;
    co_return answer_;
  }
  std::string prompt;
  bool by_user = false;

 private:
  Result<std::string> answer_;
};

TEST(BackgroundAgentLaunch, AnswersWithTheTaskIdOrTheWorkerSpawnFailure) {
  testing::LoopThread loop;
  auto started = std::make_shared<ScriptedSpawner>(std::string("agent-1"));
  tool::SubAgentRequest request;
  request.prompt = "count the files";
  Result<std::string> id = launch_background_agent(*loop.handle, started, request);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "agent-1");
  EXPECT_EQ(started->prompt, "count the files");
  // The user follows the agent as a conversation: one text entry per answer in its activity.
  EXPECT_TRUE(started->by_user);

  auto refused = std::make_shared<ScriptedSpawner>(Error("worker spec lists tools but none are registered on the engine: [\"Nope\"]"));
  Result<std::string> failed = launch_background_agent(*loop.handle, refused, request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "worker spawn failed: worker spec lists tools but none are registered on the engine: [\"Nope\"]");
}

}  // namespace
}  // namespace tavik::tui::runner
