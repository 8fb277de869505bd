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
  for (const char* ok : {"http://127.0.0.1:8080", "http://localhost", "http://[::1]:9/x"}) {
    auto r = with(std::string("{\"serverUrl\":\"") + ok + "\"}");
    EXPECT_TRUE(r && *r) << ok;
  }
  for (const char* bad : {"http://rc.example", "http://127.0.0.1.evil.example", "http://localhost.evil", "ftp://x",
                          "file:///etc/passwd"}) {
    auto r = with(std::string("{\"serverUrl\":\"") + bad + "\"}");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("must use https"), std::string::npos);
  }
  auto wrong = with(R"({"serverUrl":5})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("invalid remoteControl section"), std::string::npos);
}

}  // namespace
}  // namespace tavik::bridge
