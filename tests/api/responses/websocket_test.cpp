// The WebSocket client against a real loopback server: upgrade requests, the connection's task,
// keepalive handling, the deadlines of a turn and every way an open can fail.
#include "api/responses/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/responses/transport_error.hpp"
#include "platform/async/runtime.hpp"
#include "support/ws_server/ws_server.hpp"

namespace orr = tavik::api::openai_responses;
namespace async = tavik::async;
using tavik::testing::WsHandshakeScript;
using tavik::testing::WsServer;
using tavik::testing::WsTurnScript;
using namespace std::chrono_literals;

namespace {

TEST(ResponsesWsRequest, EndpointAndSchemes) {
  struct Case {
    const char* base;
    const char* url;  // empty: the build fails with "ws request build: "
  };
  const Case cases[] = {
      {"https://api.example.com/v1/", "wss://api.example.com/v1/responses"},
      {"http://127.0.0.1:8080/v1/responses///", "ws://127.0.0.1:8080/v1/responses"},
      {"wss://api.example.com/v1", "wss://api.example.com/v1/responses"},
      {"HTTPS://api.example.com/v1", ""},
      {"https://[::1]:9000", "wss://[::1]:9000/responses"},
      {"https://api.example.com:notaport/v1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto built = orr::build_ws_request(c.base, std::nullopt, {}, "sk-test");
    // Looks at the first character only: an empty url string selects the failure branch.
    if (*c.url == '\0') {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().kind(), tavik::api::ModelClientError::Kind::Protocol);
      // rfind with position 0 can match only at the very start, so a result of 0 means the message
      // begins with this prefix.
      EXPECT_EQ(built.error().message().rfind("ws request build: ", 0), 0u) << built.error().message();
    } else {
      ASSERT_TRUE(built.ok()) << built.error().message();
      EXPECT_EQ(built->url(), c.url);
    }
  }
  // Building the endpoint URL needs no host: an empty base and one made of slashes both trim to
  // nothing and leave the bare path.
  EXPECT_EQ(orr::responses_endpoint_url(""), "/responses");
  EXPECT_EQ(orr::responses_endpoint_url("///"), "/responses");
}

TEST(ResponsesWsRequest, HeadersReplaceByNameAndInvalidOnesAreSkipped) {
  // Extra headers are applied over the built-in ones and matched by name without regard to case,
  // so "authorization" displaces the bearer token made from sk-test and "OpenAI-Organization"
  // displaces org-1.
  auto built = orr::build_ws_request("https://api.example.com/v1", std::string("org-1"),
                                     {{"authorization", "Bearer override"},
                                      {"X-Broken", "a\r\nInjected: yes"},
                                      {"bad name", "v"},
                                      {"OpenAI-Organization", "org-2"},
                                      {"X-Tab", "a\tb"}},
                                     "sk-test");
  // Headers that cannot be sent do not fail the build; they are dropped one by one and the rest
  // survive.
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(*built->header("Authorization"), "Bearer override");
  EXPECT_EQ(*built->header("openai-organization"), "org-2");
  // A CR LF inside a value would start a new header line on the wire. The whole header is dropped
  // rather than cut at the break, so neither X-Broken nor Injected may exist.
  EXPECT_EQ(built->header("X-Broken"), nullptr);
  EXPECT_EQ(built->header("Injected"), nullptr);
  EXPECT_EQ(built->header("bad name"), nullptr);
  // Tab is the one control character here that a header value may contain, so this value passes
  // unchanged.
  EXPECT_EQ(*built->header("x-tab"), "a\tb");
  // Authorization, the organization and X-Tab make three. A replacement that added a second entry
  // instead of overwriting the first would raise this count.
  EXPECT_EQ(built->headers.size(), 3u);

  // An unusable organization is treated like a bad extra header and left out, while an unusable
  // token, below, fails the whole build.
  auto bad_org = orr::build_ws_request("https://h/v1", std::string("o\nx"), {}, "sk");
  ASSERT_TRUE(bad_org.ok());
  EXPECT_EQ(bad_org->header("openai-organization"), nullptr);

  auto bad_token = orr::build_ws_request("https://h/v1", std::nullopt, {}, "sk\x01");
  ASSERT_FALSE(bad_token.ok());
  EXPECT_EQ(bad_token.error().message().rfind("ws auth header: ", 0), 0u);
  // This matches the two letters anywhere, so the error text may not contain them even inside
  // another word.
  EXPECT_EQ(bad_token.error().message().find("sk"), std::string::npos) << "the token must not leak";
}

// Builds the upgrade request the loopback tests share. X-Extra is there so that a test can look
// for it among the headers the server received.
orr::WsUpgradeRequest request_for(const WsServer& server, std::string token = "sk-test") {
  auto built = orr::build_ws_request(server.base_url() + "/v1", std::nullopt, {{"X-Extra", "1"}}, token);
  EXPECT_TRUE(built.ok());
  return std::move(built.value());
}

orr::WsClientOptions options_for(const WsServer& server) {
  orr::WsClientOptions options;
  // No test here waits for these to pass: wide, so a loaded machine's slow TLS handshake fits.
  options.connect_timeout = 30s;
  options.handshake_timeout = 30s;
  // Lets the client accept the test server's certificate in the TLS runs.
  // TlsRefusesAnUnknownAuthority clears it to get the opposite result.
  options.extra_ca_file = server.ca_file();
  return options;
}

using Opened = std::variant<orr::ResponsesWsConnection, orr::WsConnectFailure>;

// Collects events until the task stops; texts of Text events and markers for the rest.
async::Task<std::vector<std::string>> drain(orr::ResponsesWsConnection& c) {
  std::vector<std::string> out;
  // The loop ends when recv yields an empty optional. A read error does not end it, so anything
  // queued after the error would show up in the result too.
  while (auto event = co_await c.recv()) {
    if (auto* error = std::get_if<orr::WsReadError>(&*event)) {
      out.push_back("error: " + error->text);
      continue;
    }
    // std::get throws if the event holds another alternative, so the error case has to be handled
    // before this line.
    const auto& m = std::get<orr::WsMessage>(*event);
    switch (m.kind) {
      case orr::WsMessage::Kind::Text:
        out.push_back(m.payload);
        break;
      case orr::WsMessage::Kind::Binary:
        out.push_back("binary");
        break;
      case orr::WsMessage::Kind::Ping:
        out.push_back("ping:" + m.payload);
        break;
      case orr::WsMessage::Kind::Pong:
        out.push_back("pong:" + m.payload);
        break;
      case orr::WsMessage::Kind::Close:
        out.push_back("close");
        break;
    }
  }
  co_return out;
}

// The parameter says whether the server speaks TLS, so each test body in this suite runs once over
// plain TCP and once over TLS.
class ResponsesWsLoopback : public ::testing::TestWithParam<bool> {};

TEST_P(ResponsesWsLoopback, SendsRequestAndForwardsFramesInOrderThenClose) {
  WsServer server(WsServer::Options{GetParam()});
  // Three frames are scripted, but the count of 2 ends the turn after the second and the final
  // true asks for a close. The expected events are therefore a, b and "close"; seeing c would mean
  // the script was not followed.
  server.push_turn(
      tavik::testing::ws_frames_then_end({R"({"type":"a"})", R"({"type":"b"})", R"({"type":"c"})"}, 2, true));
  async::Runtime rt;
  // The lambda captures nothing and takes the server as a parameter. A coroutine reads captures
  // from the closure object even after it suspends, whereas a parameter is kept in the coroutine
  // frame. The reference stays valid because block_on returns before the server goes out of scope.
  auto events = rt.block_on([](const WsServer& server) -> async::Task<std::vector<std::string>> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    // The ASSERT macros expand to a plain return, which a coroutine may not contain, so a failed
    // open is recorded with ADD_FAILURE and left through co_return.
    if (auto* f = std::get_if<orr::WsConnectFailure>(&opened)) {
      ADD_FAILURE() << f->text;
      co_return std::vector<std::string>{};
    }
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    auto sent = co_await c.send_text(R"({"type":"response.create"})");
    EXPECT_TRUE(sent.ok());
    auto out = co_await drain(c);
    // drain returns only once the task has stopped, so the probe needs no polling here.
    EXPECT_FALSE(orr::ws_connection_alive(c));
    // Writing after the server closed is a disconnect the sender reconnects for.
    auto late = co_await c.send_text("{}");
    EXPECT_FALSE(late.ok());
    if (!late.ok()) EXPECT_TRUE(orr::is_ws_send_disconnect(late.error().message())) << late.error().message();
    co_return out;
  }(server));
  EXPECT_EQ(events, (std::vector<std::string>{R"({"type":"a"})", R"({"type":"b"})", "close"}));
  // Has to be an ASSERT: the next line indexes element 0, which does not exist if no upgrade was
  // recorded.
  ASSERT_EQ(server.upgrades().size(), 1u);
  auto upgrade = server.upgrades()[0];
  EXPECT_EQ(upgrade.target, "/v1/responses");
  // header returns a pointer that is null for a missing name, so it is checked before being
  // dereferenced.
  ASSERT_NE(upgrade.header("Authorization"), nullptr);
  EXPECT_EQ(*upgrade.header("Authorization"), "Bearer sk-test");
  ASSERT_NE(upgrade.header("x-extra"), nullptr);
  ASSERT_EQ(server.messages().size(), 1u);
  EXPECT_EQ(server.messages()[0].text, R"({"type":"response.create"})");
}

TEST_P(ResponsesWsLoopback, DroppedConnectionMidStreamIsATransientReadError) {
  WsServer server(WsServer::Options{GetParam()});
  // One of the two frames is sent, and false leaves out the close. The client then has to report a
  // read error in place of the "close" marker.
  server.push_turn(tavik::testing::ws_frames_then_end({R"({"type":"a"})", R"({"type":"b"})"}, 1, false));
  async::Runtime rt;
  auto events = rt.block_on([](const WsServer& server) -> async::Task<std::vector<std::string>> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    if (auto* f = std::get_if<orr::WsConnectFailure>(&opened)) {
      ADD_FAILURE() << f->text;
      co_return std::vector<std::string>{};
    }
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    co_return co_await drain(c);
  }(server));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"type":"a"})");
  EXPECT_EQ(events[1].rfind("error: ", 0), 0u);
  // The string still carries the "error: " prefix added by drain, so the classification has to
  // work with text in front of the cause.
  EXPECT_TRUE(orr::is_transient_ws_error(events[1])) << events[1];
}

TEST_P(ResponsesWsLoopback, PingIsAnsweredWithItsPayloadAndReported) {
  WsServer server(WsServer::Options{GetParam()});
  auto turn = tavik::testing::ws_frames({R"({"type":"done"})"});
  turn.ping_first = "keepalive-7";
  server.push_turn(turn);
  async::Runtime rt;
  auto events = rt.block_on([](const WsServer& server) -> async::Task<std::vector<std::string>> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    if (std::holds_alternative<orr::WsConnectFailure>(opened)) co_return std::vector<std::string>{};
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    std::vector<std::string> out;
    // Reads just the two expected events instead of calling drain, which would wait until the task
    // stops. If the connection ends early, the shorter vector fails the comparison below.
    for (int i = 0; i < 2; ++i) {
      auto event = co_await c.recv();
      if (!event) break;
      auto& m = std::get<orr::WsMessage>(*event);
      out.push_back(m.kind == orr::WsMessage::Kind::Ping ? "ping:" + m.payload : m.payload);
    }
    // Only keepalives pending: still usable. The pending ping is taken by the probe.
    co_return out;
  }(server));
  EXPECT_EQ(events, (std::vector<std::string>{"ping:keepalive-7", R"({"type":"done"})"}));
  // The server records the pong in its own time, so this polls for up to 100 x 10 ms, about one
  // second, before comparing.
  for (int i = 0; i < 100 && server.pongs().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.pongs(), (std::vector<std::string>{"keepalive-7"}));
}

TEST_P(ResponsesWsLoopback, KeepaliveOnlyStallFailsAsAStallAndSilenceAsIdle) {
  WsServer server(WsServer::Options{GetParam()});
  auto stall = tavik::testing::ws_frames({R"({"type":"response.created"})"});
  // After its single text frame the server sends nothing but a ping every 20 ms, so the connection
  // stays busy while the turn makes no progress.
  stall.stall = true;
  stall.ping_interval = 20ms;
  server.push_turn(stall);
  server.push_turn(WsTurnScript{});  // second message: no answer at all
  async::Runtime rt;
  rt.block_on([](const WsServer& server) -> async::Task<void> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    if (std::holds_alternative<orr::WsConnectFailure>(opened)) {
      ADD_FAILURE() << std::get<orr::WsConnectFailure>(opened).text;
      co_return;
    }
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    // The idle limit is far beyond the pings' pace even on a loaded machine: only the data
    // deadline can end this.
    orr::WsTurnClock clock(orr::WsTurnDeadlines{10s, 1s});
    // The clock holds an idle limit of 10 s and a data limit of 1 s. Pings keep arriving well
    // inside the idle limit but do not extend the data limit, so the turn fails about one second
    // after the last text.
    int texts = 0, pings = 0;
    for (;;) {
      // There are three outcomes: an error when a deadline passes, a success holding an empty
      // optional when the connection has ended, and a success holding an event. That is why the
      // event is reached through two dereferences.
      auto frame = co_await orr::next_turn_frame(c, clock);
      if (!frame.ok()) {
        // The kind matters to the caller: RetryLayer retries Http errors in the same way as
        // transient ones.
        EXPECT_EQ(frame.error().kind(), tavik::api::ModelClientError::Kind::Http);
        EXPECT_EQ(frame.error().message(), orr::kWsDataStallText);
        break;
      }
      if (!*frame) {
        ADD_FAILURE() << "connection ended";
        break;
      }
      auto& m = std::get<orr::WsMessage>(**frame);
      (m.kind == orr::WsMessage::Kind::Ping ? pings : texts)++;
    }
    EXPECT_EQ(texts, 1);
    // About 50 pings fit into one second at 20 ms each, so more than 3 leaves ample room for a
    // slow machine while still proving that pings did not hold the turn open.
    EXPECT_GT(pings, 3);
  }(server));

  // A silent server (not even pings) runs into the idle limit first.
  WsServer quiet(WsServer::Options{GetParam()});
  rt.block_on([](const WsServer& server) -> async::Task<void> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    if (std::holds_alternative<orr::WsConnectFailure>(opened)) co_return;
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    // The limits are swapped against the first half: 100 ms idle and 10 s for data. With no frames
    // at all, the idle limit passes first and gives its own text.
    orr::WsTurnClock clock(orr::WsTurnDeadlines{100ms, 10s});
    auto frame = co_await orr::next_turn_frame(c, clock);
    EXPECT_FALSE(frame.ok());
    if (!frame.ok()) EXPECT_EQ(frame.error().message(), orr::kWsIdleTimeoutText);
  }(quiet));
}

TEST_P(ResponsesWsLoopback, RefusedUpgradesReportTheirStatus) {
  WsServer server(WsServer::Options{GetParam()});
  const std::pair<int, const char*> cases[] = {{401, "HTTP error: 401 Unauthorized"},
                                               {403, "HTTP error: 403 Forbidden"},
                                               {426, "HTTP error: 426 Upgrade Required"},
                                               {503, "HTTP error: 503 Service Unavailable"}};
  // The server uses up one queued handshake per connection, so the loop below has to open
  // connections in this same order for the statuses to line up.
  for (auto [status, text] : cases) server.push_handshake({WsHandshakeScript::Action::Status, status});
  async::Runtime rt;
  for (auto [status, text] : cases) {
    SCOPED_TRACE(status);
    auto opened = rt.block_on(orr::open_websocket(request_for(server), options_for(server)));
    ASSERT_TRUE(std::holds_alternative<orr::WsConnectFailure>(opened));
    auto& f = std::get<orr::WsConnectFailure>(opened);
    EXPECT_EQ(f.status, std::optional<std::uint16_t>(status));
    EXPECT_EQ(f.text, text);
    // Not even 503 counts as transient when judged by its text. A refused upgrade carries its code
    // in status, which callers can examine instead.
    EXPECT_FALSE(orr::is_transient_ws_error(f.text));
  }
}

TEST_P(ResponsesWsLoopback, ConnectionDroppedDuringTheHandshakeReadsAsHandshakeEof) {
  WsServer server(WsServer::Options{GetParam()});
  // The two scripts drop the connection at different points: the first before the TLS handshake
  // completes in the TLS run, the second once the upgrade is under way.
  server.push_handshake({WsHandshakeScript::Action::DropEarly, 0});
  server.push_handshake({WsHandshakeScript::Action::DropUpgrade, 0});
  async::Runtime rt;
  for (int i = 0; i < 2; ++i) {
    auto opened = rt.block_on(orr::open_websocket(request_for(server), options_for(server)));
    ASSERT_TRUE(std::holds_alternative<orr::WsConnectFailure>(opened));
    auto& f = std::get<orr::WsConnectFailure>(opened);
    SCOPED_TRACE(f.text);
    // No HTTP response was read, so there is no status to report. This is what sets a dropped
    // handshake apart from a refused one.
    EXPECT_FALSE(f.status.has_value());
    // Holds in the plain runs as well, where no TLS is involved, so callers cannot take it as
    // proof that the connection used TLS.
    EXPECT_TRUE(orr::is_tls_handshake_eof(f.text));
    EXPECT_TRUE(orr::is_transient_ws_error(f.text));
    // The literal wording is required only where a TLS handshake was really cut short: the TLS run
    // with the first script.
    if (GetParam() && i == 0) EXPECT_NE(f.text.find("tls handshake eof"), std::string::npos);
  }
}

// Bool() supplies false and true. The generator turns them into test name suffixes, which must be
// unique and may not contain spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ResponsesWsLoopback, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Tls") : std::string("Plain"); });

TEST(ResponsesWsOpen, AServerThatNeverAnswersTheUpgradeTimesOut) {
  // A listening socket nobody accepts from: TCP connects (the kernel queues it), the upgrade
  // never gets an answer.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back below. The constructor already
  // binds and listens, so io never has to run.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  auto built = orr::build_ws_request("http://127.0.0.1:" + std::to_string(port), std::nullopt, {}, "sk");
  ASSERT_TRUE(built.ok());
  orr::WsClientOptions options;
  // The two limits are far apart so that the elapsed time shows which one fired: about 300 ms for
  // the handshake limit, 20 s for the connect limit. The 10 s bound at the end lies between them.
  options.connect_timeout = 20s;
  options.handshake_timeout = 300ms;
  async::Runtime rt;
  auto started = std::chrono::steady_clock::now();
  auto opened = rt.block_on(orr::open_websocket(std::move(built.value()), options));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<orr::WsConnectFailure>(opened));
  auto& f = std::get<orr::WsConnectFailure>(opened);
  EXPECT_NE(f.text.find("timed out"), std::string::npos) << f.text;
  EXPECT_TRUE(orr::is_transient_ws_error(f.text));
  EXPECT_LT(took, 10s) << "the handshake limit, not the connect limit, ended it";
}

TEST(ResponsesWsOpen, TlsRefusesAnUnknownAuthority) {
  WsServer server(WsServer::Options{true});
  auto options = options_for(server);
  // Without the extra file the client has no reason to trust the issuer of the server's
  // certificate, so the TLS handshake must fail.
  options.extra_ca_file.clear();
  async::Runtime rt;
  auto opened = rt.block_on(orr::open_websocket(request_for(server), options));
  ASSERT_TRUE(std::holds_alternative<orr::WsConnectFailure>(opened));
  auto& f = std::get<orr::WsConnectFailure>(opened);
  EXPECT_NE(f.text.find("certificate verify failed"), std::string::npos) << f.text;
  // A new attempt would meet the same certificate, and the text is accordingly not classed as
  // transient.
  EXPECT_FALSE(orr::is_transient_ws_error(f.text));
}

TEST(ResponsesWsConnection, ProbeDiscardsKeepalivesAndSeesACloseBehindText) {
  WsServer server;
  // The first message is answered with a ping alone, the second with one text frame followed by a
  // close, so each probe result can be tied to one script.
  WsTurnScript keepalive;
  keepalive.ping_first = "p";
  server.push_turn(keepalive);
  server.push_turn(tavik::testing::ws_frames_then_end({R"({"type":"x"})"}, 1, true));
  async::Runtime rt;
  rt.block_on([](const WsServer& server) -> async::Task<void> {
    auto opened = co_await orr::open_websocket(request_for(server), options_for(server));
    if (std::holds_alternative<orr::WsConnectFailure>(opened)) co_return;
    auto& c = std::get<orr::ResponsesWsConnection>(opened);
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    // The pong left after the ping event was queued.
    for (int i = 0; i < 500 && server.pongs().empty(); ++i) co_await async::sleep(10ms);
    EXPECT_TRUE(orr::ws_connection_alive(c));  // only a ping was pending
    EXPECT_TRUE((co_await c.send_text("{}")).ok());
    bool alive = true;
    // The probe may run before the close has arrived, so it is repeated for up to 500 x 10 ms,
    // about five seconds, and stops at the first false.
    for (int i = 0; i < 500 && alive; ++i) {
      co_await async::sleep(10ms);
      alive = orr::ws_connection_alive(c);  // text, then close
    }
    EXPECT_FALSE(alive);
    // The answer must stay false once the close has been consumed; it cannot depend on the close
    // still waiting in the queue.
    EXPECT_FALSE(orr::ws_connection_alive(c));
    EXPECT_FALSE((co_await c.recv()).has_value()) << "the probe took the text and the close";
  }(server));
}

}  // namespace
