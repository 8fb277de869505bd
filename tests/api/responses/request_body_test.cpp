// Responses input items, request body and response chaining.
#include "api/responses/request_body.hpp"

#include <gtest/gtest.h>

#include "api/openai/provider.hpp"
#include "api/openai/request_body.hpp"
#include "api/responses/chain.hpp"
#include "api/riradidud/request_body.hpp"
#include "platform/json/json.hpp"

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace rs = tavik::api::openai_responses;

api::ModelMessage user(std::vector<api::ContentBlock> blocks) { return {api::ModelRole::User, std::move(blocks)}; }
api::ModelMessage assistant(std::vector<api::ContentBlock> blocks) {
  return {api::ModelRole::Assistant, std::move(blocks)};
}
api::block::Text text(std::string t) { return {std::move(t)}; }
api::block::ToolUse use(std::string id, std::string name, std::string input) {
  return {std::move(id), std::move(name), *json::parse(input)};
}
api::block::ToolResult result(std::string id, std::string out) { return {std::move(id), std::move(out), false}; }

std::string dump_items(const std::vector<json::Value>& items) { return json::dump(json::Value(items)); }

TEST(ResponsesInput, ConversionAndPairingRepair) {
  api::MediaSource png{"base64", "image/png", "iVBO"};
  api::MediaSource pdf{"base64", "application/pdf", "JVBE"};
  std::vector<api::ModelMessage> messages = {
      user({text("hi")}),
      assistant({text("A"), use("call_1", "Bash", R"({"command":"ls","b":1})"), text("B"),
                 api::block::Thinking{"secret", std::nullopt}}),
      user({api::block::ToolResult{
                "call_1",
                std::vector<api::ToolResultContentBlock>{api::tool_result::Text{"a"}, api::tool_result::Text{""},
                                                         api::tool_result::Image{png}, api::tool_result::Document{pdf}},
                true},
            text("next"), api::block::Image{png}}),
      assistant({use("call_2", "Read", "{}")}),      // never answered
      user({result("ghost", "no call"), text("")}),  // answers nothing
      {api::ModelRole::System, {text("ignored")}},
      assistant({api::block::Thinking{"only thinking", std::nullopt}}),
  };
  EXPECT_EQ(
      dump_items(rs::build_responses_input(messages)),
      R"([{"content":"hi","role":"user"},)"
      R"({"content":[{"text":"A","type":"output_text"}],"role":"assistant","type":"message"},)"
      R"({"arguments":"{\"b\":1,\"command\":\"ls\"}","call_id":"call_1","name":"Bash","type":"function_call"},)"
      R"({"content":[{"text":"B","type":"output_text"}],"role":"assistant","type":"message"},)"
      R"({"call_id":"call_1","output":"a\n","type":"function_call_output"},)"
      R"({"content":[{"text":"a","type":"input_text"},{"image_url":"data:image/png;base64,iVBO","type":"input_image"},)"
      R"({"file_data":"data:application/pdf;base64,JVBE","filename":"document.pdf","type":"input_file"}],"role":"user"},)"
      R"({"content":[{"text":"next","type":"input_text"},{"image_url":"data:image/png;base64,iVBO","type":"input_image"}],"role":"user"},)"
      R"({"arguments":"{}","call_id":"call_2","name":"Read","type":"function_call"},)"
      R"({"content":"","role":"user"},)"
      R"({"call_id":"call_2","output":"Error: tool execution was interrupted before producing output.","type":"function_call_output"}])");
  EXPECT_EQ(dump_items(rs::build_responses_input({})), "[]");
}

api::ModelRequest sample_request() {
  api::ModelRequest r;
  r.model = "gpt-5";
  r.messages = {user({text("hello")})};
  r.tools = {
      {"Bash", "Run a command", *json::parse(R"({"type":"object","properties":{"command":{"type":"string"}}})")}};
  r.max_tokens = 1000;
  r.temperature = 0.7f;
  r.reasoning_effort = api::ReasoningEffort::Medium;
  r.image_generation = api::ImageGenerationOptions{};
  r.web_search = api::WebSearchOptions{std::vector<std::string>{}, std::vector<std::string>{"x.com"}, std::nullopt,
                                       api::UserLocation{}, 3};
  return r;
}

TEST(ResponsesBody, GoldenBodiesForApiKeyAndChatgptBackend) {
  const auto r = sample_request();
  EXPECT_EQ(json::dump(rs::build_responses_request_body(r, false, "key-1", std::nullopt, nullptr)),
            R"({"include":["reasoning.encrypted_content"],"input":[{"content":"hello","role":"user"}],)"
            R"("instructions":"You are a helpful assistant.","max_output_tokens":1000,"model":"gpt-5",)"
            R"("prompt_cache_key":"key-1","reasoning":{"effort":"medium","summary":"auto"},"store":true,"stream":true,)"
            R"("temperature":0.699999988079071,"tools":[{"description":"Run a command","name":"Bash",)"
            R"("parameters":{"properties":{"command":{"type":"string"}},"type":"object"},"type":"function"},)"
            R"({"type":"image_generation"},{"filters":{"allowed_domains":[]},"type":"web_search",)"
            R"("user_location":{"type":"approximate"}}]})");
  auto on = std::make_shared<std::atomic<bool>>(true);
  api::ModelRequest plain = api::user_text_request("gpt-5", "x");
  plain.system = "";
  plain.temperature = 0.5f;
  plain.thinking = api::ThinkingConfig::disabled();
  plain.reasoning_summary = api::ReasoningSummary::Detailed;
  EXPECT_EQ(json::dump(rs::build_responses_request_body(plain, true, "", std::string("resp_prev"), on)),
            R"({"include":["reasoning.encrypted_content"],"input":[{"content":"x","role":"user"}],"instructions":"",)"
            R"("model":"gpt-5","previous_response_id":"resp_prev","prompt_cache_key":"",)"
            R"("reasoning":{"summary":"detailed"},"service_tier":"priority","store":false,"stream":true})");
  plain.reasoning_summary.reset();
  plain.thinking = api::ThinkingConfig::enabled(2000);
  plain.reasoning_summary = api::ReasoningSummary::Concise;
  EXPECT_EQ(json::dump(rs::build_responses_request_body(plain, false, "k", std::nullopt, nullptr)["reasoning"]),
            R"({"effort":"high","summary":"concise"})");
}

// The conversation after a first turn that called a tool and a second that answered it.
struct Conversation {
  api::ModelRequest request = api::user_text_request("gpt-5", "list files");
  void assistant_calls(std::string id) {
    request.messages.push_back(assistant({text("Let me look."), use(id, "Bash", R"({"command":"ls"})")}));
  }
  void tool_answers(std::string id, std::string out) { request.messages.push_back(user({result(id, out)})); }
};

std::string call_item_frame(const std::string& id) {
  return R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call","call_id":")" + id +
         R"(","name":"Bash","arguments":"{\"command\":\"ls\"}"}})";
}

TEST(ResponsesChain, SecondTurnSendsAFilteredDeltaNamingThePreviousResponse) {
  rs::ResponsesChainState chain;
  Conversation c;
  // First turn: nothing to chain to.
  auto first =
      rs::choose_turn_input(chain, c.request, "https://api.openai.com/v1", "sess", nullptr, false, std::nullopt);
  EXPECT_EQ(first.reason, rs::CacheMissReason::PreviousResponseIdMissing);
  EXPECT_EQ(rs::build_create_frame(c.request, first, nullptr),
            R"({"input":[{"content":"list files","role":"user"}],"instructions":"You are a helpful assistant.",)"
            R"("max_output_tokens":4096,"model":"gpt-5","prompt_cache_key":"sess","store":true,"stream":true,)"
            R"("type":"response.create"})");
  // The answer streams: its id is recorded, its function call item is remembered, it completes.
  chain.stage_pending(first.baseline_input, first.fingerprint);
  chain.set_last_response_id("resp_1");
  chain.record_output_item_done(call_item_frame("call_1"));
  chain.record_output_item_done(R"({"type":"response.output_text.delta","item":{}})");  // not an item frame
  chain.commit_pending();
  EXPECT_EQ(chain.items_added().size(), 1u);

  c.assistant_calls("call_1");
  c.tool_answers("call_1", "a.txt");
  auto second =
      rs::choose_turn_input(chain, c.request, "https://api.openai.com/v1", "sess", nullptr, false, std::nullopt);
  EXPECT_EQ(second.reason, rs::CacheMissReason::None);
  // Only the client-authored tool output goes; the server already holds its own message and call.
  EXPECT_EQ(rs::build_create_frame(c.request, second, nullptr),
            R"({"input":[{"call_id":"call_1","output":"a.txt","type":"function_call_output"}],)"
            R"("instructions":"You are a helpful assistant.","max_output_tokens":4096,"model":"gpt-5",)"
            R"("previous_response_id":"resp_1","prompt_cache_key":"sess","store":true,"stream":true,)"
            R"("type":"response.create"})");

  // After a reset the same turn goes out in full.
  chain.clear();
  auto after_reset =
      rs::choose_turn_input(chain, c.request, "https://api.openai.com/v1", "sess", nullptr, false, std::nullopt);
  EXPECT_FALSE(after_reset.previous_response_id);
  EXPECT_EQ(after_reset.input.size(), 4u);
  EXPECT_EQ(after_reset.reason, rs::CacheMissReason::PreviousResponseIdMissing);
}

TEST(ResponsesChain, FallsBackToTheFullInputWheneverTheChainCannotBeProven) {
  Conversation c;
  auto committed = [&](rs::ResponsesChainState& chain, const api::ModelRequest& request, bool record_call) {
    auto t = rs::choose_turn_input(chain, request, "http://h", "sess", nullptr, false, std::nullopt);
    chain.stage_pending(t.baseline_input, t.fingerprint);
    chain.set_last_response_id("resp_1");
    if (record_call) chain.record_output_item_done(call_item_frame("call_1"));
    chain.commit_pending();
  };
  struct Case {
    const char* what;
    std::function<void(api::ModelRequest&)> change;
    bool record_call;
    bool full_replay;
    rs::CacheMissReason reason;
  };
  const Case cases[] = {
      {"tool output whose call the server never reported", [](api::ModelRequest&) {}, false, false,
       rs::CacheMissReason::BaselineMismatch},
      {"model changed", [](api::ModelRequest& r) { r.model = "gpt-5-mini"; }, true, false,
       rs::CacheMissReason::ProviderFingerprintChanged},
      {"earlier message edited", [](api::ModelRequest& r) { r.messages[0] = user({text("list all files")}); }, true,
       false, rs::CacheMissReason::BaselineMismatch},
      {"only server-authored items are new",
       [](api::ModelRequest& r) {
         r.messages.pop_back();
         r.messages.back() = assistant({text("Nothing to run.")});
       },
       true, false, rs::CacheMissReason::BaselineMismatch},
      {"full replay retry", [](api::ModelRequest&) {}, true, true, rs::CacheMissReason::RetryWithoutPreviousResponseId},
      {"runtime context", [](api::ModelRequest& r) { r.runtime_context = "cwd: /tmp"; }, true, false,
       rs::CacheMissReason::DynamicContextChanged},
  };
  for (const auto& k : cases) {
    rs::ResponsesChainState chain;
    committed(chain, c.request, k.record_call);
    api::ModelRequest next = c.request;
    next.messages.push_back(assistant({text("Let me look."), use("call_1", "Bash", R"({"command":"ls"})")}));
    next.messages.push_back(user({result("call_1", "a.txt")}));
    k.change(next);
    std::optional<rs::CacheMissReason> given;
    if (k.full_replay) given = rs::CacheMissReason::RetryWithoutPreviousResponseId;
    auto t = rs::choose_turn_input(chain, next, "http://h", "sess", nullptr, k.full_replay, given);
    EXPECT_FALSE(t.previous_response_id) << k.what;
    EXPECT_EQ(t.input.size(),
              rs::build_responses_input(api::ModelRequest(next).messages).size() + (next.runtime_context ? 1u : 0u))
        << k.what;
    EXPECT_EQ(rs::reason_label(t.reason), rs::reason_label(k.reason)) << k.what;
  }
}

TEST(ResponsesChain, UnanchoredToolOutputErrors) {
  using E = api::ModelClientError;
  EXPECT_TRUE(rs::is_unanchored_tool_output(E::bad_request("No tool call found for function call output")));
  EXPECT_TRUE(rs::is_unanchored_tool_output(E::http("400: No tool call found for function call output with id x")));
  EXPECT_FALSE(rs::is_unanchored_tool_output(E::transient("No tool call found for function call output")));
  EXPECT_FALSE(rs::is_unanchored_tool_output(E::bad_request("no tool call found for function call output")));
  // Also when the same message names a missing previous response, which files it under that.
  EXPECT_TRUE(rs::is_unanchored_tool_output(
      E::bad_request("previous_response_not_found: No tool call found for function call output")));
}

// A call cut off while its input streamed is stored with the partial text as its input; sent as
// it is, the provider refuses every later request of the session. Each format sends an object.
TEST(ToolUseInputs, AnInputThatIsNotAnObjectGoesOutAsAnEmptyObjectInEveryFormat) {
  const json::Value inputs[] = {json::Value("{\"command\": \"ls -"), json::Value(nullptr), json::Value(7),
                                json::Value::array()};
  for (const auto& input : inputs) {
    api::ModelRequest r;
    r.model = "m";
    r.messages = {user({text("go")}), assistant({api::block::ToolUse{"call_1", "Bash", input}}),
                  user({result("call_1", "Interrupted by user")})};
    const std::string name = json::dump(input);

    auto messages = api::riradidud::build_riradidud_request_body(r)["messages"];
    EXPECT_EQ(json::dump(messages[1]["content"][0]["input"]), "{}") << name;

    auto chat = api::openai::build_chat_completions_request_body(r, api::openai::default_config())["messages"];
    EXPECT_EQ(chat[1]["tool_calls"][0]["function"]["arguments"], "{}") << name;

    auto items = rs::build_responses_input(r.messages);
    ASSERT_EQ(items.size(), 3u) << name;
    EXPECT_EQ(items[1]["arguments"], "{}") << name;
  }
  // An object input goes out as it is.
  api::ModelRequest r;
  r.messages = {user({text("go")}), assistant({use("call_1", "Bash", R"({"command":"ls"})")}),
                user({result("call_1", "a")})};
  EXPECT_EQ(rs::build_responses_input(r.messages)[1]["arguments"], R"({"command":"ls"})");
}

}  // namespace
