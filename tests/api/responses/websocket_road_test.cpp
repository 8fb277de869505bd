// Responses turns over the WebSocket road against the scripted model server on loopback:
// chaining, broken and stalled connections, token refresh on the upgrade, refused upgrades and
// handshake EOFs that move the provider to HTTP/SSE, the retry budget, and TLS with a private
// certificate authority for both transports.
#include "api/responses/websocket_road.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "api/responses/provider.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/model_server/websocket.hpp"

namespace api = tavik::api;
namespace orr = tavik::api::openai_responses;
namespace async = tavik::async;
namespace http = tavik::http;
using tavik::testing::ModelServer;
using tavik::testing::ModelWebSocketServer;
using tavik::testing::ScriptedResponse;
using tavik::testing::WsHandshakeScript;
using namespace std::chrono_literals;
using Kind = api::ModelClientError::Kind;

namespace {

// A token source with a scripted list of answers. It counts its calls, so a test can tell one
// refresh from a loop of refreshes.
class CountingRefresher final : public api::TokenRefresher {
 public:
  explicit CountingRefresher(std::vector<tavik::Result<std::string>> answers) : answers_(std::move(answers)) {}
  std::string debug_text() const override { return "CountingRefresher"; }
  // The lock is held to the end, which is fine because the body never suspends: there is no
  // `co_await` between taking the lock and `co_return`.
  async::Task<tavik::Result<std::string>> refresh() override {
    std::lock_guard lock(mutex_);
    // Past the end of the list the answer is the error "no more", so an unexpected extra refresh
    // shows up as a failed refresh and not as an out-of-range read.
    auto answer = calls_ < answers_.size() ? answers_[calls_] : tavik::Result<std::string>(tavik::Error("no more"));
    ++calls_;
    co_return answer;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Mutable so that the const `calls()` can lock it.
  mutable std::mutex mutex_;
  std::vector<tavik::Result<std::string>> answers_;
  // Both the index of the next answer and the number of calls. It keeps growing after the answers
  // run out.
  std::size_t calls_ = 0;
};

// What a reader saw of one turn, gathered so that tests can check it after the stream is gone.
struct Turn {
  std::string text;                            // concatenated text deltas
  bool stopped = false;                        // a MessageStop arrived
  std::optional<api::ModelClientError> error;  // an error item, or the open's error
  // Tells the two sources of `error` apart: true when `stream()` itself failed, false when the
  // stream opened and the error came as an item.
  bool open_failed = false;
};

// One provider wired to one scripted server, with its own runtime and HTTP client. Tests queue
// answers and handshakes first, then call `run()` once per turn. The chain and the connection live
// on in the provider between those calls, which is what the multi-turn tests rely on.
struct Harness {
  // No test here waits for a handshake or idle limit to pass (the stall test sets its own), so the
  // limits are wide: a loaded machine under the sanitizers can take seconds for one TLS handshake.
  explicit Harness(bool tls = false, orr::StreamDeadlines deadlines = {20s, 40s}) : ws(script, tls) {
    orr::ResponsesProviderOptions options;
    options.base_url = ws.base_url();
    options.api_key = "sk-test";
    options.use_websocket = true;
    options.connect_timeout = 20s;
    // The pair holds the idle limit first and the data deadline second, as the stall test uses it
    // with {30s, 2s}.
    options.deadlines = deadlines;
    // The pair also carries a ready HTTP client. It is left aside, because the harness needs a
    // client that trusts the test server's certificate authority.
    auto built = orr::build_provider(options);
    provider = built.first;
    http::ClientOptions client_options;
    client_options.connect_timeout = 20s;
    client_options.extra_ca_file = ws.ws().ca_file();
    client = http::Client(client_options);
    // The WebSocket trusts what the HTTP client trusts.
    orr::WsRoadOptions road = orr::ws_road_options_for(*client);
    road.handshake_timeout = 20s;
    // Records the wait that was asked for but sleeps 1 ms, so a full retry ladder of 159.5 s is
    // checked in moments. The lambda keeps `this`, so the harness must stay where it was built.
    road.retry_sleep = [this](std::chrono::milliseconds d) -> async::Task<void> {
      {
        // The inner block releases the lock before the hook runs and before the coroutine
        // suspends.
        std::lock_guard lock(delays_mutex);
        delays.push_back(d);
      }
      // Read at call time, so a test can set the hook after the harness is built. It runs before
      // the next attempt starts.
      if (on_sleep) on_sleep();
      co_await async::sleep(1ms);
    };
    provider->set_websocket_road(orr::make_websocket_road(road));
  }

  // Drives one turn to its end and blocks until then. The coroutine takes the harness and the
  // request as parameters, which are kept in its own frame, and not as captures, which would stay
  // in the temporary lambda object.
  Turn run(api::ModelRequest request) {
    return rt.block_on([](Harness* h, api::ModelRequest request) -> async::Task<Turn> {
      Turn turn;
      auto opened = co_await h->provider->stream(*h->client, std::move(request));
      if (!opened.ok()) {
        turn.error = opened.error();
        turn.open_failed = true;
        co_return turn;
      }
      auto stream = std::move(opened.value());
      // An empty item marks the end of the stream.
      while (auto item = co_await stream->next()) {
        // An error does not stop the loop. The stream is drained to its end, text from before and
        // after the error is kept, and a later error replaces an earlier one.
        if (auto* error = std::get_if<api::ModelClientError>(&*item)) {
          turn.error = *error;
          continue;
        }
        const auto& event = std::get<api::ModelStreamEvent>(*item);
        if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&event)) {
          if (const auto* text = std::get_if<api::delta::Text>(&delta->delta)) turn.text += text->text;
        }
        if (std::holds_alternative<api::event::MessageStop>(event)) turn.stopped = true;
      }
      co_return turn;
    }(this, std::move(request)));
  }

  // The scripted server records both transports in one list. Frames sent over the WebSocket carry
  // the method "WS" and fallback requests carry "POST", so this leaves the HTTP ones out.
  std::vector<nlohmann::json> ws_frames() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : script.requests()) {
      if (r.method == "WS") out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }

  // Declared before the WebSocket server, whose constructor takes it: members are built in
  // declaration order and destroyed in reverse, so the script outlives its user.
  ModelServer script;
  ModelWebSocketServer ws;
  async::Runtime rt;
  std::shared_ptr<orr::ResponsesProvider> provider;
  std::optional<http::Client> client;
  // Guards `delays`, which the retry hook fills while a turn is running. Tests look at the list
  // after `run()` has returned.
  std::mutex delays_mutex;
  std::vector<std::chrono::milliseconds> delays;
  std::function<void()> on_sleep;  // runs on the loop thread at each retry wait
};

api::ModelMessage user(std::string text) { return {api::ModelRole::User, {api::block::Text{std::move(text)}}}; }
api::ModelMessage assistant(std::string text) {
  return {api::ModelRole::Assistant, {api::block::Text{std::move(text)}}};
}

// Takes the request defaults from the library helper and then replaces its messages, so the text
// "unused" is never sent.
api::ModelRequest conversation(std::vector<api::ModelMessage> messages) {
  auto request = api::user_text_request("gpt-test", "unused");
  request.messages = std::move(messages);
  return request;
}

// The caller passes the whole conversation on each turn, and the road cuts it down. Three messages
// go in on the second turn and one goes out, since the response named by `previous_response_id`
// stands for the rest.
TEST(ResponsesWsRoad, SecondTurnSendsOnlyTheNewUserMessageChainedOnTheFirstResponse) {
  Harness h;
  h.script.push(tavik::testing::text_response("Hello"));
  h.script.push(tavik::testing::text_response("More"));
  auto first = h.run(conversation({user("hi")}));
  // The streamed part is evaluated only when the check fails, so `error->display()` is not reached
  // with an empty optional. The other tests depend on this too.
  EXPECT_FALSE(first.error) << first.error->display();
  EXPECT_EQ(first.text, "Hello");
  EXPECT_TRUE(first.stopped);
  auto second = h.run(conversation({user("hi"), assistant("Hello"), user("and more?")}));
  EXPECT_FALSE(second.error) << second.error->display();
  EXPECT_EQ(second.text, "More");

  auto frames = h.ws_frames();
  // An ASSERT, not an EXPECT, because the lines below index into the vector.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["type"], "response.create");
  EXPECT_FALSE(frames[0].contains("previous_response_id"));
  EXPECT_EQ(frames[0]["input"].size(), 1u);
  EXPECT_EQ(frames[1]["type"], "response.create");
  EXPECT_EQ(frames[1]["previous_response_id"], "resp_scripted_1");
  ASSERT_EQ(frames[1]["input"].size(), 1u);
  EXPECT_NE(frames[1]["input"][0].dump().find("and more?"), std::string::npos) << frames[1]["input"].dump();
  EXPECT_EQ(h.ws.ws().connections(), 1u) << "the session's connection is reused";
  // The HTTP API key also has to travel on the upgrade request.
  EXPECT_EQ(*h.ws.ws().upgrades()[0].header("Authorization"), "Bearer sk-test");
}

// Three frames are expected: the first turn, the chained second turn that breaks, and its retry.
// The reader sees no error, only the retried answer.
TEST(ResponsesWsRoad, CloseMidStreamRetriesOnANewConnectionWithTheFullInput) {
  Harness h;
  h.script.push(tavik::testing::text_response("Hello"));
  auto cut = tavik::testing::text_response("Par", {"Pa", "r"});
  // Cuts the connection after four events, before the answer completes, so the turn is broken
  // after the stream has opened.
  cut.disconnect_after_events = 4;
  h.script.push(cut);
  h.script.push(tavik::testing::text_response("Whole"));
  auto first = h.run(conversation({user("hi")}));
  ASSERT_FALSE(first.error);
  auto second = h.run(conversation({user("hi"), assistant("Hello"), user("next")}));
  EXPECT_FALSE(second.error) << second.error->display();
  EXPECT_TRUE(second.stopped);
  // A search and not an equality, because text from the broken attempt may already have reached
  // the reader ahead of "Whole".
  EXPECT_NE(second.text.find("Whole"), std::string::npos) << second.text;

  auto frames = h.ws_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1]["previous_response_id"], "resp_scripted_1");
  // The broken turn forgot the chain: the retry sends everything on a fresh connection.
  EXPECT_FALSE(frames[2].contains("previous_response_id"));
  // All three messages, where the broken attempt had sent only the new one.
  EXPECT_EQ(frames[2]["input"].size(), 3u);
  EXPECT_EQ(h.ws.ws().connections(), 2u);
  EXPECT_EQ(h.delays, (std::vector<std::chrono::milliseconds>{500ms}));
}

TEST(ResponsesWsRoad, KeepaliveOnlyStallIsRetriedAsAStall) {
  // The idle limit is far away, so only the data deadline can end the stalled attempt; the data
  // deadline leaves a loaded machine room to deliver the retry's first frame in time.
  Harness h(false, orr::StreamDeadlines{30s, 2s});
  auto stalled = tavik::testing::text_response("never");
  // Without this reset the server could close the connection itself, and the test would then
  // exercise a broken connection in place of a stall.
  stalled.disconnect_after_events.reset();
  stalled.responses.keepalive_stall = true;
  stalled.responses.keepalive_interval = 20ms;
  // One real event opens the answer, and after it only keepalives arrive. The connection looks
  // alive but makes no progress.
  stalled.raw_body = R"({"type":"response.created","response":{"id":"resp_stalled","model":"gpt-test"}})";
  h.script.push(stalled);
  h.script.push(tavik::testing::text_response("after the stall"));
  auto started = std::chrono::steady_clock::now();
  auto turn = h.run(conversation({user("hi")}));
  EXPECT_FALSE(turn.error) << turn.error->display();
  EXPECT_EQ(turn.text, "after the stall");
  EXPECT_EQ(h.delays.size(), 1u);
  // Pings every 20 ms never satisfied the data deadline: the stall, not the idle limit, ended the
  // attempt.
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the data deadline was waited out, the upper one that the 30 s idle
  // limit was not what fired. The retry wait adds almost nothing, since the harness sleeps 1 ms
  // for it.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 30s);
}

// The refresh happens inside the open: the reader sees one successful turn, while the server sees
// two upgrades carrying the old and then the new token.
TEST(ResponsesWsRoad, UnauthorizedUpgradeRefreshesOnceThenConnects) {
  Harness h;
  auto refresher =
      std::make_shared<CountingRefresher>(std::vector<tavik::Result<std::string>>{std::string("sk-fresh")});
  h.provider->set_token_refresher(refresher);
  // Applies to one upgrade. With the queue empty, the second handshake is accepted.
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 401});
  h.script.push(tavik::testing::text_response("Hello"));
  auto turn = h.run(conversation({user("hi")}));
  EXPECT_FALSE(turn.error) << turn.error->display();
  EXPECT_EQ(turn.text, "Hello");
  EXPECT_EQ(refresher->calls(), 1u);
  auto upgrades = h.ws.ws().upgrades();
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_EQ(*upgrades[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(*upgrades[1].header("Authorization"), "Bearer sk-fresh");
}

// Three ways an unauthorized upgrade ends the turn: the fresh token is refused as well, there is
// no refresher, or the refresh itself fails.
TEST(ResponsesWsRoad, UnauthorizedTwiceOrWithoutRefresherFails) {
  Harness h;
  auto refresher =
      std::make_shared<CountingRefresher>(std::vector<tavik::Result<std::string>>{std::string("sk-fresh")});
  h.provider->set_token_refresher(refresher);
  // A 403 starts a refresh just as a 401 does. The second refusal is a 401 so that the message
  // checked below shows which answer was reported: the last one.
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 403});
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 401});
  auto turn = h.run(conversation({user("hi")}));
  ASSERT_TRUE(turn.error);
  EXPECT_TRUE(turn.open_failed);
  EXPECT_EQ(turn.error->kind(), Kind::Unauthorized);
  EXPECT_EQ(turn.error->message(), "ws connect: HTTP error: 401 Unauthorized");
  // One refresh per open, even after the second refusal; otherwise a bad account would loop.
  EXPECT_EQ(refresher->calls(), 1u);

  Harness bare;
  bare.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 401});
  auto plain = bare.run(conversation({user("hi")}));
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(plain.error->message(), "ws connect: HTTP error: 401 Unauthorized");

  // When the refresh fails, its own error is reported in place of the 401, and no second upgrade
  // is tried because there is no new token to send.
  Harness failing;
  failing.provider->set_token_refresher(std::make_shared<CountingRefresher>(
      std::vector<tavik::Result<std::string>>{tavik::Error("no refresh token stored")}));
  failing.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 401});
  auto refused = failing.run(conversation({user("hi")}));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind(), Kind::Unauthorized);
  EXPECT_EQ(refused.error->message(), "token refresh failed: no refresh token stored");
  EXPECT_EQ(failing.ws.ws().upgrades().size(), 1u);
}

// Status 426 tells the client that this server will not take the WebSocket. The request is not
// lost: the same `run()` returns the HTTP answer.
TEST(ResponsesWsRoad, RefusedUpgradeAnswersTheSameRequestOverHttp) {
  Harness h;
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 426});
  h.script.push(tavik::testing::text_response("over http"));
  h.script.push(tavik::testing::text_response("still http"));
  auto turn = h.run(conversation({user("hi")}));
  EXPECT_FALSE(turn.error) << turn.error->display();
  EXPECT_EQ(turn.text, "over http");
  EXPECT_TRUE(h.provider->shared().http_fallback_active.load());
  // The switch outlasts the turn. The second request goes straight to HTTP, which is why the
  // upgrade count below stays at one.
  auto next = h.run(conversation({user("hi"), assistant("over http"), user("again")}));
  EXPECT_EQ(next.text, "still http");
  auto requests = h.script.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(h.ws.ws().upgrades().size(), 1u);
}

// Dropped handshakes are counted across turns, because one may be bad luck while five in a row
// suggest something on the path blocks WebSockets. Turns one to four fail and leave the fallback
// off; the fifth drop turns it on.
TEST(ResponsesWsRoad, FifthHandshakeEofInARowSwitchesToHttp) {
  Harness h;
  for (int i = 0; i < 5; ++i) h.ws.ws().push_handshake({WsHandshakeScript::Action::DropUpgrade, 0});
  h.script.push(tavik::testing::text_response("over http"));
  // Each of these turns uses up exactly one queued drop: a failed open is returned to the caller
  // and not retried inside the turn.
  for (int i = 0; i < 4; ++i) {
    auto turn = h.run(conversation({user("hi")}));
    ASSERT_TRUE(turn.error);
    EXPECT_TRUE(turn.open_failed);
    EXPECT_EQ(turn.error->kind(), Kind::Http);
    // `rfind` with position 0 is a starts-with test; the words after the prefix come from the
    // library and are left open.
    EXPECT_EQ(turn.error->message().rfind("ws connect: ", 0), 0u) << turn.error->message();
    EXPECT_FALSE(h.provider->shared().http_fallback_active.load());
  }
  // Consumes the last drop and still succeeds, since the request that reaches the limit is itself
  // answered over HTTP.
  auto fifth = h.run(conversation({user("hi")}));
  EXPECT_FALSE(fifth.error) << fifth.error->display();
  EXPECT_EQ(fifth.text, "over http");
  EXPECT_TRUE(h.provider->shared().http_fallback_active.load());
}

// Eleven attempts are the first one plus ten retries, so ten waits are recorded.
TEST(ResponsesWsRoad, ElevenBrokenAttemptsExhaustTheRetries) {
  Harness h;
  auto cut = tavik::testing::text_response("x");
  cut.disconnect_after_events = 1;
  // Used whenever no queued answer is left, so every attempt breaks in the same way.
  h.script.set_fallback(cut);
  auto turn = h.run(conversation({user("hi")}));
  ASSERT_TRUE(turn.error);
  // The stream had opened, so the failure arrives as an item and not from `stream()`.
  EXPECT_FALSE(turn.open_failed);
  EXPECT_EQ(turn.error->kind(), Kind::Transient);
  EXPECT_EQ(turn.error->message(), "websocket retries exhausted");
  EXPECT_EQ(turn.error->hint(), api::RetryHint{});
  // The wait doubles from 500 ms and stops growing at 32 s: the seventh wait reaches the cap and
  // the last three repeat it.
  EXPECT_EQ(h.delays, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms,
                                                              32000ms, 32000ms, 32000ms}));
  EXPECT_EQ(h.ws_frames().size(), 11u);
}

// A server may have dropped the response a turn chains on. The client still holds the
// conversation, so it can send all three messages without the id, and the reader never sees the
// rejection.
TEST(ResponsesWsRoad, RejectedPreviousResponseReplaysTheFullInputAtOnce) {
  Harness h;
  h.script.push(tavik::testing::text_response("Hello"));
  auto rejected = tavik::testing::error_response(400, "Previous response with id 'resp_scripted_1' not found.");
  rejected.responses.error_code = "previous_response_not_found";
  rejected.error_code = "previous_response_not_found";
  h.script.push(rejected);
  h.script.push(tavik::testing::text_response("Replayed"));
  ASSERT_FALSE(h.run(conversation({user("hi")})).error);
  auto turn = h.run(conversation({user("hi"), assistant("Hello"), user("next")}));
  EXPECT_FALSE(turn.error) << turn.error->display();
  EXPECT_EQ(turn.text, "Replayed");
  auto frames = h.ws_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1]["previous_response_id"], "resp_scripted_1");
  EXPECT_FALSE(frames[2].contains("previous_response_id"));
  EXPECT_EQ(frames[2]["input"].size(), 3u);
  EXPECT_TRUE(h.delays.empty()) << "a replay does not wait";
}

// A status such as 503 says nothing about WebSocket support, so it must not move the provider to
// HTTP for good. It is neither retried nor answered over the other road.
TEST(ResponsesWsRoad, UpgradeAnsweredWithAnotherStatusIsAProtocolErrorAndLeavesTheFallbackAlone) {
  Harness h;
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 503});
  auto turn = h.run(conversation({user("hi")}));
  ASSERT_TRUE(turn.error);
  EXPECT_TRUE(turn.open_failed);
  EXPECT_EQ(turn.error->kind(), Kind::Protocol);
  EXPECT_EQ(turn.error->message(), "ws connect: HTTP error: 503 Service Unavailable");
  EXPECT_FALSE(h.provider->shared().http_fallback_active.load());
  // The request reached the model by neither transport.
  EXPECT_TRUE(h.script.requests().empty());
}

// The fallback flag is shared through the provider, so it can change while a turn sleeps. The loop
// notices it after the next attempt breaks: one wait, two frames, then it gives up with a message
// of its own, well before the eleven attempts are used.
TEST(ResponsesWsRoad, FallbackEngagedDuringARetryWaitEndsTheRetryLoop) {
  Harness h;
  auto cut = tavik::testing::text_response("x");
  cut.disconnect_after_events = 1;
  h.script.set_fallback(cut);
  // Another session's refused upgrade, while this turn waits for its first retry.
  h.on_sleep = [&h] { orr::engage_http_fallback(h.provider->shared()); };
  auto turn = h.run(conversation({user("hi")}));
  ASSERT_TRUE(turn.error);
  EXPECT_EQ(turn.error->kind(), Kind::Transient);
  EXPECT_EQ(turn.error->message(), "ws fallback engaged, abandoning WS retry loop");
  // The attempt after the wait still went over the WebSocket.
  EXPECT_EQ(h.ws_frames().size(), 2u);
  EXPECT_EQ(h.delays.size(), 1u);
}

// Losing an idle connection differs from losing one in mid-answer. The last response was complete,
// so its id remains usable over a new connection, and the second frame is still chained.
TEST(ResponsesWsRoad, ClosedIdleConnectionIsReopenedAndTheChainKept) {
  Harness h;
  h.script.push(tavik::testing::text_response("Hello"));
  h.script.push(tavik::testing::text_response("Again"));
  ASSERT_FALSE(h.run(conversation({user("hi")})).error);
  h.provider->close_connection();
  auto turn = h.run(conversation({user("hi"), assistant("Hello"), user("next")}));
  EXPECT_FALSE(turn.error) << turn.error->display();
  EXPECT_EQ(turn.text, "Again");
  EXPECT_EQ(h.ws.ws().connections(), 2u);
  auto frames = h.ws_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["previous_response_id"], "resp_scripted_1");
}

TEST(ResponsesWsRoad, AnAnswerAbandonedMidStreamNeverLeaksIntoTheNextTurn) {
  Harness h;
  auto slow = tavik::testing::text_response("old answer", {"old ", "answer"});
  // Spreads the events out so that the answer is still under way when the reader leaves.
  slow.delay_between_events = 30ms;
  h.script.push(slow);
  h.script.push(tavik::testing::text_response("fresh"));
  // Written out instead of using `run()`, which would drain the stream to its end.
  h.rt.block_on([](Harness* h) -> async::Task<void> {
    auto opened = co_await h->provider->stream(*h->client, conversation({user("hi")}));
    EXPECT_TRUE(opened.ok());
    // `ASSERT_TRUE` expands to a plain `return`, which a coroutine may not contain, so the early
    // exit is spelled out.
    if (!opened.ok()) co_return;
    auto first = co_await opened.value()->next();  // MessageStart; then the reader goes away
    EXPECT_TRUE(first.has_value());
    // Destroys the stream in mid-answer. The sleep after it keeps the loop running while the
    // server goes on sending the old events.
    opened.value().reset();
    co_await async::sleep(100ms);
  }(&h));
  auto next = h.run(conversation({user("hi"), user("again")}));
  EXPECT_FALSE(next.error) << next.error->display();
  EXPECT_EQ(next.text, "fresh");
  auto frames = h.ws_frames();
  ASSERT_EQ(frames.size(), 2u);
  // The abandoned response never completed, so there is nothing to chain on. The old connection
  // may still hold its frames, which is why the next turn opens a second one.
  EXPECT_FALSE(frames[1].contains("previous_response_id"));
  EXPECT_EQ(h.ws.ws().connections(), 2u);
}

// One private certificate authority trusted by both transports: Beast for the WebSocket, libcurl
// (through the HTTP client's CA setting) for the HTTP/SSE fallback on the same TLS port.
TEST(ResponsesWsRoad, TlsWithAPrivateAuthorityForWebSocketAndHttp) {
  Harness h(true);
  ASSERT_FALSE(h.ws.ws().ca_file().empty());
  EXPECT_EQ(h.ws.base_url().rfind("https://", 0), 0u);
  h.script.push(tavik::testing::text_response("secure ws"));
  h.script.push(tavik::testing::text_response("secure http"));
  auto over_ws = h.run(conversation({user("hi")}));
  EXPECT_FALSE(over_ws.error) << over_ws.error->display();
  EXPECT_EQ(over_ws.text, "secure ws");
  // Forces a new handshake. With the connection left open the next turn would reuse it, and the
  // scripted 426 would never be met.
  h.provider->close_connection();
  h.ws.ws().push_handshake({WsHandshakeScript::Action::Status, 426});
  auto over_http = h.run(conversation({user("hi"), assistant("secure ws"), user("again")}));
  EXPECT_FALSE(over_http.error) << over_http.error->display();
  EXPECT_EQ(over_http.text, "secure http");
  auto requests = h.script.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "WS");
  EXPECT_EQ(requests[1].method, "POST");
}

// A frame's type is read from the frame as the answer reads it: a frame that is not JSON has no
// type (even when it starts like a typed event), and a type given twice counts by its last value.
TEST(ResponsesWsRoad, AFrameIsTypedAsTheWholeFrameReads) {
  // `frame` is a bare pointer, so the string behind it has to outlive the table.
  struct Case {
    const char* name;
    const char* frame;
    Kind kind;
    std::string message;  // exact, or a prefix when `prefix` is set
    bool prefix;
  };
  // Kept as a named string because it is used twice: as the frame to send and in the check that
  // the error quotes the frame.
  const std::string cut = R"({"type":"response.created","response":)";
  // In the second row the last `type` makes the frame an error. Reading the first one would take
  // it for a progress event and miss the refusal.
  const Case cases[] = {
      {"not JSON", cut.c_str(), Kind::Protocol, "responses api frame parse: ", true},
      {"type given twice",
       R"({"type":"response.in_progress","type":"error","error":{"code":"invalid_prompt","message":"refused"}})",
       Kind::Permanent, "ws error (invalid_prompt): refused", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per row, so that no connection or chain state carries over.
    Harness h;
    auto answer = tavik::testing::text_response("unused");
    // Sent as it stands in place of the events that the text "unused" would produce.
    answer.raw_body = c.frame;
    h.script.push(answer);
    auto turn = h.run(conversation({user("hi")}));
    ASSERT_TRUE(turn.error);
    EXPECT_FALSE(turn.open_failed);
    EXPECT_EQ(turn.error->kind(), c.kind) << turn.error->display();
    // The words of the JSON parser sit between a fixed start and a fixed end, so those two parts
    // are checked separately and the middle is left free.
    if (c.prefix) {
      EXPECT_EQ(turn.error->message().rfind(c.message, 0), 0u) << turn.error->message();
      EXPECT_NE(turn.error->message().find(" for event= data=" + cut), std::string::npos) << turn.error->message();
    } else {
      EXPECT_EQ(turn.error->message(), c.message);
    }
    EXPECT_TRUE(h.delays.empty()) << "neither failure is retried";
  }
}

}  // namespace
