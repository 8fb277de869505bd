// The Responses provider over HTTP/SSE, end to end against the scripted model server on loopback:
// turns, request bodies and headers, token refresh, server errors inside the stream, broken and
// stalled bodies, and what sessions share.
#include "api/responses/provider.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/retry.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace json = tavik::json;
namespace ts = tavik::testing;
namespace rs = tavik::api::openai_responses;
using K = api::ModelClientError::Kind;

// A refresher that hands out the tokens it was given, one per call, and counts the calls.
class ScriptedRefresher final : public api::TokenRefresher {
 public:
  explicit ScriptedRefresher(std::vector<tavik::Result<std::string>> answers) : answers_(std::move(answers)) {}
  std::string debug_text() const override { return "ScriptedRefresher"; }
  async::Task<tavik::Result<std::string>> refresh() override {
    // The call is counted even after the answers have run out, so one refresh too many shows up
    // both as an error and in `calls`.
    const std::size_t i = calls++;
    co_return i < answers_.size() ? answers_[i] : tavik::Result<std::string>(tavik::Error("no more tokens"));
  }
  std::size_t calls = 0;

 private:
  std::vector<tavik::Result<std::string>> answers_;
};

// Points a provider and its HTTP client at the scripted server. The base URL is always replaced,
// while the key and the cache key are filled in only where the test left them empty. The server is
// read only during construction, but it has to stay alive for as long as requests are made.
struct Fixture {
  explicit Fixture(const ts::ModelServer& server, rs::ResponsesProviderOptions options = {}) {
    // The trailing slash is there on purpose: requests must still arrive at "/v1/responses", which
    // the first test checks.
    options.base_url = server.base_url() + "/v1/";
    if (options.api_key.empty()) options.api_key = "sk-resp-test";
    if (!options.prompt_cache_key) options.prompt_cache_key = "cache-key";
    auto built = rs::build_provider(std::move(options));
    provider = built.first;
    client = built.second;
  }
  // Stacks the retry layer on the adapter as a client would use it. Each call builds new layers
  // over the same provider, so tokens and session state carry over from one chain to the next.
  std::shared_ptr<api::ModelClient> chain() const {
    auto adapter = std::make_shared<api::ProviderAdapter>(provider, client);
    // The last argument replaces the wait between attempts with a coroutine that returns at once,
    // so retries cost no time.
    return std::make_shared<api::RetryLayer>(api::RetryConfig{}, adapter, api::RetryNotifier{},
                                             [](std::chrono::nanoseconds) -> async::Task<void> { co_return; });
  }
  std::shared_ptr<rs::ResponsesProvider> provider;
  tavik::http::Client client;
};

// Blocks until the turn is finished, on a runtime of its own. That is why passing `*f.chain()`
// works: the temporary pointer lives until the end of the full expression, which is after
// `block_on` has returned.
api::ModelResult<api::ModelTurnResponse> complete(const api::ModelClient& client, api::ModelRequest request) {
  async::Runtime rt;
  return rt.block_on(client.complete(std::move(request)));
}

// Every item of one provider stream (events and errors), or the error that kept it from opening.
struct Drained {
  std::optional<api::ModelClientError> open_error;
  std::vector<api::StreamItem> items;
  std::vector<api::ModelClientError> errors() const {
    std::vector<api::ModelClientError> out;
    for (const auto& i : items) {
      if (const auto* e = std::get_if<api::ModelClientError>(&i)) out.push_back(*e);
    }
    return out;
  }
  // Tells whether the message was closed off. Tests use it to tell an answer that ended, even with
  // an error after it, from one that was broken off.
  bool has_message_stop() const {
    for (const auto& i : items) {
      if (const auto* e = std::get_if<api::ModelStreamEvent>(&i)) {
        if (std::holds_alternative<api::event::MessageStop>(*e)) return true;
      }
    }
    return false;
  }
};

// Reads a stream straight from the provider with no retry layer, so one call shows the outcome of
// one request as the provider reports it. An error inside the stream is kept as an item and
// reading goes on until `next()` gives nothing.
Drained drain(const api::ModelProvider& provider, tavik::http::Client client, api::ModelRequest request) {
  async::Runtime rt;
  // The lambda captures nothing and takes its inputs as parameters, so they live in the coroutine
  // frame and not in the temporary closure. The provider is passed by reference, which holds
  // because `block_on` completes before this function returns.
  return rt.block_on(
      [](const api::ModelProvider& p, tavik::http::Client c, api::ModelRequest r) -> async::Task<Drained> {
        Drained out;
        auto stream = co_await p.stream(std::move(c), std::move(r));
        if (!stream) {
          out.open_error = stream.error();
          co_return out;
        }
        while (auto item = co_await (*stream)->next()) out.items.push_back(std::move(*item));
        co_return out;
      }(provider, std::move(client), std::move(request)));
}

TEST(ResponsesProvider, TextTurnSendsTheFullBodyWithItsHeaders) {
  ts::ScriptedResponse answer = ts::text_response("Hello there", {"Hello", " there"});
  answer.input_tokens = 21;
  answer.output_tokens = 3;
  ts::ModelServer server({answer});
  rs::ResponsesProviderOptions options;
  options.organization = "org-7";
  options.headers = {{"X-Extra", "1"}, {"Authorization", "Bearer other"}};
  Fixture f(server, options);
  auto request = api::user_text_request("gpt-5", "hi");
  request.system = "Be brief.";
  auto response = complete(*f.chain(), request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(api::provider::message_text(*response), "Hello there");
  EXPECT_EQ(response->id, "resp_scripted_1");
  EXPECT_EQ(response->usage.input_tokens, 21u);
  EXPECT_EQ(response->usage.output_tokens, 3u);
  EXPECT_EQ(response->stop_reason, api::StopReason(api::StopReason::Kind::EndTurn));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), "/v1/responses");
  // The system prompt travels as `instructions`, and the 4096 is the token limit that
  // `user_text_request` sets by default. The cache key is the one the fixture filled in.
  EXPECT_EQ(requests[0].body,
            R"({"input":[{"content":"hi","role":"user"}],"instructions":"Be brief.","max_output_tokens":4096,)"
            R"("model":"gpt-5","prompt_cache_key":"cache-key","store":true,"stream":true})");
  std::vector<std::string> names;
  // Only the headers under test are collected, so those the HTTP client adds by itself cannot
  // break the comparison. Their order on the wire is still checked, repeated names included.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Authorization" || name == "OpenAI-Organization" || name == "X-Extra" || name == "Accept") {
      names.push_back(name + ": " + value);
    }
  }
  // The extra Authorization header is sent in addition to the bearer token, never in its place.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Authorization: Bearer sk-resp-test", "Accept: text/event-stream",
                                      "OpenAI-Organization: org-7", "X-Extra: 1", "Authorization: Bearer other"}));
}

TEST(ResponsesProvider, ToolCallWithArgumentsSplitAcrossDeltas) {
  ts::ScriptedResponse answer;
  answer.blocks = {ts::thinking_block("Listing first.", ""), ts::text_block("Let me look."),
                   ts::tool_use_block("call_abc", "Bash", {{"command", "ls -la"}, {"timeout", 5}}, 4)};
  ts::ModelServer server({answer, ts::text_response("done")});
  Fixture f(server);
  auto chain = f.chain();
  auto request = api::user_text_request("gpt-5", "list");
  auto first = complete(*chain, request);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->stop_reason, api::StopReason(api::StopReason::Kind::ToolUse));
  ASSERT_EQ(first->content.size(), 3u);
  const auto* use = std::get_if<api::block::ToolUse>(&first->content[2]);
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->id, "call_abc");
  EXPECT_EQ(use->name, "Bash");
  // The argument text arrives in pieces and can be parsed only once it is joined, so an intact
  // object here shows that no piece was lost or reordered.
  EXPECT_EQ(json::dump(use->input), R"({"command":"ls -la","timeout":5})");

  // The next turn over HTTP carries the whole conversation and no previous response id.
  request.messages.push_back({api::ModelRole::Assistant, first->content});
  request.messages.push_back({api::ModelRole::User, {api::block::ToolResult{"call_abc", std::string("a.txt"), false}}});
  auto second = complete(*chain, request);
  ASSERT_TRUE(second) << second.error().display();
  // The assistant turn is split into separate items: its text becomes a message and its tool use a
  // `function_call` whose arguments are JSON inside a string. The thinking block is not sent back.
  // The result is tied to its call by `call_id` alone.
  EXPECT_EQ(server.request_json(1)["input"].dump(),
            R"([{"content":"list","role":"user"},{"content":[{"text":"Let me look.","type":"output_text"}],)"
            R"("role":"assistant","type":"message"},{"arguments":"{\"command\":\"ls -la\",\"timeout\":5}",)"
            R"("call_id":"call_abc","name":"Bash","type":"function_call"},{"call_id":"call_abc","output":"a.txt",)"
            R"("type":"function_call_output"}])");
  EXPECT_FALSE(server.request_json(1).contains("previous_response_id"));
  // Turns over HTTP leave the chain empty, in keeping with sending the full conversation each
  // time.
  EXPECT_FALSE(f.provider->chain().last_response_id());
}

TEST(ResponsesProvider, UnauthorizedRefreshesOnceThroughTheRefresher) {
  // Answers are used up in order: the first two serve the `complete` call and the last two the
  // `drain` call further down.
  ts::ModelServer server({ts::error_response(401, "expired"), ts::text_response("welcome back"),
                          ts::error_response(401, "expired"), ts::error_response(403, "still no")});
  Fixture f(server);
  // A second refresher attached replaces the first.
  auto replaced = std::make_shared<ScriptedRefresher>(std::vector<tavik::Result<std::string>>{std::string("tok-old")});
  f.provider->set_token_refresher(replaced);
  auto refresher = std::make_shared<ScriptedRefresher>(
      std::vector<tavik::Result<std::string>>{std::string("tok-2"), std::string("tok-3")});
  // Attaching a refresher changes the provider in place and hands back the same pointer, not a
  // copy.
  EXPECT_EQ(rs::with_token_refresher(f.provider, refresher), f.provider);
  auto request = api::user_text_request("gpt-5", "hi");
  auto ok = complete(*f.chain(), request);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(refresher->calls, 1u);
  EXPECT_EQ(replaced->calls, 0u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-resp-test");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");

  // Another session of the same provider sends the refreshed token; the refreshed token refused
  // again is final (no second refresh for one request).
  auto session = f.provider->with_prompt_cache_key("other");
  // This request goes out with "tok-2" and gets the 401, which fetches "tok-3". The repeat gets
  // the 403, which is reported as `Unauthorized` with the text of that second answer.
  auto refused = drain(*session, f.client, request);
  ASSERT_TRUE(refused.open_error);
  EXPECT_EQ(refused.open_error->kind(), K::Unauthorized);
  EXPECT_NE(refused.open_error->message().find("still no"), std::string::npos);
  EXPECT_EQ(refresher->calls, 2u);
  requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer tok-3");
}

TEST(ResponsesProvider, UnauthorizedWithoutOrWithAFailingRefresher) {
  ts::ModelServer server({ts::error_response(401, "Incorrect API key provided"), ts::error_response(401, "expired")});
  Fixture f(server);
  // With no refresher the 401 is final after one request, and the server's own message is kept
  // without any remark about the missing refresher.
  auto plain = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_TRUE(plain.open_error);
  EXPECT_EQ(plain.open_error->kind(), K::Unauthorized);
  EXPECT_NE(plain.open_error->message().find("Incorrect API key provided"), std::string::npos);
  EXPECT_EQ(plain.open_error->message().find("no token refresher"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);

  f.provider->set_token_refresher(std::make_shared<ScriptedRefresher>(
      std::vector<tavik::Result<std::string>>{tavik::Error("no refresh token stored")}));
  // The 401 leads to a refresh, and the refresh fails, so its error takes the place of the
  // server's "expired". Nothing is sent again: the count of two is this request plus the one
  // before.
  auto failed = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_TRUE(failed.open_error);
  EXPECT_EQ(*failed.open_error, api::ModelClientError::unauthorized("token refresh failed: no refresh token stored"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ResponsesProvider, ServerErrorsInsideTheStreamAndErrorStatuses) {
  // The first three answers open normally and fail inside the stream, so their errors arrive as
  // items. The last two are refused by status and never open.
  ts::ScriptedResponse error_event = ts::text_response("partial");
  error_event.stream_error = ts::StreamErrorEvent{"invalid_request_error", "Previous response not found."};
  error_event.responses.error_code = "previous_response_not_found";
  ts::ScriptedResponse failed = ts::text_response("partial");
  failed.responses.failed = ts::StreamErrorEvent{"insufficient_quota", "You exceeded your quota."};
  ts::ScriptedResponse incomplete = ts::text_response("partial");
  incomplete.responses.incomplete_reason = "max_output_tokens";
  ts::ScriptedResponse rate = ts::error_response(429, "slow down", std::string("7"));
  ts::ScriptedResponse gone = ts::error_response(400, "Previous response with id 'resp_x' not found.");
  gone.error_code = "previous_response_not_found";
  ts::ModelServer server({error_event, failed, incomplete, rate, gone});
  Fixture f(server);
  auto request = api::user_text_request("gpt-5", "hi");

  struct Case {
    K kind;
    const char* text;
  };
  // The cases must stay in the order of the server's script, since each pass takes the next
  // answer. The first one also shows that the "ws error" prefix is used for error events over
  // HTTP, with the error code in brackets and not the type.
  for (const auto& c : {Case{K::BadRequest, "ws error (previous_response_not_found): Previous response not found."},
                        Case{K::Permanent, "quota exceeded: You exceeded your quota."},
                        Case{K::Http, "incomplete response, reason: max_output_tokens"}}) {
    auto d = drain(*f.provider, f.client, request);
    ASSERT_FALSE(d.open_error);
    auto errors = d.errors();
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].kind(), c.kind);
    EXPECT_EQ(errors[0].message(), c.text);
    // The text that arrived is closed off before the error.
    EXPECT_TRUE(d.has_message_stop()) << c.text;
  }
  // The 429 stays a single request because `drain` does not retry. The wait the server asked for,
  // 7 seconds, is passed on in the hint for a retry layer to use.
  auto limited = drain(*f.provider, f.client, request);
  ASSERT_TRUE(limited.open_error);
  EXPECT_EQ(limited.open_error->kind(), K::Transient);
  EXPECT_EQ(limited.open_error->hint().status, 429);
  EXPECT_EQ(limited.open_error->hint().retry_after, std::chrono::seconds(7));
  auto bad = drain(*f.provider, f.client, request);
  ASSERT_TRUE(bad.open_error);
  EXPECT_EQ(bad.open_error->kind(), K::BadRequest);
  // The code is looked for in the message text because the server's own sentence does not contain
  // it.
  EXPECT_NE(bad.open_error->message().find("previous_response_not_found"), std::string::npos);
}

TEST(ResponsesProvider, BodyCutMidStreamIsAnErrorNotACompleteAnswer) {
  ts::ScriptedResponse cut = ts::text_response("never finished", {"never", " finished"});
  cut.disconnect_after_events = 5;  // inside the message item
  ts::ScriptedResponse no_terminal = ts::text_response("ends quietly");
  no_terminal.omit_message_stop = true;
  ts::ModelServer server({cut, no_terminal});
  Fixture f(server);
  auto d = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_FALSE(d.open_error);
  auto errors = d.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind(), K::Http);
  EXPECT_TRUE(errors[0].message().starts_with("body stream: ")) << errors[0].message();
  // When the connection breaks, the message is left open. This differs from an error sent by the
  // server, where the text so far is closed off first, and it keeps half an answer from looking
  // finished.
  EXPECT_FALSE(d.has_message_stop());

  // A body that ends cleanly without a terminal event is closed off as it stands.
  auto quiet = complete(*f.chain(), api::user_text_request("gpt-5", "hi"));
  ASSERT_TRUE(quiet) << quiet.error().display();
  EXPECT_EQ(api::provider::message_text(*quiet), "ends quietly");
}

TEST(ResponsesProvider, KeepaliveOnlyBodyFailsAsAStall) {
  ts::ScriptedResponse stalled = ts::text_response("then silence");
  stalled.omit_message_stop = true;
  stalled.responses.keepalive_stall = true;
  stalled.responses.keepalive_interval = std::chrono::milliseconds(10);
  ts::ModelServer server({stalled});
  rs::ResponsesProviderOptions options;
  // Keepalives keep bytes flowing every 10 ms, so silence alone would never be noticed. They do
  // not count as data, and after 150 ms, some fifteen keepalives, the stream is given up with the
  // stall error.
  options.deadlines.data = std::chrono::milliseconds(150);
  Fixture f(server, options);
  auto d = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_FALSE(d.open_error);
  auto errors = d.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], api::ModelClientError::http(std::string(rs::kSseDataStall)));
  EXPECT_FALSE(d.has_message_stop());
}

TEST(ResponsesProvider, SilentBodyFailsAtTheIdleDeadline) {
  ts::ScriptedResponse silent = ts::text_response("then nothing");
  silent.omit_message_stop = true;
  // Unlike the keepalive case, no bytes at all follow here, so it is the idle deadline that ends
  // the read. The failure comes up as a body error and not as the stall message. The test takes
  // about as long as that deadline.
  silent.hang = true;
  ts::ModelServer server({silent});
  rs::ResponsesProviderOptions options;
  options.deadlines.idle = std::chrono::milliseconds(3000);  // room for a loaded machine to send the head
  Fixture f(server, options);
  auto d = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_FALSE(d.open_error);
  auto errors = d.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind(), K::Http);
  EXPECT_TRUE(errors[0].message().starts_with("body stream: ")) << errors[0].message();
  EXPECT_FALSE(d.has_message_stop());
}

TEST(ResponsesProvider, SessionsAndCacheKeys) {
  ts::ModelServer server;
  rs::ResponsesProviderOptions options;
  // With no key configured the provider makes up one of its own, recognised by its "tavik-" start.
  // The fixture is not used here because it would fill a key in.
  options.prompt_cache_key.reset();
  options.base_url = server.base_url();
  options.api_key = "k";
  auto [provider, client] = rs::build_provider(options);
  EXPECT_EQ(provider->name(), "openai-responses");
  EXPECT_TRUE(provider->session_cache_key().starts_with("tavik-"));
  // The session comes back as a pointer to the base class. The cast is unchecked and relies on the
  // provider creating sessions of its own type.
  auto keyed = std::static_pointer_cast<rs::ResponsesProvider>(provider->with_prompt_cache_key("given"));
  EXPECT_EQ(keyed->session_cache_key(), "given");
  EXPECT_EQ(keyed->options().prompt_cache_key, "given");
  auto forked = std::static_pointer_cast<rs::ResponsesProvider>(keyed->fork_session());
  EXPECT_EQ(forked->session_cache_key(), "given");  // the configured key of its parent
  // Chain state is per session; the refresher and the fallback state are shared.
  keyed->chain().set_last_response_id("resp_1");
  // The id was set on the parent after the fork, and the fork does not see it, so two
  // conversations cannot continue from each other's answers.
  EXPECT_FALSE(forked->chain().last_response_id());
  keyed->invalidate_previous_response();
  EXPECT_FALSE(keyed->chain().last_response_id());
  EXPECT_FALSE(forked->uses_chatgpt_backend());
  options.base_url = "https://chatgpt.com/backend-api/codex";
  auto [chatgpt, unused] = rs::build_provider(options);
  // The ChatGPT address alone is not enough; a refresher has to be attached too. It is attached to
  // the parent after the fork, yet the session answers true, which shows that both look at the
  // same refresher.
  EXPECT_FALSE(chatgpt->uses_chatgpt_backend());
  auto session = chatgpt->fork_session();
  chatgpt->set_token_refresher(std::make_shared<ScriptedRefresher>(std::vector<tavik::Result<std::string>>{}));
  EXPECT_TRUE(session->uses_chatgpt_backend());
}

TEST(ResponsesProvider, FallbackBookkeeping) {
  rs::ResponsesSharedState shared("t");
  EXPECT_TRUE(rs::route_over_websocket(shared));
  // Four handshake failures in a row are tolerated and the fifth turns the fallback on. `true` is
  // returned only by the call that makes the switch, so a sixth failure gives `false` although the
  // fallback is active.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(rs::record_handshake_eof(shared, "ws connect: tls handshake eof"));
  EXPECT_TRUE(rs::route_over_websocket(shared));
  EXPECT_TRUE(rs::record_handshake_eof(shared, "ws connect: tls handshake eof"));
  EXPECT_FALSE(rs::record_handshake_eof(shared, "ws connect: tls handshake eof"));  // already engaged
  EXPECT_FALSE(rs::route_over_websocket(shared));
  // Past the recovery interval one WebSocket try is allowed and the state is cleared.
  {
    // Moving the stored time back by 301 seconds replaces a real wait. The inner scope releases
    // the mutex before `route_over_websocket` is called, so the test does not hold it while the
    // routing code runs.
    std::lock_guard lock(shared.http_fallback_at_mutex);
    *shared.http_fallback_at -= std::chrono::seconds(301);
  }
  EXPECT_TRUE(rs::route_over_websocket(shared));
  EXPECT_FALSE(shared.http_fallback_active.load());
  EXPECT_EQ(shared.handshake_eof_streak.load(), 0u);
  // The fallback can also be turned on directly, with no streak of failures before it.
  rs::engage_http_fallback(shared);
  EXPECT_FALSE(rs::route_over_websocket(shared));
}

TEST(ResponsesProvider, WebSocketWithoutATransportSaysHowToProceed) {
  ts::ModelServer server;
  rs::ResponsesProviderOptions options;
  options.use_websocket = true;
  Fixture f(server, options);
  auto d = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_TRUE(d.open_error);
  // The error has to name the setting that turns WebSocket off. There is no silent switch to HTTP,
  // which the empty request list confirms.
  EXPECT_NE(d.open_error->message().find("\"useWebsocket\": false"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

namespace {

TEST(ResponsesProvider, HeaderValueWithALineBreakFailsTheRequest) {
  ts::ModelServer server({ts::text_response("must not be reached")});
  rs::ResponsesProviderOptions options;
  // The value contains a carriage return and line feed, which would start a new header line if
  // written out as it is. The request must fail before anything is sent, so the scripted answer
  // stays unused.
  options.headers = {{"X-Injected", "a\r\nX-Evil: 1"}};
  Fixture f(server, options);
  auto d = drain(*f.provider, f.client, api::user_text_request("gpt-5", "hi"));
  ASSERT_TRUE(d.open_error);
  EXPECT_TRUE(server.requests().empty());
  // The error never repeats header values (they may hold credentials).
  EXPECT_EQ(d.open_error->message().find("X-Evil"), std::string::npos) << d.open_error->message();
}

TEST(ResponsesScript, JsonKeysOfTheResponsesWire) {
  // `errorCode` appears at two levels and each fills its own field: "c1" the response itself, "c2"
  // the nested Responses settings. The `code` inside `failed` is stored in the field called
  // `type`.
  auto parsed = ts::parse_script(R"({"responses":[
    {"text":"t","errorCode":"c1","responses":{"responseId":"resp_x","errorCode":"c2","errorStatus":429,
     "failed":{"code":"server_error","message":"m"},"incompleteReason":"r","keepaliveStall":true,"keepaliveIntervalMs":5}}]})");
  ASSERT_TRUE(parsed.script) << parsed.error;
  const auto& r = parsed.script->responses.at(0);
  EXPECT_EQ(r.error_code, "c1");
  EXPECT_EQ(r.responses.response_id, "resp_x");
  EXPECT_EQ(r.responses.error_code, "c2");
  EXPECT_EQ(r.responses.error_status, 429);
  ASSERT_TRUE(r.responses.failed);
  EXPECT_EQ(r.responses.failed->type, "server_error");
  EXPECT_EQ(r.responses.incomplete_reason, "r");
  EXPECT_TRUE(r.responses.keepalive_stall);
  EXPECT_EQ(r.responses.keepalive_interval, std::chrono::milliseconds(5));
  // The script sets both a failure and an incomplete reason, and the failure decides the last
  // event. The scripted id "resp_x" is used in place of the default passed in here.
  auto events = ts::render_responses_events(r, "m", "resp_default");
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("type":"response.failed")"), std::string::npos) << events.back();
  EXPECT_NE(events.front().find(R"("id":"resp_x")"), std::string::npos) << events.front();

  // An unknown key is refused by name, so a misspelt option cannot be ignored without notice. The
  // script is a bare list this time, a form the parser also accepts.
  auto refused = ts::parse_script(R"([{"responses":{"keepAlive":true}}])");
  EXPECT_FALSE(refused.script);
  EXPECT_NE(refused.error.find("\"keepAlive\""), std::string::npos) << refused.error;
}

}  // namespace
