// The Chat Completions provider end to end, against the scripted model server on loopback, and
// its settings from config.json custom providers.
#include "api/openai/provider.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/openai/custom_provider.hpp"
#include "api/retry.hpp"
#include "config/provider_options.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace oa = tavik::api::openai;
namespace config = tavik::config;
using K = api::ModelClientError::Kind;

// Builds the client as layers: the provider and its HTTP client inside an adapter, and the retry
// layer with its default settings around that. The last argument replaces the wait between
// attempts with a task that finishes at once, so tests with retries do not slow down. base_url is
// always overwritten with the server's, while a key set by the caller is kept.
std::shared_ptr<api::ModelClient> chain_for(const ts::ModelServer& server, oa::ChatProviderOptions options = {}) {
  options.base_url = server.base_url();
  if (options.api_key.empty()) options.api_key = "sk-chat-test";
  auto [provider, client] = oa::build_provider(std::move(options));
  auto adapter = std::make_shared<api::ProviderAdapter>(provider, client);
  return std::make_shared<api::RetryLayer>(api::RetryConfig{}, adapter, api::RetryNotifier{},
                                           [](std::chrono::nanoseconds) -> async::Task<void> { co_return; });
}

// Gives each call its own runtime and blocks until the answer is there, so the tests can be
// written as plain sequential code.
api::ModelResult<api::ModelTurnResponse> complete(const api::ModelClient& client, api::ModelRequest request) {
  async::Runtime rt;
  return rt.block_on(client.complete(std::move(request)));
}

TEST(ChatProvider, CompletionsUrl) {
  struct Case {
    const char* base;
    const char* url;
  };
  for (const auto& c :
       {Case{"http://h", "http://h/v1/chat/completions"}, Case{"http://h/", "http://h/v1/chat/completions"},
        Case{"https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
        Case{"http://h/v1///", "http://h/v1/chat/completions"},
        Case{"http://h/v1beta", "http://h/v1beta/v1/chat/completions"},
        Case{"http://h/v", "http://h/v/v1/chat/completions"}, Case{"v10", "v10/chat/completions"}}) {
    EXPECT_EQ(oa::chat_completions_url(c.base), c.url) << c.base;
  }
}

// Configured headers are appended after the built-in ones and do not replace them, so Accept
// appears twice here. No key is set, and the Authorization header is still sent, with nothing
// after "Bearer ".
TEST(ChatProvider, HeadersInOrder) {
  oa::ChatProviderOptions o;
  o.organization = "org-1";
  o.headers = {{"Accept", "application/json"}, {"X-Title", "tavik"}};
  api::ModelRequest r = api::user_text_request("m", "hi");
  auto wire = oa::build_http_request(o, r);
  // Copied into a list of pairs so that the comparison covers order, spelling and repeated names,
  // which a lookup by name would miss.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : wire.headers.entries()) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer "},
                                                                   {"Content-Type", "application/json"},
                                                                   {"Accept", "text/event-stream"},
                                                                   {"OpenAI-Organization", "org-1"},
                                                                   {"Accept", "application/json"},
                                                                   {"X-Title", "tavik"}}));
}

TEST(ChatProvider, PromptCacheKeys) {
  auto [provider, client] = oa::build_provider(oa::config_for_endpoint("http://h", "k"));
  EXPECT_EQ(provider->name(), "openai-compatible");
  EXPECT_EQ(provider->fork_session(), nullptr);
  auto keyed = provider->with_prompt_cache_key("session-key");
  // The cast relies on with_prompt_cache_key returning a ChatProvider. The reference points into
  // that object, so keyed has to live as long as keyed_options is used.
  auto& keyed_options = static_cast<const oa::ChatProvider&>(*keyed).options();
  EXPECT_EQ(keyed_options.prompt_cache_key, "session-key");
  // Passing nullopt means no change: the key that is already set stays and is not cleared.
  EXPECT_EQ(
      static_cast<const oa::ChatProvider&>(*keyed->with_prompt_cache_key(std::nullopt)).options().prompt_cache_key,
      "session-key");
  // A key chosen for one request wins over the session's.
  api::ModelRequest r = api::user_text_request("m", "hi");
  // The context is optional and empty at first, so it has to be created before a key can be set in
  // it.
  r.cache_context = api::RequestCacheContext{};
  r.cache_context->prompt_cache_key = "request-key";
  // working_options settles the options for this one request before the body is built, and that is
  // where "request-key" takes the place of "session-key".
  auto body = *json::parse(oa::build_http_request(oa::working_options(keyed_options, r), r).body);
  EXPECT_EQ(body["prompt_cache_key"], "request-key");
}

TEST(ChatProvider, TextTurnAgainstTheServer) {
  // The server sends the text in two pieces, "Hel" and "lo there", which the client has to join
  // again.
  ts::ScriptedResponse answer = ts::text_response("Hello there", {"Hel", "lo there"});
  answer.input_tokens = 21;
  answer.output_tokens = 4;
  ts::ModelServer server({answer});
  auto chain = chain_for(server);
  api::ModelRequest request = api::user_text_request("gpt-test", "hi");
  request.system = "sys";
  auto response = complete(*chain, request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "Hello there");
  EXPECT_EQ(response->id, "chatcmpl-scripted-1");
  EXPECT_EQ(response->model, "gpt-test");
  EXPECT_EQ(response->stop_reason, api::StopReason(api::StopReason::Kind::EndTurn));
  // The numbers are the scripted 21 and 4. They differ from the 10 and 5 that a script without
  // counts yields, so defaults could not pass for them.
  EXPECT_EQ(response->usage.input_tokens, 21u);
  EXPECT_EQ(response->usage.output_tokens, 4u);

  // One request shows that the retry layer did not send a successful turn again.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto recorded = ts::request_to_json(server.requests()[0]);
  // The server's base URL carries no version, so v1 was added by the rule tested in
  // CompletionsUrl.
  EXPECT_EQ(recorded["path"], "/v1/chat/completions");
  EXPECT_EQ(recorded["headers"]["authorization"], "Bearer sk-chat-test");
  EXPECT_EQ(recorded["headers"]["accept"], "text/event-stream");
  // Compares the exact bytes: keys in alphabetical order, no spaces, and the system prompt as the
  // first message instead of a field of its own. The stream_options entry asks for the usage chunk
  // that the token counts above come from.
  EXPECT_EQ(server.requests()[0].body,
            R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],)"
            R"("model":"gpt-test","stream":true,"stream_options":{"include_usage":true}})");
}

// Plays a turn with two tool calls and then sends their results back, so it covers both
// directions: reading the calls from the stream and writing them into the next request.
TEST(ChatProvider, ToolCallTurnWithFragmentsBeforeIdAndNameInterleaved) {
  ts::ScriptedResponse answer;
  answer.blocks = {ts::thinking_block("plan", ""), ts::text_block("Running."),
                   ts::tool_use_block("call_1", "Bash", {{"command", "ls -la"}}, 3),
                   ts::tool_use_block("call_2", "Read", {{"path", "a.txt"}}, 2)};
  // With both switches on, the parser has to hold back arguments for each call separately: they
  // arrive before the id and name they belong to, and the pieces of the two calls are mixed.
  answer.chat.tool_args_before_id = true;
  answer.chat.interleave_tool_calls = true;
  // The second scripted answer serves the follow-up request further down.
  ts::ModelServer server({answer, ts::text_response("done")});
  auto chain = chain_for(server);
  api::ModelRequest request = api::user_text_request("deepseek-chat", "list");
  auto response = complete(*chain, request);
  ASSERT_TRUE(response) << response.error().display();
  // Reasoning, text and the two calls each become one block, in the order they were scripted,
  // however many pieces they came in.
  ASSERT_EQ(response->content.size(), 4u);
  EXPECT_EQ(std::get<api::block::Thinking>(response->content[0]).thinking, "plan");
  EXPECT_EQ(std::get<api::block::Text>(response->content[1]).text, "Running.");
  const auto& bash = std::get<api::block::ToolUse>(response->content[2]);
  EXPECT_EQ(bash.id, "call_1");
  EXPECT_EQ(bash.name, "Bash");
  EXPECT_EQ(bash.input, json::Value({{"command", "ls -la"}}));
  const auto& read = std::get<api::block::ToolUse>(response->content[3]);
  EXPECT_EQ(read.id, "call_2");
  EXPECT_EQ(read.input, json::Value({{"path", "a.txt"}}));
  EXPECT_EQ(response->stop_reason, api::StopReason(api::StopReason::Kind::ToolUse));

  // The follow-up carries the calls and their results; DeepSeek keeps the reasoning.
  request.messages.push_back({api::ModelRole::Assistant, response->content});
  // Both results travel in one user message here, but each becomes its own message with role
  // "tool" on the wire, tied to its call by tool_call_id.
  request.messages.push_back({api::ModelRole::User,
                              {api::block::ToolResult{"call_1", std::string("a.txt")},
                               api::block::ToolResult{"call_2", std::string("contents")}}});
  auto second = complete(*chain, request);
  ASSERT_TRUE(second) << second.error().display();
  // Index 1 is the follow-up request. The arguments go out as a string that contains JSON and not
  // as an object, hence the escaped quotes in the expected text.
  EXPECT_EQ(
      json::dump(server.request_json(1)["messages"]),
      R"([{"content":"list","role":"user"},{"content":"Running.","reasoning_content":"plan","role":"assistant","tool_calls":[)"
      R"({"function":{"arguments":"{\"command\":\"ls -la\"}","name":"Bash"},"id":"call_1","type":"function"},)"
      R"({"function":{"arguments":"{\"path\":\"a.txt\"}","name":"Read"},"id":"call_2","type":"function"}]},)"
      R"({"content":"a.txt","role":"tool","tool_call_id":"call_1"},{"content":"contents","role":"tool","tool_call_id":"call_2"}])");
}

// The server hands out its answers in list order, one for each request, so the calls below must
// keep the same order. This also depends on none of these five cases being retried: a retry of the
// first would use up the second answer, and the message check would then see the wrong error.
TEST(ChatProvider, ErrorChunkMissingDoneAndErrorStatuses) {
  ts::ScriptedResponse error_chunk = ts::text_response("partial");
  error_chunk.stream_error = ts::StreamErrorEvent{"server_error", "The server had an error processing your request."};
  ts::ScriptedResponse cut = ts::text_response("cut");
  // Both end marks have to go. With either "[DONE]" or a finish_reason left in, the answer would
  // count as complete.
  cut.chat.omit_finish = true;
  cut.chat.omit_done = true;
  cut.chat.usage_chunk = false;
  ts::ScriptedResponse no_done = ts::text_response("fine");
  // Here the finish_reason stays, which is the one difference that turns the failure above into a
  // success.
  no_done.chat.omit_done = true;
  ts::ModelServer server({error_chunk, cut, no_done, ts::error_response(401, "Incorrect API key provided"),
                          ts::error_response(400, "bad model")});
  auto chain = chain_for(server);
  auto request = api::user_text_request("m", "hi");

  auto failed = complete(*chain, request);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("server_error: The server had an error"), std::string::npos)
      << failed.error().display();
  auto truncated = complete(*chain, request);
  ASSERT_FALSE(truncated);
  // Compares the whole error, so a change of kind with the same text would fail as well.
  EXPECT_EQ(truncated.error(),
            api::ModelClientError::protocol("openai stream ended before [DONE] without a finish_reason"));
  // A finish_reason without "[DONE]" is a complete answer.
  auto finished = complete(*chain, request);
  ASSERT_TRUE(finished) << finished.error().display();
  EXPECT_EQ(api::provider::message_text(*finished), "fine");
  // The two statuses must stay apart, 401 as Unauthorized and 400 as BadRequest, and the server's
  // own text has to survive into the message.
  auto unauthorized = complete(*chain, request);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().kind(), K::Unauthorized);
  EXPECT_NE(unauthorized.error().message().find("Incorrect API key provided"), std::string::npos);
  auto bad = complete(*chain, request);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), K::BadRequest);
}

// Both a 500 and a 429 count as worth another attempt. The caller sees just the final answer; the
// request count of three, two failures and one success, shows that the earlier attempts took
// place.
TEST(ChatProvider, ServerErrorsAreRetriedThenTheAnswerArrives) {
  ts::ModelServer server(
      {ts::error_response(500, "boom", std::string("7")), ts::error_response(429, "slow"), ts::text_response("ok")});
  auto chain = chain_for(server);
  auto response = complete(*chain, api::user_text_request("m", "hi"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "ok");
  EXPECT_EQ(server.requests().size(), 3u);
}

// The camelCase keys of a script set the snake_case fields. A misspelled key is refused, with its
// place in the script named, so a typo cannot quietly leave a test without the behaviour it asked
// for.
TEST(ChatProvider, ScriptFormatShapesTheChatStream) {
  auto parsed = ts::parse_script(R"({"responses":[{"text":"x","chat":{"omitDone":true,"interleaveToolCalls":true}}]})");
  ASSERT_TRUE(parsed.script) << parsed.error;
  EXPECT_TRUE(parsed.script->responses[0].chat.omit_done);
  EXPECT_TRUE(parsed.script->responses[0].chat.interleave_tool_calls);
  auto wrong = ts::parse_script(R"({"responses":[{"chat":{"omitDon":true}}]})");
  EXPECT_NE(wrong.error.find("responses[0].chat: unknown key \"omitDon\""), std::string::npos) << wrong.error;
  // omitDone is set, so the usage chunk is the last event and no "[DONE]" follows. The script
  // gives no token counts; 10 and 5 are the defaults and 15 is their sum. The choices list is
  // empty in this chunk, so a reader must not expect a first choice there.
  auto events = ts::render_chat_chunks(parsed.script->responses[0], "m", "id");
  EXPECT_EQ(events.back(),
            "data: {\"id\":\"id\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"m\","
            "\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5,\"total_tokens\":15}}\n\n");
}

// ---- settings from config.json -------------------------------------------------------------------

config::CustomProvider read_provider(std::string_view text) {
  auto doc = json::parse_document(text);
  // The ASSERT_ macros leave the function with a plain return, which does not compile in a
  // function that returns a value, so EXPECT_ is used.
  EXPECT_TRUE(doc) << doc.error().message();
  config::CustomProvider p;
  auto st = config::read_json(json::root_node(*doc), p);
  EXPECT_TRUE(st) << st.message();
  return p;
}

// Follows one configuration through its two stages: first the merge of provider and model options,
// then the headers and body that are sent for a model without options and for one with them.
TEST(ChatProviderConfig, ProviderAndModelOptionsReachHeadersAndBody) {
  // A model is given either as a bare name or as an object with an id and options. The key
  // "unknown" is there to show that an unfamiliar option does not make the reading fail.
  auto provider = read_provider(R"({
    "name": "router", "format": "openai", "baseUrl": "https://openrouter.ai/api/v1", "apiKey": "k",
    "options": {"headers": {"HTTP-Referer": "https://tavik.dev", "X-Title": "tavik", "X-Retries": 3, "X-Null": null},
                "body": {"temperature": 0.2}, "extraBody": {"temperature": 0.5}, "omitBodyFields": ["topP"],
                "unknown": true},
    "models": [
      "plain",
      {"id": "quirky", "options": {"headers": {"X-Title": "quirky"}, "body": {"maxTokens": 99},
                                   "omitBodyFields": ["temperature", "messages"]}}
    ]})");
  auto effective = config::effective_provider_options(provider, "quirky");
  // The two lists are joined, the provider's first; a model adds to what is left out and cannot
  // take a provider's entry away.
  EXPECT_EQ(effective.omit_body_fields, (std::vector<std::string>{"topP", "temperature", "messages"}));
  // Headers are merged by name and the model's value wins, so X-Title is "quirky". The number and
  // the null are still present at this stage.
  EXPECT_EQ(json::dump(effective.headers),
            R"({"HTTP-Referer":"https://tavik.dev","X-Null":null,"X-Retries":3,"X-Title":"quirky"})");
  // A model listed by name alone has nothing to merge, so it gets the provider's body as it
  // stands.
  EXPECT_EQ(config::effective_provider_options(provider, "plain").body, provider.options.body);

  oa::ChatProviderOptions options = oa::chat_options_for_custom_provider(provider);
  EXPECT_EQ(options.base_url, "https://openrouter.ai/api/v1");
  // Only text values become headers: the number and the null are left out.
  EXPECT_EQ(options.headers, (oa::HeaderPairs{{"HTTP-Referer", "https://tavik.dev"}, {"X-Title", "tavik"}}));
  // A model without options gets no entry, so a lookup must cope with a missing name.
  EXPECT_FALSE(options.model_body_options.contains("plain"));

  api::ModelRequest plain = api::user_text_request("plain", "hi");
  // The request asks for 1.0, the provider's body says 0.2 and its extraBody 0.5. Three different
  // values make it visible which one reached the wire.
  plain.temperature = 1.0f;
  auto body = *json::parse(oa::build_http_request(options, plain).body);
  EXPECT_EQ(body["temperature"], 0.5);  // extraBody wins over body
  // The 99 belongs to the other model and must not leak into this one. The contains check comes
  // first so that the value is read only if the key is there.
  EXPECT_FALSE(body.contains("max_tokens") && body["max_tokens"] == 99);

  api::ModelRequest quirky = api::user_text_request("quirky", "hi");
  quirky.temperature = 1.0f;
  auto wire = oa::build_http_request(options, quirky);
  body = *json::parse(wire.body);
  // The model omits temperature, yet the provider's body and extraBody set it again afterwards;
  // "messages" is never omitted.
  EXPECT_EQ(body["temperature"], 0.5);
  // The option is written maxTokens and goes out as max_tokens.
  EXPECT_EQ(body["max_tokens"], 99);
  EXPECT_EQ(body["messages"].size(), 1u);
  // A model's own headers are not sent: its requests carry the provider's.
  EXPECT_EQ(wire.headers.get_all("X-Title"), (std::vector<std::string_view>{"tavik"}));
}

TEST(ChatProviderConfig, ACustomProviderTurnAgainstTheServer) {
  ts::ModelServer server({ts::text_response("hi back")});
  // The text is put together around base_url because the address is known only once the server
  // runs. This base already ends in /v1, unlike the one chain_for uses.
  auto provider = read_provider(R"({"name": "local", "format": "openai", "baseUrl": ")" + server.base_url() +
                                R"(/v1", "apiKey": "sk-local", "options": {"headers": {"X-Client": "tavik"},
                                "omitBodyFields": ["streamOptions"], "body": {"parallelToolCalls": false}}})");
  auto [chat, client] = oa::build_provider(oa::chat_options_for_custom_provider(provider));
  // There is no retry layer here, so a failed first attempt would fail the test directly.
  api::ProviderAdapter adapter(chat, client);
  auto response = complete(adapter, api::user_text_request("llama", "hello"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "hi back");
  const auto recorded = ts::request_to_json(server.requests().at(0));
  EXPECT_EQ(recorded["headers"]["x-client"], "tavik");
  // Compared with the body in the text turn test, stream_options is gone, since omitBodyFields
  // names it as streamOptions. parallelToolCalls arrives as parallel_tool_calls, and its value
  // false is sent, not dropped as if it were unset.
  EXPECT_EQ(
      server.requests()[0].body,
      R"({"max_tokens":4096,"messages":[{"content":"hello","role":"user"}],"model":"llama","parallel_tool_calls":false,"stream":true})");
}

}  // namespace

namespace {

// A Chat Completions stream that stops sending after its first chunks is ended by the idle
// deadline, with a failure the retry layer counts as transient, instead of waiting forever.
TEST(ChatProvider, AStreamThatGoesSilentFailsAtTheIdleDeadlineAsARetryableTimeout) {
  using namespace std::chrono_literals;
  ts::ScriptedResponse r = ts::text_response("slow", {"s", "low"});
  r.delay_between_events = 20s;  // ten times the idle limit: only the limit can end it in time
  ts::ModelServer server({r});
  oa::ChatProviderOptions options;
  options.base_url = server.base_url();
  options.api_key = "sk-chat-test";
  options.idle_timeout = 2s;
  auto [provider, client] = oa::build_provider(std::move(options));
  // The adapter is used without the retry layer, which would react to a transient failure by
  // asking again; the test needs to see the first failure itself.
  api::ProviderAdapter adapter(provider, client);
  const auto started = std::chrono::steady_clock::now();
  auto response = complete(adapter, api::user_text_request("gpt-test", "q"));
  // 15 s lies between the 2 s limit and the 20 s pause: a slow machine has room, yet waiting for
  // the next event would take too long to pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_FALSE(response);
  // Either kind is accepted, so the test does not depend on which of the two a timeout is reported
  // as; the message must still say that it timed out.
  EXPECT_TRUE(response.error().is(K::Transient) || response.error().is(K::Http)) << response.error().display();
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos) << response.error().display();
}

}  // namespace
