// The web search runner against the scripted model server: the side request it sends (through the
// OpenAI Responses route it serves, and through the Riradidud Messages format), the refusals of
// its input, and the result object built from the provider's answer.
#include "engine-core/prompt/web_search_runner.hpp"

#include <gtest/gtest.h>

#include "api/responses/provider.hpp"
#include "api/riradidud/provider.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine {
namespace {

namespace ts = tavik::testing;

// The provider route the runner serves is the ChatGPT sign-in, which a loopback server cannot
// be; this layer answers for the route and forwards everything else to the real client.
class ChatGptRoute final : public api::ForwardingClient {
 public:
  ChatGptRoute(std::shared_ptr<api::ModelClient> inner, bool chatgpt)
      : ForwardingClient(std::move(inner)), chatgpt_(chatgpt) {}
  bool uses_chatgpt_backend() const override { return chatgpt_; }

 protected:
  std::shared_ptr<api::ModelClient> rewrap(std::shared_ptr<api::ModelClient> derived) const override {
    return std::make_shared<ChatGptRoute>(std::move(derived), chatgpt_);
  }

 private:
  bool chatgpt_;
};

std::shared_ptr<api::ModelClient> responses_client(const ts::ModelServer& server, bool chatgpt = true) {
  api::openai_responses::ResponsesProviderOptions options;
  options.base_url = server.base_url() + "/v1/";
  options.api_key = "sk-resp-test";
  auto [provider, http] = api::openai_responses::build_provider(std::move(options));
  return std::make_shared<ChatGptRoute>(std::make_shared<api::ProviderAdapter>(provider, http), chatgpt);
}

std::shared_ptr<api::ModelClient> messages_client(const ts::ModelServer& server) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test-key";
  auto [provider, http] = api::riradidud::build_provider(options);
  return std::make_shared<ChatGptRoute>(std::make_shared<api::ProviderAdapter>(provider, http), true);
}

tool::ToolCallOutcome search(const std::shared_ptr<api::ModelClient>& client, json::Value input) {
  async::Runtime rt;
  NativeWebSearchRunner runner("verado-test", client);
  return rt.block_on(runner.search(std::move(input)));
}

TEST(WebSearchRunner, AsksTheResponsesRouteWithItsNativeSearchTool) {
  ts::ModelServer server({ts::text_response("Tavik is a terminal agent. https://example.com/tavik")});
  auto out = search(responses_client(server), {{"query", "  what is tavik  "},
                                               {"allowed_domains", {" example.com ", "", 7, "docs.example.org"}},
                                               {"search_context_size", " high "},
                                               {"user_location", {{"country", "NO"}, {"city", 5}}}});
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out.value()["query"], "what is tavik");
  EXPECT_EQ(out.value()["answer"], "Tavik is a terminal agent. https://example.com/tavik");
  EXPECT_EQ(out.value()["results"], json::Value::array());
  EXPECT_EQ(out.value()["serverToolUses"], json::Value::array());
  EXPECT_EQ(out.value()["usage"].size(), 6u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json::Value body = json::parse(requests[0].body).value();
  json::Value search_tool;
  for (const auto& t : body["tools"]) {
    if (t["type"] == "web_search") search_tool = t;
  }
  EXPECT_EQ(search_tool, (json::Value{{"type", "web_search"},
                                      {"filters", {{"allowed_domains", {"example.com", "docs.example.org"}}}},
                                      {"search_context_size", "high"},
                                      {"user_location", {{"type", "approximate"}, {"country", "NO"}}}}));
  EXPECT_EQ(body["instructions"],
            "You are a web search tool. Use the native web_search tool for the user's query. Return the answer only, "
            "with source URLs when available.");
  EXPECT_NE(requests[0].body.find("Search the web for the following query and answer concisely with source URLs when "
                                  "available.\\n\\nwhat is tavik"),
            std::string::npos)
      << requests[0].body;
}

TEST(WebSearchRunner, ResultsAndServerSearchesComeFromTheAnswersBlocks) {
  ts::ScriptedResponse answer;
  answer.raw_body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_ws\",\"type\":\"message\","
      "\"role\":\"assistant\",\"model\":\"verado-test\",\"content\":[],\"usage\":{\"input_tokens\":12,"
      "\"output_tokens\":0}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":"
      "\"server_tool_use\",\"id\":\"srv_1\",\"name\":\"web_search\",\"input\":{\"query\":\"tavik\"}}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":"
      "\"server_tool_use\",\"id\":\"srv_2\",\"name\":\"code_execution\",\"input\":{}}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":"
      "\"web_search_tool_result\",\"tool_use_id\":\"srv_1\",\"content\":[{\"type\":\"web_search_result\",\"title\":"
      "\"Tavik\",\"url\":\"https://example.com/tavik\",\"snippet\":\"A terminal agent\"},{\"type\":"
      "\"web_search_result\",\"title\":\"Bare\",\"url\":\"https://example.com/bare\"}]}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":2}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":3,\"content_block\":{\"type\":"
      "\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":3,\"delta\":{\"type\":"
      "\"text_delta\",\"text\":\"It is an agent.\"}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":3}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
      "{\"output_tokens\":7}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  ts::ModelServer server({answer});
  auto out = search(messages_client(server), {{"query", "tavik"}, {"allowed_domains", {"example.com"}}});
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out.value()["answer"], "It is an agent.");
  EXPECT_EQ(out.value()["serverToolUses"],
            json::parse(R"([{"id":"srv_1","input":{"query":"tavik"},"name":"web_search"}])").value());
  EXPECT_EQ(out.value()["results"],
            json::parse(R"([{"snippet":"A terminal agent","title":"Tavik","url":"https://example.com/tavik"},
                            {"snippet":null,"title":"Bare","url":"https://example.com/bare"}])")
                .value());
  EXPECT_EQ(out.value()["usage"]["input_tokens"], 12);
  EXPECT_EQ(out.value()["content"].size(), 4u);
  const std::string keys = json::dump(out.value()).substr(0, 10);
  EXPECT_EQ(keys, "{\"answer\":");

  const json::Value body = json::parse(server.requests().at(0).body).value();
  EXPECT_EQ(body["tools"],
            json::parse(R"([{"allowed_domains":["example.com"],"type":"web_search_20250305"}])").value());
}

TEST(WebSearchRunner, RefusalsComeBeforeAnyRequest) {
  ts::ModelServer server({ts::text_response("unused")});
  const struct {
    const char* label;
    bool chatgpt;
    json::Value input;
    std::string error;
  } cases[] = {
      {"blank query", true, {{"query", "   "}}, "invalid input for tool `WebSearch`: query must not be empty"},
      {"numeric query", true, {{"query", 5}}, "invalid input for tool `WebSearch`: query must not be empty"},
      {"not an object", true, json::Value::array(), "invalid input for tool `WebSearch`: query must not be empty"},
      {"unknown context size",
       true,
       {{"query", "x"}, {"search_context_size", " HIGH "}},
       "invalid input for tool `WebSearch`: invalid search_context_size `HIGH`"},
      {"another route",
       false,
       {{"query", "x"}},
       "tool `WebSearch` execution failed: WebSearch is only available for ChatGPT Codex OAuth providers"},
  };
  for (const auto& c : cases) {
    auto out = search(responses_client(server, c.chatgpt), c.input);
    ASSERT_FALSE(out.ok()) << c.label;
    EXPECT_EQ(out.error().display(), c.error) << c.label;
  }
  EXPECT_TRUE(server.requests().empty());

  // The tool itself, with no runner on its context.
  async::Runtime rt;
  auto direct = rt.block_on(tool::WebSearchTool().call({{"query", "x"}}, tool::ToolContext{}));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().display(),
            "tool `WebSearch` execution failed: WebSearch is only available for ChatGPT Codex OAuth providers");
}

}  // namespace
}  // namespace tavik::engine
