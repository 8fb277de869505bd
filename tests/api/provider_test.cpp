// The Riradidud provider end to end, against the scripted model server on loopback.
#include "api/riradidud/provider.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "api/client.hpp"
#include "api/retry.hpp"
#include "api/riradidud/request_body.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace rr = tavik::api::riradidud;
using namespace std::chrono_literals;
using K = api::ModelClientError::Kind;

// retry wraps adapter, so a test can go through the retry layer or call the provider with no
// retries. waits collects the pauses the retry layer asks for.
struct Chain {
  std::shared_ptr<api::ModelClient> adapter;
  std::shared_ptr<api::ModelClient> retry;
  std::vector<std::chrono::nanoseconds> waits;
};

// Returns a pointer because the retry layer's wait function keeps the address of waits; the Chain
// has to stay at one place in memory for as long as retry is used.
std::unique_ptr<Chain> chain_for(const ts::ModelServer& server, std::string base_suffix = "") {
  auto options = rr::default_config();
  options.base_url = server.base_url() + base_suffix;
  options.api_key = "sk-test-key";
  auto [provider, client] = rr::build_provider(options);
  auto chain = std::make_unique<Chain>();
  chain->adapter = std::make_shared<api::ProviderAdapter>(provider, client);
  auto* waits = &chain->waits;
  // The wait function records the pause and returns at once, so tests with retries do not sleep
  // yet can check the lengths.
  chain->retry = std::make_shared<api::RetryLayer>(api::RetryConfig{}, chain->adapter, api::RetryNotifier{},
                                                   [waits](std::chrono::nanoseconds d) -> async::Task<void> {
                                                     waits->push_back(d);
                                                     co_return;
                                                   });
  return chain;
}

// Runs the coroutine on a runtime of its own and blocks until it is done. It can therefore be
// called from a plain thread, as the held answer test does with two calls at a time, but the
// client has to outlive the call.
api::ModelResult<api::ModelTurnResponse> complete(const api::ModelClient& client, api::ModelRequest request) {
  async::Runtime rt;
  return rt.block_on(client.complete(std::move(request)));
}

// Opens a stream and reads every item (bounded, so a stream that never ends fails the test).
std::vector<api::StreamItem> read_all(const api::ModelClient& client, api::ModelRequest request,
                                      std::optional<api::ModelClientError>* open_error = nullptr) {
  async::Runtime rt;
  // The lambda is called on the spot and its captures are references. The temporary closure lives
  // until the whole expression ends, and so past block_on, which keeps the captures usable while
  // the coroutine is suspended.
  return rt.block_on([&]() -> async::Task<std::vector<api::StreamItem>> {
    std::vector<api::StreamItem> items;
    auto opened = co_await client.stream(std::move(request));
    // A stream that fails to open gives an empty list, and the reason is lost unless the caller
    // passed open_error. Errors that come later are items in the list instead.
    if (!opened) {
      if (open_error) *open_error = opened.error();
      co_return items;
    }
    for (int i = 0; i < 1000; ++i) {
      auto item = co_await (*opened)->next();
      if (!item) co_return items;
      items.push_back(std::move(*item));
    }
    // ADD_FAILURE marks the test as failed without returning, which a coroutine with a result
    // needs; the ASSERT macros contain a plain return and would not compile here.
    ADD_FAILURE() << "the stream did not end";
    co_return items;
  }());
}

std::vector<std::string> kinds(const std::vector<api::StreamItem>& items) {
  // The names are picked by the index of the event variant, so this list must keep the order of
  // its alternatives. An alternative added in the middle would shift the names after it.
  static const char* names[] = {"start", "block_start", "delta", "block_stop", "message_delta", "stop", "error_event"};
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (auto* e = std::get_if<api::ModelClientError>(&item)) {
      out.push_back(std::string("error:") + std::string(api::kind_name(e->kind())));
    } else {
      out.push_back(names[std::get<api::ModelStreamEvent>(item).index()]);
    }
  }
  return out;
}

TEST(RiradidudProvider, TextTurn) {
  ts::ModelServer server({ts::text_response("Hello, world", {"Hel", "lo, ", "world"})});
  auto chain = chain_for(server, "//");
  auto request = api::user_text_request("rira-small", "hi");
  request.system = "Be brief.";
  auto response = complete(*chain->retry, request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "Hello, world");
  EXPECT_EQ(response->id, "msg_scripted_1");
  EXPECT_EQ(response->model, "rira-small");
  EXPECT_EQ(response->stop_reason->kind(), api::StopReason::Kind::EndTurn);
  EXPECT_EQ(response->usage.input_tokens, 10u);
  EXPECT_EQ(response->usage.output_tokens, 5u);

  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].path(), "/v1/messages");
  EXPECT_EQ(recorded[0].header("x-api-key"), "sk-test-key");
  EXPECT_EQ(recorded[0].header("riradidud-version"), "2023-06-01");
  EXPECT_EQ(recorded[0].header("accept"), "text/event-stream");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_FALSE(recorded[0].header("riradidud-beta"));
  EXPECT_EQ(recorded[0].body, json::dump(rr::build_riradidud_request_body(request)));
}

TEST(RiradidudProvider, ToolUseTurnWithThinking) {
  ts::ScriptedResponse r;
  r.blocks.push_back(ts::thinking_block("Let me look.", "sig-1", {"Let ", "me look."}));
  r.blocks.push_back(ts::text_block("Listing."));
  r.blocks.push_back(ts::tool_use_block("toolu_1", "Bash", {{"command", "ls -la"}, {"timeout", 5}}, 4));
  ts::ModelServer server({r});
  auto chain = chain_for(server);

  auto items = read_all(*chain->retry, api::user_text_request("m", "list"));
  // The thinking block shows three deltas for two text chunks, and the tool block five though it
  // was built with a count of 4, so the number of deltas is not the number of chunks.
  EXPECT_EQ(kinds(items),
            (std::vector<std::string>{"start", "block_start", "delta", "delta", "delta", "block_stop", "block_start",
                                      "delta", "block_stop", "block_start", "delta", "delta", "delta", "delta", "delta",
                                      "block_stop", "message_delta", "stop"}));

  ts::ModelServer again({r});
  auto response = complete(*chain_for(again)->retry, api::user_text_request("m", "list"));
  ASSERT_TRUE(response) << response.error().display();
  ASSERT_EQ(response->content.size(), 3u);
  auto& thinking = std::get<api::block::Thinking>(response->content[0]);
  EXPECT_EQ(thinking.thinking, "Let me look.");
  EXPECT_EQ(thinking.signature, "sig-1");
  auto& tool = std::get<api::block::ToolUse>(response->content[2]);
  EXPECT_EQ(tool.id, "toolu_1");
  EXPECT_EQ(tool.input, (json::Value{{"command", "ls -la"}, {"timeout", 5}}));
  EXPECT_EQ(response->stop_reason->kind(), api::StopReason::Kind::ToolUse);
}

TEST(RiradidudProvider, ErrorStatusesAreClassified) {
  ts::ScriptedResponse unauthorized = ts::error_response(401, "invalid x-api-key");
  ts::ModelServer server({unauthorized, ts::error_response(429, "slow down", "3"), ts::error_response(529)});
  auto chain = chain_for(server);
  // These calls go to the adapter and not through retry, which would repeat the request after the
  // 429 and the 529 and use up the script.
  auto first = complete(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_FALSE(first);
  EXPECT_EQ(
      first.error().display(),
      R"(model client unauthorized: 401: {"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");

  auto second = complete(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), K::Transient);
  // The third argument "3" of the scripted 429 is the retry-after value in seconds, and it has to
  // come back as a hint of three seconds.
  EXPECT_EQ(second.error().hint(), (api::RetryHint{429, std::chrono::nanoseconds(3s)}));

  auto third = complete(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), K::Overloaded);
  EXPECT_EQ(third.error().hint().status, 529);
}

TEST(RiradidudProvider, RetryLayerRidesOutRateLimitsOverloadsAndServerErrors) {
  // Three failures of different sorts and then a success: four requests with a pause between
  // neighbours give three waits. The default retry settings must allow at least three repeats for
  // this to pass.
  ts::ModelServer server({ts::error_response(429, "slow down", "3"), ts::error_response(529), ts::error_response(503),
                          ts::text_response("finally")});
  auto chain = chain_for(server);
  auto response = complete(*chain->retry, api::user_text_request("m", "q"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "finally");
  EXPECT_EQ(server.requests().size(), 4u);
  ASSERT_EQ(chain->waits.size(), 3u);
  EXPECT_EQ(chain->waits[0], std::chrono::nanoseconds(3s)) << "the server's retry-after is waited exactly";
}

TEST(RiradidudProvider, ConnectionResetMidStreamIsAnErrorItemThatEndsTheStream) {
  ts::ScriptedResponse r = ts::text_response("cut", {"c", "u", "t"});
  r.disconnect_after_events = 4;
  // One copy for read_all and one for complete. Neither call starts over after the break, even
  // through the retry layer: once a stream has begun, the error is handed on.
  ts::ModelServer server({r, r});
  auto chain = chain_for(server);
  auto items = read_all(*chain->retry, api::user_text_request("m", "q"));
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"start", "block_start", "delta", "error:Http"}));
  EXPECT_TRUE(std::get<api::ModelClientError>(items.back()).message().starts_with("body stream: "));

  auto response = complete(*chain->retry, api::user_text_request("m", "q"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), K::Http);
}

TEST(RiradidudProvider, AStreamThatGoesSilentFailsAtTheIdleDeadlineAsARetryableTimeout) {
  // The idle limit leaves a loaded machine room to deliver the head and the first events; the
  // silence after them is ten times longer, so only the idle limit can end the stream in time.
  ts::ScriptedResponse r = ts::text_response("slow", {"s", "low"});
  r.delay_between_events = 20s;
  ts::ModelServer server({r});
  // Built by hand instead of with chain_for, because the idle limit has to be in the options
  // before build_provider runs. The adapter is used without a retry layer, so the timeout is seen
  // just as the provider reports it.
  auto options = rr::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test-key";
  options.idle_timeout = 2s;
  auto [provider, client] = rr::build_provider(options);
  api::ProviderAdapter adapter(provider, client);
  const auto started = std::chrono::steady_clock::now();
  auto items = read_all(adapter, api::user_text_request("m", "q"));
  // The bound lies between the two durations: far more than the 2 s limit, less than the 20 s gap,
  // so a pass cannot be owed to the next event arriving.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_FALSE(items.empty());
  const auto* error = std::get_if<api::ModelClientError>(&items.back());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->is(K::Transient) || error->is(K::Http)) << error->display();
  EXPECT_NE(error->message().find("timed out"), std::string::npos) << error->display();
}

TEST(RiradidudProvider, StreamThatEndsBeforeMessageStopIsNotACompleteAnswer) {
  ts::ScriptedResponse r = ts::text_response("partial");
  // The text arrives whole but the closing event does not. Without it a finished answer cannot be
  // told from a cut one, so complete reports a protocol error and does not return the partial
  // text.
  r.omit_message_stop = true;
  ts::ModelServer server({r});
  auto response = complete(*chain_for(server)->retry, api::user_text_request("m", "q"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().display(), "model client protocol error: riradidud stream ended before message_stop");
}

TEST(RiradidudProvider, ErrorEventInTheStreamFailsTheTurn) {
  ts::ScriptedResponse r = ts::text_response("Hel");
  // The answer begins as a normal stream, and the error comes as an event inside it. Such an error
  // ends as a permanent failure, unlike status 529, which is classified as Overloaded.
  r.stream_error = ts::StreamErrorEvent{"overloaded_error", "Overloaded"};
  ts::ModelServer server({r});
  auto response = complete(*chain_for(server)->retry, api::user_text_request("m", "q"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().display(), "model client permanent failure: overloaded_error: Overloaded");
}

TEST(RiradidudProvider, MalformedEventsAndDoneMarker) {
  ts::ScriptedResponse r;
  // Walks the reader through odd input in order: the broken JSON gives one Protocol item and
  // reading goes on, the empty data line gives nothing, and the block after it still arrives.
  // [DONE] and message_stop together give a single stop.
  r.raw_body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"a\",\"model\":\"m\"}}\n\n"
      "data: {broken\n\n"
      "data:\n\n"
      "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"x\"}}\n\n"
      "data: [DONE]\n\ndata: {\"type\":\"message_stop\"}\n\n";
  r.hang = true;  // the stream must end at [DONE] without waiting for the body to close
  ts::ModelServer server({r});
  auto items = read_all(*chain_for(server)->adapter, api::user_text_request("m", "q"));
  EXPECT_EQ(kinds(items), (std::vector<std::string>{"start", "error:Protocol", "block_start", "stop"}));
}

TEST(RiradidudProvider, ConnectFailureIsTransient) {
  ts::ModelServer server;
  auto chain = chain_for(server);
  // The chain already knows the address, so closing the listener afterwards leaves it a port where
  // nobody answers.
  server.http().stop_listening();
  std::optional<api::ModelClientError> error;
  read_all(*chain->adapter, api::user_text_request("m", "q"), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), K::Transient);
  EXPECT_TRUE(error->message().starts_with("connect failed: ")) << error->message();
}

TEST(RiradidudProvider, AnApiKeyWithALineBreakFailsWithoutShowingTheKey) {
  ts::ModelServer server({ts::text_response("never")});
  auto options = rr::default_config();
  options.base_url = server.base_url();
  // A line break ends an HTTP header line, so this value cannot be sent as one header. The call
  // has to fail before anything leaves: the server has an answer ready, and its list of requests
  // stays empty.
  options.api_key = "sk-secret\r\nX-Injected: 1";
  auto [provider, client] = rr::build_provider(options);
  api::ProviderAdapter adapter(provider, client);
  auto result = complete(adapter, api::user_text_request("m", "q"));
  ASSERT_FALSE(result);
  // It would fail the same way every time: not a failure to retry.
  EXPECT_EQ(result.error().kind(), K::Permanent);
  EXPECT_EQ(result.error().display().find("sk-secret"), std::string::npos) << result.error().display();
  EXPECT_TRUE(server.requests().empty());
}

TEST(RiradidudProvider, AbortingTheRequestEndsItPromptly) {
  ts::ScriptedResponse slow = ts::text_response("late");
  // The answer would begin after 30 s, so ending within 10 s shows that the abort did it.
  slow.delay_before_head = 30s;
  ts::ModelServer server({slow});
  auto chain = chain_for(server);
  async::Runtime rt;
  const auto started = std::chrono::steady_clock::now();
  bool cancelled = rt.block_on([&]() -> async::Task<bool> {
    // The loop below waits until the server has the request before aborting. Otherwise the task
    // might be cancelled before it sent anything, and the test would not cover a call in flight.
    auto task = async::spawn(chain->retry->complete(api::user_text_request("m", "q")));
    while (server.requests().empty()) co_await async::sleep(1ms);
    task.abort();
    co_return (co_await task.join()).cancelled();
  }());
  EXPECT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RiradidudProvider, ConcurrentRequestsThroughOneChain) {
  ts::ScriptedResponse slow = ts::text_response("same");
  // The pauses keep each stream open long enough for the three to overlap. Streams run one after
  // another could share a connection, and the count of three at the end would fail.
  slow.delay_between_events = 50ms;
  ts::ModelServer server({slow, slow, slow});
  auto chain = chain_for(server);
  async::Runtime rt;
  auto texts = rt.block_on([&]() -> async::Task<std::vector<std::string>> {
    std::vector<async::JoinHandle<api::ModelResult<api::ModelTurnResponse>>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(async::spawn(chain->retry->complete(api::user_text_request("m", "q"))));
    std::vector<std::string> out;
    for (auto& t : tasks) {
      auto r = (co_await t.join()).get();
      out.push_back(r ? api::provider::message_text(*r) : r.error().display());
    }
    co_return out;
  }());
  EXPECT_EQ(texts, (std::vector<std::string>{"same", "same", "same"}));
  EXPECT_EQ(server.http().connections_accepted(), 3u) << "the three streams ran side by side";
}

TEST(RiradidudProvider, ForkedChainsShareTheProvider) {
  ts::ModelServer server;
  auto chain = chain_for(server);
  EXPECT_EQ(chain->retry->name(), "riradidud");
  auto forked = chain->retry->fork_session();
  ASSERT_TRUE(forked);
  auto* retry = dynamic_cast<api::RetryLayer*>(forked.get());
  ASSERT_TRUE(retry);
  auto* adapter = dynamic_cast<api::ProviderAdapter*>(retry->inner().get());
  ASSERT_TRUE(adapter);
  auto* original = dynamic_cast<api::ProviderAdapter*>(chain->adapter.get());
  // Compares addresses, not contents: equal options in a copied provider would fail, one provider
  // object shared by both chains passes.
  EXPECT_EQ(&dynamic_cast<rr::RiradidudProvider&>(*adapter->provider()).options(),
            &dynamic_cast<rr::RiradidudProvider&>(*original->provider()).options());
  EXPECT_TRUE(chain->retry->with_prompt_cache_key("key"));
  EXPECT_EQ(chain->retry->prune_state(), nullptr);
  EXPECT_TRUE(chain->retry->request_scoped_transient_context());
  EXPECT_FALSE(chain->retry->supports_forced_tool_choice());
}

TEST(ModelServerScript, ReadsTheJsonFormatAndNamesMistakes) {
  auto ok = ts::parse_script(R"({"responses":[{"text":"hi","textChunks":["h","i"]},
      {"blocks":[{"type":"tool_use","id":"t","name":"Bash","input":{"a":1},"parts":2}]},
      {"status":429,"retryAfter":2}],"fallback":{"text":"again"}})");
  ASSERT_TRUE(ok.script) << ok.error;
  ASSERT_EQ(ok.script->responses.size(), 3u);
  // The input is dumped to {"a":1}, seven characters, and cut into the two parts asked for: seven
  // halved gives three, so the first holds {"a and the second takes the other four.
  EXPECT_EQ(ok.script->responses[1].blocks[0].chunks, (std::vector<std::string>{"{\"a", "\":1}"}));
  EXPECT_EQ(ok.script->responses[2].retry_after, "2");
  EXPECT_TRUE(ok.script->fallback);

  // A misspelt key is refused with its place in the script, instead of being ignored and leaving a
  // response that lacks its text.
  auto typo = ts::parse_script(R"([{"txt":"hi"}])");
  EXPECT_FALSE(typo.script);
  EXPECT_TRUE(typo.error.starts_with("responses[0]: unknown key \"txt\"")) << typo.error;
  auto block = ts::parse_script(R"([{"blocks":[{"type":"audio"}]}])");
  EXPECT_TRUE(block.error.starts_with("responses[0].blocks[0]: unknown block type \"audio\"")) << block.error;
  auto image = ts::parse_script(R"([{"blocks":[{"type":"image","id":"ig_1","data":"aGk=","revisedPrompt":"red"}]}])");
  ASSERT_TRUE(image.script) << image.error;
  const auto& generated = image.script->responses[0].blocks[0];
  EXPECT_EQ(generated.kind, ts::ScriptedBlock::Kind::GeneratedImage);
  EXPECT_EQ(generated.id, "ig_1");
  EXPECT_EQ(generated.data, "aGk=");
  EXPECT_EQ(generated.text, "red");
}

TEST(ModelServerScript, RunsOutPlainlyOrUsesTheFallback) {
  ts::ModelServer server;
  auto chain = chain_for(server);
  // A request that finds no response left fails with an error that names the cause, so a script
  // that is too short shows up as such and not as a hang.
  auto none = complete(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("no scripted response left"), std::string::npos);
  // The fallback may be set while the server runs. Two rounds show that, unlike a scripted
  // response, it is not used up by an answer.
  server.set_fallback(ts::text_response("always"));
  for (int i = 0; i < 2; ++i) {
    auto r = complete(*chain->adapter, api::user_text_request("m", "q"));
    ASSERT_TRUE(r);
    EXPECT_EQ(api::provider::message_text(*r), "always");
  }
}

// A lead whose teammates write to it starts turns of its own whenever their messages come: a
// route by turn prompt answers every request of those turns, and only those, whatever the
// assistant, the tools and the system reminders add after the prompt.
TEST(ModelServerScript, ARouteByPromptTakesEveryRequestOfTheTurnsStartedByWhatTheProgramRead) {
  using nlohmann::json;
  const json mail = {{"type", "text"}, {"text", "<teammate-message teammate_id=\"bob\">done</teammate-message>"}};
  // Contains the same tag, but inside a system reminder and not at the start, so this text must
  // not make a turn look as if a teammate had begun it.
  const json reminder = {{"type", "text"}, {"text", "<system-reminder>\nYou have received the following message(s) "
                                                    "<teammate-message teammate_id=\"bob\">more</teammate-message>\n"
                                                    "</system-reminder>"}};
  const json typed = {{"type", "text"}, {"text", "ask bob"}};
  const json tool_use = {
      {"role", "assistant"},
      {"content", {{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", json::object()}}}}};
  const json tool_result = {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}};
  auto user = [](std::vector<json> parts) { return json{{"role", "user"}, {"content", std::move(parts)}}; };
  auto said = [](const char* text) { return json{{"role", "assistant"}, {"content", text}}; };
  auto messages_body = [](json messages, const char* system = "You are the lead") {
    return json{{"model", "m"}, {"system", system}, {"messages", std::move(messages)}}.dump();
  };
  struct Case {
    const char* name;
    std::string body;
    const char* answer;
  };
  // The route hangs on the prompt that began the current turn, so the cases put things after it:
  // reminders, tool calls, tool results. An assistant's text followed by a typed prompt starts a
  // new turn and leads back to main. The last cases repeat this for two other request shapes, and
  // a chained request with nothing but a tool output shows no prompt and gets main.
  const std::vector<Case> cases = {
      {"a typed prompt", messages_body(json::array({user({typed, reminder})})), "main"},
      {"a teammate's message as the prompt", messages_body(json::array({user({typed}), said("Asked."), user({mail})})),
       "mail"},
      {"the prompt given as a string",
       messages_body(json::array({json{{"role", "user"}, {"content", mail["text"]}}})), "mail"},
      {"reminders after the prompt", messages_body(json::array({user({mail}), user({reminder})})), "mail"},
      {"after a tool call of that turn",
       messages_body(json::array({user({mail}), tool_use, user({tool_result, reminder}), user({reminder})})), "mail"},
      {"a typed prompt after such a turn",
       messages_body(json::array({user({mail}), said("Noted."), user({typed})})), "main"},
      {"a typed prompt that carries messages read before it", messages_body(json::array({user({mail, typed})})),
       "main"},
      {"a typed prompt's tool call, the messages in a reminder",
       messages_body(json::array({user({typed}), tool_use, user({tool_result}), user({reminder})})), "main"},
      {"a teammate's own turn", messages_body(json::array({user({mail})}), "You are \"bob\""), "bob"},
      {"Chat Completions, after a tool call",
       json{{"model", "m"},
            {"messages", json::array({{{"role", "system"}, {"content", "You are the lead"}},
                                      {{"role", "user"}, {"content", mail["text"]}},
                                      {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array()}},
                                      {{"role", "tool"}, {"tool_call_id", "t1"}, {"content", "ok"}}})}}
           .dump(),
       "mail"},
      {"Responses, after a tool call",
       json{{"model", "m"},
            {"instructions", "You are the lead"},
            {"input", json::array({{{"type", "message"},
                                    {"role", "user"},
                                    {"content", {{{"type", "input_text"}, {"text", mail["text"]}}}}},
                                   {{"type", "function_call"}, {"call_id", "t1"}, {"name", "Read"},
                                    {"arguments", "{}"}},
                                   {{"type", "function_call_output"}, {"call_id", "t1"}, {"output", "ok"}}})}}
           .dump(),
       "mail"},
      {"Responses chained, nothing but a tool output",
       json{{"model", "m"},
            {"instructions", "You are the lead"},
            {"previous_response_id", "resp_1"},
            {"input", json::array({{{"type", "function_call_output"}, {"call_id", "t1"}, {"output", "ok"}}})}}
           .dump(),
       "main"},
  };
  // A body that fits no route gets the fallback main. The bob route stands first, and bob's own
  // turn goes to it although its prompt begins with the teammate tag as well.
  auto parsed = ts::parse_script(R"({"fallback": {"text": "main"}, "routes": [
      {"systemContains": "You are \"bob\"", "fallback": {"text": "bob"}},
      {"systemContains": "", "promptStartsWith": "<teammate-message", "fallback": {"text": "mail"}}]})");
  ASSERT_TRUE(parsed.script) << parsed.error;
  ts::ModelServer server(*parsed.script);
  for (const Case& c : cases) {
    const ts::ScriptedResponse r = server.take_next_response(nullptr, c.body);
    ASSERT_EQ(r.blocks.size(), 1u) << c.name;
    EXPECT_EQ(r.blocks[0].text, c.answer) << c.name << "\n" << c.body;
  }
  // Index 6 is the typed prompt that carries a message read before it. Both texts belong to the
  // prompt, in order, so a tag at the start of the first one is not enough for the mail route. A
  // case inserted above it would move the index.
  EXPECT_EQ(ts::turn_prompt_texts(cases[6].body), (std::vector<std::string>{mail["text"], "ask bob"}));

  auto wrong = ts::parse_script(R"({"routes": [{"systemContains": "", "promptStartsWith": 1}]})");
  EXPECT_EQ(wrong.error, "routes[0]: \"promptStartsWith\" must be a string");
}

// A teammate that must speak only after the lead's last request is held until that request came,
// however late; one that never comes is a plain failure, not a hang.
TEST(ModelServerScript, AnAnswerHeldForAnotherRequestWaitsForItAndSaysWhenItNeverCame) {
  ts::ScriptedResponse held = ts::text_response("held");
  held.after_request_containing = "go ahead";
  ts::ScriptedResponse never = ts::text_response("never");
  never.after_request_containing = "nobody sends this";
  never.after_request_limit = 50ms;
  // Responses are handed out in order of arrival: the held one to the first request, the go to the
  // second, never to the third.
  ts::ModelServer server({held, ts::text_response("the go"), never});
  auto chain = chain_for(server);

  std::optional<api::ModelResult<api::ModelTurnResponse>> first;
  // complete blocks until its answer comes, and this one waits for a request sent further down, so
  // it needs a thread of its own.
  std::thread waiting([&] { first.emplace(complete(*chain->adapter, api::user_text_request("m", "first"))); });
  // The second request may go out only after the first has arrived; in the other order each would
  // take the response meant for the other.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  EXPECT_TRUE(server.streams().empty()) << "answered before the request it waits for";
  auto go = complete(*chain->adapter, api::user_text_request("m", "go ahead"));
  waiting.join();
  ASSERT_TRUE(go) << go.error().display();
  ASSERT_TRUE(first && *first) << (first ? first->error().display() : "no answer");
  EXPECT_EQ(api::provider::message_text(**first), "held");
  const auto streams = server.streams();
  // The streams are searched by number, because the held answer has the number 1 but may be
  // recorded after the second one.
  const auto answered = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.number == 1; });
  ASSERT_NE(answered, streams.end());
  EXPECT_GE(answered->head_sent, server.requests().at(1).received);

  auto lonely = complete(*chain->adapter, api::user_text_request("m", "third"));
  ASSERT_FALSE(lonely);
  EXPECT_NE(lonely.error().message().find("no request carrying \\\"nobody sends this\\\" came within 50 ms"),
            std::string::npos)
      << lonely.error().display();
}

// Benchmarks read a stream's rate from the sender's side: the record must say how far each
// stream got, and a scheduled stream never sends an event before it is due.
TEST(ModelServerScript, RecordsHowFarEachStreamedAnswerGotAndWhen) {
  ts::ScriptedResponse paced = ts::text_response("paced", {"p", "a", "c", "e", "d"});
  paced.event_period = 2ms;
  ts::ScriptedResponse cut = ts::text_response("cut", {"c", "u", "t"});
  cut.disconnect_after_events = 4;
  // A pause between events lasts at least as long as asked, however short.
  ts::ScriptedResponse spaced = ts::text_response("spaced", {"s", "p", "a", "c", "e", "d"});
  spaced.delay_between_events = 1ms;
  ts::ModelServer server({paced, cut, spaced});
  auto chain = chain_for(server);
  auto whole = complete(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(api::provider::message_text(*whole), "paced");
  read_all(*chain->adapter, api::user_text_request("m", "q"));
  // The client may have its last item before the server has closed its record, so the test waits
  // for both records before reading them.
  ASSERT_TRUE(server.wait_for_streams(2, 5s));

  const auto streams = server.streams();
  ASSERT_EQ(streams.size(), 2u);
  const std::size_t paced_events = ts::render_events(paced, "m", "msg_scripted_1").size();
  EXPECT_EQ(streams[0].number, 1u);
  EXPECT_TRUE(streams[0].complete);
  EXPECT_EQ(streams[0].events, paced_events);
  // A number of events has one gap fewer, so ten events at 2 ms would need at least 18 ms from the
  // head to the last one. No upper bound is checked, since a busy machine may take longer.
  EXPECT_GE(streams[0].last_event_sent - streams[0].head_sent, paced.event_period * static_cast<int>(paced_events - 1));
  EXPECT_EQ(streams[1].number, 2u);
  EXPECT_FALSE(streams[1].complete);
  EXPECT_EQ(streams[1].events, 4u);

  read_all(*chain->adapter, api::user_text_request("m", "q"));
  ASSERT_TRUE(server.wait_for_streams(3, 5s));
  const auto third = server.streams().at(2);
  EXPECT_GE(third.last_event_sent - third.head_sent, spaced.delay_between_events * static_cast<int>(third.events - 1));
}

}  // namespace
