// A background worker's question to its coordinator, end to end through the spawner with a real
// worker on the scripted model server: the question waits in the session's registry, the
// answer reaches the worker's next request, and stopping the worker or its time-out ends the
// wait. A foreground worker is not offered the tool (its caller waits on it and cannot answer).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "coordinator/escalation_registry.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/task_control.hpp"
#include "platform/async/runtime.hpp"
#include "coordinator/scripted_worker_engine.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/escalation_tools.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;
using namespace std::chrono_literals;

// A plain tool every worker may have.
class LookTool final : public tool::Tool {
 public:
  std::string name() const override { return "Look"; }
  std::string_view description() const override { return "Looks."; }
  std::string_view prompt() const override { return "Looks."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  // No script in these tests calls this tool; what counts is its name in the request body, which
  // shows that a worker without the question tool still gets its others.
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("seen");
  }
};

// Joins a scripted model server, the task and escalation registries and a spawner. The tests watch
// the same registries that the worker writes to, so they can see a question arrive and a task
// finish from outside.
struct AskingWorld {
  ts::ModelServer server;
  SharedTaskRegistry registry = new_task_registry();
  SharedEscalationRegistry escalations = std::make_shared<EscalationRegistry>();
  std::shared_ptr<CoordinatorSubAgentSpawner> spawner;

  // The default of 30s is far longer than the polling below, so a test that does not choose a
  // short limit never reaches the time-out.
  AskingWorld(std::vector<ts::ScriptedResponse> responses, std::chrono::steady_clock::duration timeout = 30s)
      : server(std::move(responses)) {
    auto tools = std::make_shared<tool::ToolRegistry>();
    tools->add(std::make_shared<tool::EscalateQuestionTool>());
    tools->add(std::make_shared<LookTool>());
    auto engine = ts::scripted_worker_engine(server.base_url(), tools);
    // The engine gets the same registry object that the tests read. With a separate one the
    // worker's question would never show up in pending_messages.
    engine->escalations = escalations;
    engine->escalation_timeout = timeout;
    spawner = std::make_shared<CoordinatorSubAgentSpawner>(engine, registry, true);
  }

  tool::SubAgentRequest request() const {
    tool::SubAgentRequest r;
    r.prompt = "Paint the shed.";
    r.metadata = json::Value::object();
    // The description ends up in the agent-description line of the block, and the fixed agent_id
    // makes the escalation id predictable (esc-w1-1) and is the key for looking up or stopping the
    // task.
    r.metadata["description"] = "shed painter";
    r.metadata["agent_id"] = "w1";
    return r;
  }
};

// Polls every 5ms, so the default of 400 tries waits about 2 seconds and 1000 tries about 5. The
// condition is evaluated once more for the result, even after it has held, so it must be
// repeatable and keep holding.
async::Task<bool> eventually(std::function<bool()> done, int tries = 400) {
  for (int i = 0; i < tries && !done(); ++i) co_await async::sleep(5ms);
  co_return done();
}

ts::ScriptedResponse ask_colour() {
  return ts::tool_use_response("e1", "EscalateQuestion",
                               {{"question", "Which colour?"}, {"options", json::Value::array({"red", "blue"})}});
}

// The script holds two responses, one per expected request: the first makes the worker ask, the
// second ends its work once the answer has come back as the tool's result.
TEST(WorkerEscalation, TheCoordinatorsAnswerReachesTheWorkersNextRequest) {
  AskingWorld w({ask_colour(), ts::text_response("Painted it blue.")});
  // Declared after the world, the runtime is destroyed first, while the server and the registries
  // still exist.
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto id = co_await w.spawner->launch_background(w.request());
    EXPECT_TRUE(id);
    if (!id) co_return;
    // launch_background returns before the worker has asked, so the test has to poll for the
    // question.
    EXPECT_TRUE(co_await eventually([&] { return !w.escalations->pending_messages().empty(); }));
    auto pending = w.escalations->pending_messages();
    EXPECT_EQ(pending.size(), 1u);
    if (pending.size() != 1) co_return;
    EXPECT_EQ(pending[0].first, "esc-w1-1");
    EXPECT_EQ(pending[0].second,
              "<question-escalation>\n<escalation-id>esc-w1-1</escalation-id>\n<agent-id>w1</agent-id>\n"
              "<agent-description>shed painter</agent-description>\n<status>pending</status>\n"
              "<question>Which colour?</question>\n<options>[&quot;red&quot;,&quot;blue&quot;]</options>\n"
              "</question-escalation>");
    RegistryEscalationResolver lead(w.escalations);
    EXPECT_TRUE(lead.resolve({"esc-w1-1", "w1", "Blue", std::nullopt, tool::EscalationSource::User}));
    // Completion implies that the second request has been sent, so the server's list can be read
    // once block_on returns.
    EXPECT_TRUE(co_await eventually([&] {
      auto t = w.registry->get_task_snapshot("w1");
      return t && t->status == TaskStatus::Completed;
    }));
  }());
  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\"EscalateQuestion\""), std::string::npos) << "a background worker may ask";
  // The resolution travels as JSON text inside a JSON string, hence the literal backslashes in the
  // raw string. Absent instructions are sent as null, not left out.
  EXPECT_NE(requests[1].body.find(R"({\"answer\":\"Blue\",\"escalation_id\":\"esc-w1-1\",\"instructions\":null,\"source\":\"user\"})"),
            std::string::npos)
      << requests[1].body;
  EXPECT_TRUE(w.escalations->pending_messages().empty());
}

TEST(WorkerEscalation, AStoppedOrTimedOutWorkerLeavesNoQuestionBehind) {
  {
    AskingWorld w({ask_colour(), ts::text_response("never asked")});
    async::Runtime rt;
    rt.block_on([&]() -> async::Task<void> {
      auto id = co_await w.spawner->launch_background(w.request());
      EXPECT_TRUE(id);
      if (!id) co_return;
      EXPECT_TRUE(co_await eventually([&] { return !w.escalations->pending_messages().empty(); }));
      RegistryTaskControl control(w.registry, w.escalations);
      EXPECT_TRUE(control.stop_task("w1"));
      // There is no co_await between stop_task and this check, so the question must be gone when
      // stop_task returns, not at some later turn of the worker.
      EXPECT_TRUE(w.escalations->pending_messages().empty());
      auto late = w.escalations->resolve({"esc-w1-1", "w1", "Blue", std::nullopt, tool::EscalationSource::User});
      EXPECT_FALSE(late);
      if (!late) EXPECT_EQ(late.error().message(), "unknown or already resolved escalation_id `esc-w1-1`");
      // Gives a worker that wrongly kept going time to send another request. Without this pause
      // the count of 1 below could pass too early, and the second scripted response is there to
      // serve such a request.
      co_await async::sleep(300ms);
    }());
    EXPECT_EQ(w.server.requests().size(), 1u) << "a stopped worker asks the model nothing more";
  }
  {
    AskingWorld w({ask_colour(), ts::text_response("Gave up waiting.")}, 1s);
    async::Runtime rt;
    rt.block_on([&]() -> async::Task<void> {
      auto id = co_await w.spawner->launch_background(w.request());
      EXPECT_TRUE(id);
      if (!id) co_return;
      // The worker first sits out its 1s limit and then makes one more model call, so this wait
      // gets 1000 tries, about 5 seconds, in place of the default 2.
      EXPECT_TRUE(co_await eventually(
          [&] {
            auto t = w.registry->get_task_snapshot("w1");
            return t && t->status == TaskStatus::Completed;
          },
          1000));
    }());
    const auto requests = w.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The time-out does not fail the task: its message goes to the model as the tool's result, and
    // the worker goes on to finish with "Gave up waiting."
    EXPECT_NE(requests[1].body.find("timed out waiting for coordinator answer to escalation `esc-w1-1` after 1 seconds"),
              std::string::npos)
        << requests[1].body;
    EXPECT_TRUE(w.escalations->pending_messages().empty());
  }
}

TEST(WorkerEscalation, AForegroundWorkerIsNotOfferedTheQuestion) {
  AskingWorld w({ts::text_response("Done without asking.")});
  async::Runtime rt;
  // run is the foreground path: it gives back the worker's result directly, so no polling is
  // needed before the requests are read.
  auto result = rt.block_on(w.spawner->run(w.request()));
  ASSERT_TRUE(result) << result.error().message();
  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.find("\"EscalateQuestion\""), std::string::npos);
  EXPECT_NE(requests[0].body.find("\"Look\""), std::string::npos) << "its other tools stay";
}

}  // namespace
