// A worker started with a run's policy (an agent of the ultrawork hand-off's workflow) is held to
// it, with the real spawner and a worker on the scripted model server: a tool the policy refuses
// is not offered, and a call of it comes back refused and never runs; an allowed one runs. Its
// system prompt tells it which run it serves.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/spawner.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "types/ultraplan/workflow_policy.hpp"

namespace {

using namespace tavik;
namespace ts = tavik::testing;

// A tool that counts its runs under the name it is given.
class CountingTool final : public tool::Tool {
 public:
  CountingTool(std::string name, std::atomic<int>& runs) : name_(std::move(name)), runs_(runs) {}
  std::string name() const override { return name_; }
  std::string_view description() const override { return "Counts."; }
  std::string_view prompt() const override { return "Counts."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    ++runs_;
    co_return json::Value("done");
  }

 private:
  std::string name_;
  std::atomic<int>& runs_;
};

TEST(WorkerUltraplanPolicy, TheWorkersCallsAreCheckedAgainstItsRunsPolicy) {
  ts::ModelServer server({ts::tool_use_response("c1", "Look", json::Value::object()),
                          ts::tool_use_response("c2", "Edit", json::Value::object()),
                          ts::text_response("Edited as the card says.")});
  std::atomic<int> looks{0}, edits{0};
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<CountingTool>("Look", looks));
  tools->add(std::make_shared<CountingTool>("Edit", edits));
  auto spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(
      ts::scripted_worker_engine(server.base_url(), tools), coordinator::new_task_registry(), true);

  tool::SubAgentRequest request;
  request.prompt = "Apply step 1.";
  request.metadata = json::Value{{"description", "step 1"}, {"agent_id", "w1"}};
  request.ultraplan_policy = std::make_shared<const ultraplan::RuntimePolicy>(
      *ultraplan::workflow_agent_policy(ultraplan::ultrawork_execution_policy("run-9")));
  request.ultraplan_worker = request.ultraplan_policy;

  async::Runtime rt;
  const auto result = rt.block_on(spawner->run(std::move(request)));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "Edited as the card says.");
  EXPECT_EQ(looks.load(), 0);
  EXPECT_EQ(edits.load(), 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The run's worker context opens the worker's system prompt (no prompt of its own: the context
  // and the notes); the task reaches the model as written.
  const json::Value first = json::Value::parse(requests[0].body);
  const std::string system = first.at("system").dump();
  EXPECT_NE(system.find("TAVIK LOCAL ULTRAPLAN WORKER CONTEXT\\n- ultraplan_id: run-9\\n"), std::string::npos) << system;
  EXPECT_NE(system.find("\\n\\nNotes:\\n- Agent threads"), std::string::npos) << system;
  EXPECT_EQ(first.at("messages").at(0).at("content").dump().find("ULTRAPLAN"), std::string::npos);
  EXPECT_NE(first.at("messages").at(0).at("content").dump().find("Apply step 1."), std::string::npos);
  std::set<std::string> offered;
  for (const auto& t : first.at("tools")) offered.insert(t.at("name").get<std::string>());
  EXPECT_FALSE(offered.contains("Look"));
  EXPECT_TRUE(offered.contains("Edit"));
  EXPECT_NE(requests[1].body.find("tool `Look` is not available in this session"), std::string::npos)
      << requests[1].body;
  EXPECT_EQ(requests[2].body.find("ultraplan policy denied tool invocation: tool Edit"), std::string::npos)
      << requests[2].body;
}

}  // namespace
