// The Remote Control connection against a local stand-in server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/remote_control.hpp"
#include "support/http_server/http_server.hpp"
#include "support/temp_dir.hpp"

namespace tavik::bridge {
namespace {

using namespace std::chrono_literals;
using tavik::testing::Exchange;
using tavik::testing::HttpServer;
using tavik::testing::Reply;

constexpr const char* kRegistered =
    R"({"environmentId":"env-1","sessionId":"rs-9","webUrl":"https://web.test","appUrl":"https://app.test"})";

// A scripted answer: a status and a body.
Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  if (!body.empty()) r.chunks = {std::move(body)};
  return r;
}

// Runs the loop until `done` holds (or two seconds pass).
template <class Pred>
bool run_until(async::Runtime& rt, Pred done) {
  return rt.block_on([](Pred p) -> async::Task<bool> {
    for (int i = 0; i < 200; ++i) {
      if (p()) co_return true;
      co_await async::sleep(10ms);
    }
    co_return p();
  }(done));
}

TEST(RemoteControlTest, RegistersBeatsReconnectsAndUnregisters) {
  std::atomic<bool> beats_fail{false};
  HttpServer server;
  server.route("POST", "/v1/environments", tavik::testing::reply(answer(200, kRegistered)));
  server.route("POST", "/v1/environments/env-1/heartbeat", [&](Exchange& ex) {
    send_reply(ex, beats_fail ? answer(503, "down") : answer(200, "{}"));
  });
  server.route("DELETE", "/v1/environments/env-1", tavik::testing::reply(answer(204, "")));
  async::Runtime rt;
  auto state = std::make_shared<BridgeState>();
  RemoteControlSettings settings{server.base_url(), 50ms, 2s};
  start_remote_control(rt.handle(), state, settings, {"work", "main", "s-1"});
  ASSERT_TRUE(run_until(rt, [&] { return state->is_attached(); }));
  auto snap = state->read_state();
  ASSERT_TRUE(snap.info);
  EXPECT_EQ(snap.info->environment_id, "env-1");
  EXPECT_EQ(snap.runtime->session_id(), "rs-9");
  const auto first = server.requests().front();
  EXPECT_EQ(first.body, R"({"workspace":"work","branch":"main","sessionId":"s-1"})");

  beats_fail = true;
  EXPECT_TRUE(run_until(rt, [&] { return snap.runtime->status() == 0; }));
  beats_fail = false;
  EXPECT_TRUE(run_until(rt, [&] { return snap.runtime->status() == 2; }));

  auto taken = state->detach();
  ASSERT_TRUE(taken);
  taken->disconnect();
  EXPECT_TRUE(run_until(rt, [&] {
    for (const auto& r : server.requests())
      if (r.method == "DELETE") return true;
    return false;
  }));
  EXPECT_FALSE(state->is_attached());
}

TEST(RemoteControlTest, RefusedRegistrationsReportTheirError) {
  struct Case {
    Reply reply;
    const char* error_has;
  } cases[] = {
      {answer(500, "boom"), "HTTP 500"},
      {answer(200, "{\"environmentId\":\"e\"}"), "missing field `sessionId`"},
      {answer(200, "not json"), "at line 1 column"},
  };
  for (const auto& c : cases) {
    HttpServer server(tavik::testing::reply(c.reply));
    async::Runtime rt;
    auto state = std::make_shared<BridgeState>();
    start_remote_control(rt.handle(), state, {server.base_url(), 50ms, 2s}, {"w", "", "s"});
    auto runtime = state->read_state().runtime;
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(run_until(rt, [&] { return runtime->last_error().has_value(); }));
    EXPECT_NE(runtime->last_error()->find(c.error_has), std::string::npos) << *runtime->last_error();
    EXPECT_FALSE(state->is_attached());
  }
}

TEST(RemoteControlTest, SettingsComeFromConfigAndPlainHttpOnlyOnLoopback) {
  testing::TempDir dir("tavik-remote-settings");
  auto with = [&](const std::string& section) {
    dir.write("config.json", section.empty() ? "{}" : "{\"remoteControl\":" + section + "}");
    return read_remote_control_settings(dir.path());
  };
  auto none = with("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto https = with(R"({"serverUrl":"https://rc.example/","heartbeatSeconds":3})");
  ASSERT_TRUE(https && *https);
  EXPECT_EQ((*https)->server_url, "https://rc.example");
  EXPECT_EQ((*https)->heartbeat, 3s);
  for (const char* ok : {"http://127.0.0.1:8080", "http://localhost", "http://[::1]:9/x", "HTTP://LocalHost:9/",
                         "http://127.9.0.1", "https://rc.example:8443/base"}) {
    auto r = with(std::string("{\"serverUrl\":\"") + ok + "\"}");
    EXPECT_TRUE(r && *r) << ok << ": " << (r ? "" : r.error().debug_string());
  }
  // Each address is judged by the host the URL parser finds in it, and the requests go there.
  struct Refused {
    const char* name;
    const char* address;
    const char* error_has;
  };
  const Refused refused[] = {
      {"plain http elsewhere", "http://rc.example", "must use https"},
      {"loopback as a name's prefix", "http://127.0.0.1.evil.example", "is not a usable URL"},
      {"loopback run into a name", "http://127.0.0.1x:80/", "is not a usable URL"},
      {"localhost as a name's prefix", "http://localhost.evil", "must use https"},
      {"another scheme", "ftp://x", "must use https"},
      {"a file", "file:///etc/passwd", "must use https"},
      {"loopback and port as user info", "http://127.0.0.1:1@other-host:8080", "must not hold a user name or password"},
      {"loopback as user info", "http://127.0.0.1@other-host", "must not hold a user name or password"},
      {"localhost as user info", "http://localhost@other-host/", "must not hold a user name or password"},
      {"IPv6 loopback before an at sign", "http://[::1]@other-host", "is not a usable URL"},
      {"user and password on loopback", "http://user:secret@127.0.0.1:8080", "must not hold a user name or password"},
      {"user on https", "https://user:secret@rc.example", "must not hold a user name or password"},
      {"empty user info", "http://@127.0.0.1:8080", "must not hold a user name or password"},
      {"encoded at sign", "http://127.0.0.1%40other-host", "is not a usable URL"},
      {"shortened IPv4", "http://127.1", "must use https"},
      {"hexadecimal IPv4", "http://0x7f000001", "must use https"},
      {"IPv4-mapped IPv6", "http://[::ffff:127.0.0.1]", "must use https"},
      {"fragment hiding a host", "http://127.0.0.1#@other-host", "must not have a query or fragment"},
      {"query hiding a host", "http://127.0.0.1?@other-host", "must not have a query or fragment"},
      {"backslash before at", "http://127.0.0.1\\\\@other-host", "is not a usable URL"},
      {"space in the host", "http://127.0.0.1 @other-host", "is not a usable URL"},
      {"port out of range", "http://127.0.0.1:65536", "is not a usable URL"},
      {"no scheme", "127.0.0.1:8080", "is not a usable URL"},
      {"a name taken for a scheme", "localhost:8080", "must use https"},
  };
  for (const Refused& c : refused) {
    auto r = with(std::string("{\"serverUrl\":\"") + c.address + "\"}");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.error_has), std::string::npos) << c.name << ": " << r.error().debug_string();
    EXPECT_EQ(r.error().debug_string().find("secret"), std::string::npos) << c.name << ": " << r.error().debug_string();
  }
  auto wrong = with(R"({"serverUrl":5})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("invalid remoteControl section"), std::string::npos);
}

}  // namespace
}  // namespace tavik::bridge
