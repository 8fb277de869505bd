// A worker is offered WebSearch only on a client that can run it, and there its call searches
// through that client: the real spawner with a worker on the scripted model server, whose route
// claims (or not) the ChatGPT backend.
#include <gtest/gtest.h>

#include <algorithm>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/spawner.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/web_search_tool.hpp"

namespace {

using namespace tavik;
namespace ts = tavik::testing;

// The ChatGPT sign-in route, which a loopback server cannot be; everything else is the real client.
class ChatGptRoute final : public api::ForwardingClient {
 public:
  explicit ChatGptRoute(std::shared_ptr<api::ModelClient> inner) : ForwardingClient(std::move(inner)) {}
  bool uses_chatgpt_backend() const override { return true; }

 protected:
  std::shared_ptr<api::ModelClient> rewrap(std::shared_ptr<api::ModelClient> derived) const override {
    return std::make_shared<ChatGptRoute>(std::move(derived));
  }
};

std::vector<std::string> offered(const ts::RecordedRequest& request) {
  std::vector<std::string> names;
  const json::Value body = json::Value::parse(request.body);
  for (const auto& entry : body.at("tools")) names.push_back(entry.at("name").get<std::string>());
  return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class Look final : public tool::Tool {
 public:
  std::string name() const override { return "Look"; }
  std::string_view description() const override { return "Looks."; }
  std::string_view prompt() const override { return "Looks."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("seen");
  }
};

std::shared_ptr<tool::ToolRegistry> search_tools() {
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<Look>());
  tools->add(std::make_shared<tool::WebSearchTool>());
  return tools;
}

tool::SubAgentRequest search_task() {
  tool::SubAgentRequest request;
  request.prompt = "Find tavik's latest release.";
  request.metadata = json::Value{{"description", "release"}, {"agent_id", "w-search"}};
  return request;
}

TEST(WorkerWebSearch, OnTheChatGptBackendTheWorkerSearchesThroughItsOwnClient) {
  ts::ModelServer server({ts::tool_use_response("s1", "WebSearch", {{"query", "tavik release"}}),
                          ts::text_response("Tavik 2 is out. https://example.com/tavik"),
                          ts::text_response("The latest release is Tavik 2.")});
  auto engine = ts::scripted_worker_engine(server.base_url(), search_tools());
  engine->client = std::make_shared<ChatGptRoute>(engine->client);
  auto spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(engine, coordinator::new_task_registry(), true);

  async::Runtime rt;
  const auto result = rt.block_on(spawner->run(search_task()));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "The latest release is Tavik 2.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(has(offered(requests[0]), "WebSearch"));
  // The search is a request of its own, and its answer is what the worker reads back.
  EXPECT_NE(requests[1].body.find("tavik release"), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[2].body.find("Tavik 2 is out."), std::string::npos) << requests[2].body;
  EXPECT_EQ(requests[2].body.find(tool::kWebSearchUnavailable), std::string::npos) << requests[2].body;
}

TEST(WorkerWebSearch, ElsewhereTheWorkerIsNotOfferedItAndACallAnywayIsToldWhy) {
  ts::ModelServer server({ts::tool_use_response("s1", "WebSearch", {{"query", "tavik release"}}),
                          ts::text_response("Nothing to search with.")});
  auto spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(
      ts::scripted_worker_engine(server.base_url(), search_tools()), coordinator::new_task_registry(), true);

  async::Runtime rt;
  const auto result = rt.block_on(spawner->run(search_task()));
  ASSERT_TRUE(result) << result.error().message();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto names = offered(requests[0]);
  EXPECT_TRUE(has(names, "Look"));
  EXPECT_FALSE(has(names, "WebSearch"));
  // The model called it all the same: the tool says which providers can search.
  EXPECT_NE(requests[1].body.find(tool::kWebSearchUnavailable), std::string::npos) << requests[1].body;
  EXPECT_EQ(requests[1].body.find("is not available in this session"), std::string::npos) << requests[1].body;
}

}  // namespace
