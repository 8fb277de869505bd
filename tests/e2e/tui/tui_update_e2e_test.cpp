// The update notice, /update and the Remote Control dialog end to end: the real binary in tmux,
// a local stand-in for the package registry and one for the Remote Control server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"
#include "support/http_server/http_server.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

// Adds nothing to TmuxTest; it gives these tests their own suite name. Each test builds its own
// HttpServer, Script and TuiWorld, so no state passes from one test to the next.
class TuiUpdateE2e : public TmuxTest {};

// Parses the file afresh on each call, so a test sees what the running binary has saved up to that
// moment. Text that is not complete JSON makes parse throw, which fails the test.
nlohmann::json read_config(const TuiWorld& world) {
  return nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
}

// Rewrites the whole file with one top-level member set: an existing value under the key is
// replaced, the other members are kept. The file must already hold valid JSON. The stream is a
// temporary, so it is flushed and closed before the function returns. Callers do this before
// world.start, so the binary finds the setting when it starts.
void add_config(TuiWorld& world, const std::string& key, nlohmann::json value) {
  nlohmann::json config = read_config(world);
  config[key] = std::move(value);
  std::ofstream(world.config_dir() / "config.json") << config.dump(2);
}

// A scripted answer: a status and a body.
Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  // An empty body adds no chunk at all, which suits the 204 answer to DELETE.
  if (!body.empty()) r.chunks = {std::move(body)};
  return r;
}

// Only the latest tag varies; stable stays at 0.1.2, the version the tests expect the binary to
// report as current. So latest can offer an update while stable offers none. The argument is
// pasted in unescaped and must be plain version text.
Reply registry_answer(const std::string& latest) {
  return answer(200, R"({"name":"@morvatel/tavik","dist-tags":{"latest":")" + latest + R"(","stable":"0.1.2"}})");
}

std::string registry_env(const HttpServer& registry) { return "TAVIK_UPDATE_REGISTRY_URL=" + registry.base_url() + "/"; }

// One long session in which each command builds on the state the previous one left: the notice
// must be visible before it can be skipped, and a version must be skipped before the channel
// change can clear it. Reordering the steps changes the expected answers.
TEST_F(TuiUpdateE2e, NewerVersionShowsTheNoticeAndUpdateRewritesThePreferences) {
  HttpServer registry(reply(registry_answer("0.1.3")));
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40, registry_env(registry));
  // The start-up check: a hint, no transcript line.
  ASSERT_TRUE(pane->wait_for("Update available: tavik 0.1.3 \u2014 /update")) << pane->screen();

  ask(*pane, "/update check");
  ASSERT_TRUE(pane->wait_for("Update available: @morvatel/tavik 0.1.3 (current 0.1.2). Manual update command (not "))
      << pane->screen();
  ask(*pane, "/update status");
  ASSERT_TRUE(pane->wait_for("update notice visible: yes")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("manual command (not run): npm install -g @morvatel/tavik@latest")) << pane->screen();

  ask(*pane, "/update skip");
  ASSERT_TRUE(pane->wait_for("Skipped Tavik update 0.1.3.")) << pane->screen();
  EXPECT_TRUE(pane->wait_gone("Update available: tavik 0.1.3 \u2014 /update")) << pane->screen();
  // The file is read only once the reply is on screen, so this also requires the preference to be
  // saved by the time the user is told of it.
  EXPECT_EQ(read_config(world)["updates"]["skippedVersion"], "0.1.3");
  // The first skip took the notice away, so a second one has nothing to act on and must say so.
  ask(*pane, "/update skip");
  ASSERT_TRUE(pane->wait_for("No update notice is visible to skip. Run /update check first.")) << pane->screen();

  // The skipped version is no longer offered.
  ask(*pane, "/update check");
  ASSERT_TRUE(pane->wait_for("No visible update: current=0.1.2, selected latest=0.1.3, decision=SkippedByMinimumVersion."))
      << pane->screen();

  // The channel name is given with a capital and must be stored in lower case. Changing channel
  // also drops the skip, so the check that follows compares 0.1.2 with stable's 0.1.2 and reports
  // AlreadyAtOrAboveLatest instead of SkippedByMinimumVersion.
  ask(*pane, "/update channel Stable");
  ASSERT_TRUE(pane->wait_for("Update channel set to stable; skipped/dismissed versions cleared.")) << pane->screen();
  nlohmann::json updates = read_config(world)["updates"];
  EXPECT_EQ(updates["channel"], "stable");
  EXPECT_FALSE(updates.contains("skippedVersion"));
  ask(*pane, "/update check");
  ASSERT_TRUE(pane->wait_for("decision=AlreadyAtOrAboveLatest.")) << pane->screen();

  ask(*pane, "/update auto-install on");
  ASSERT_TRUE(pane->wait_for("Auto install updates: on. Preference saved")) << pane->screen();
  EXPECT_EQ(read_config(world)["updates"]["autoInstall"], true);
  // The short form auto must change the same autoInstall member that auto-install has just set to
  // true.
  ask(*pane, "/update auto off");
  ASSERT_TRUE(pane->wait_for("Auto install updates: off.")) << pane->screen();
  EXPECT_EQ(read_config(world)["updates"]["autoInstall"], false);
  // Other members of config.json are untouched.
  EXPECT_EQ(read_config(world)["activeCustomProvider"], "scripted");

  ask(*pane, "/update channel nightly");
  ASSERT_TRUE(pane->wait_for("Usage: /update [status|check|skip|channel <latest|stable>|auto <on|off|status>]"))
      << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u) << "the update commands never reach the model";
  leave_cleanly(*pane);
}

// Esc takes the notice away for good: the version is recorded as dismissed and a later check no
// longer offers it.
TEST_F(TuiUpdateE2e, EscDismissesTheUpdateNoticeAndTheNextStartStaysQuiet) {
  HttpServer registry(reply(registry_answer("0.1.3")));
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const std::string notice = "Update available: tavik 0.1.3 \u2014 /update";
  {
    auto pane = world.start("", 140, 40, registry_env(registry));
    ASSERT_TRUE(pane->wait_for(notice)) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone(notice)) << pane->screen();
    const nlohmann::json config = read_config(world);
    // Stops here if the member is missing, because operator[] on a const json must not be given an
    // absent key.
    ASSERT_TRUE(config.contains("updates")) << config.dump();
    EXPECT_EQ(config["updates"].value("dismissedVersion", ""), "0.1.3") << config.dump();
    // The null default turns a missing timestamp into a failed expectation instead of an
    // exception. A negative number, a fraction or a string fails as well.
    EXPECT_TRUE(config["updates"].value("dismissedAtMs", nlohmann::json()).is_number_unsigned()) << config.dump();
    ask(*pane, "/update status");
    ASSERT_TRUE(pane->wait_for("update notice visible: no")) << pane->screen();
    leave_cleanly(*pane);
  }
  // The second start uses the same world, so it runs with the config.json in which the first
  // session recorded the dismissal.
  auto pane = world.start("", 140, 40, registry_env(registry));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/update check");
  ASSERT_TRUE(pane->wait_for("No visible update: current=0.1.2, selected latest=0.1.3")) << pane->screen();
  // Looked at only after the check has answered, so the notice is absent after a completed check
  // and not merely late.
  EXPECT_EQ(pane->screen().find(notice), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiUpdateE2e, ARegistryThatHangsOrAnswersBadlyNeverHoldsTheInterface) {
  // The body breaks off in the middle of a JSON object and then the connection goes quiet. With
  // chunked framing no length is announced, so the client can only keep waiting for more.
  Reply hang = answer(200, "{\"dist-tags\":");
  hang.framing = Reply::Framing::Chunked;
  hang.hang_after_chunks = true;
  HttpServer registry(reply(hang));
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40, registry_env(registry));
  ask(*pane, "/update check");
  ASSERT_TRUE(pane->wait_for("Checking for Tavik updates...")) << pane->screen();
  // While the registry says nothing, the composer still takes keys: they show before the check
  // gives up.
  pane->type("still typing");
  // Keeps the last screen the predicate saw, the one that ended the wait. The wait ends on either
  // text, and the two assertions below then require the typed words without the failure. Waiting
  // for the typed words alone would also pass if the interface froze until the check gave up.
  std::string typed;
  ASSERT_TRUE(pane->wait_until([&](const std::string& s) {
    typed = s;
    return s.find("still typing") != std::string::npos || s.find("Update check failed: ") != std::string::npos;
  })) << pane->screen();
  ASSERT_NE(typed.find("still typing"), std::string::npos) << "the keys waited for the check\n" << typed;
  ASSERT_EQ(typed.find("Update check failed: "), std::string::npos) << "the keys waited for the check\n" << typed;
  // Twelve backspaces for the twelve characters typed, so the next command starts in an empty
  // composer.
  pane->keys(std::vector<std::string>(std::string("still typing").size(), "BSpace"));
  ASSERT_TRUE(pane->wait_for("Update check failed: ", 10s)) << pane->screen();

  registry.set_handler(reply(answer(200, "<html>busy</html>")));
  ask(*pane, "/update check");
  // The first failure may still be on screen, so the search starts at the last one and wants the
  // parse position after it. Until the second failure appears, the predicate stays false and the
  // wait goes on.
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    const auto at = s.rfind("Update check failed: ");
    return at != std::string::npos && s.find("at line 1 column", at) != std::string::npos;
  })) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiUpdateE2e, RemoteControlShowsTheConnectionAndDisconnects) {
  HttpServer remote;
  remote.route("POST", "/v1/environments",
               reply(answer(200, R"({"environmentId":"env-42","sessionId":"rs-7","webUrl":"https://web.test",)"
                                 R"("appUrl":"https://app.test"})")));
  remote.route("POST", "/v1/environments/env-42/heartbeat", reply(answer(200, "{}")));
  remote.route("DELETE", "/v1/environments/env-42", reply(answer(204, "")));
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  // A heartbeat every second makes it likely that some are sent while the dialog is being tested;
  // the route above answers them.
  add_config(world, "remoteControl", {{"serverUrl", remote.base_url()}, {"heartbeatSeconds", 1}});
  auto pane = world.start("", 140, 40);
  ask(*pane, "/remote-control");
  ASSERT_TRUE(pane->wait_for("Remote Control active \u00b7 work")) << pane->screen();
  std::string screen = pane->screen();
  // The address shown is appUrl, not webUrl, with the environmentId from the registration answer
  // added as the bridge parameter.
  EXPECT_NE(screen.find("URL: https://app.test?bridge=env-42"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Environment: env-42"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Session: rs-7"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Continue coding in the Verado app or https://app.test?bridge=env-42"), std::string::npos);
  EXPECT_NE(screen.find("d to disconnect \u00b7 space for QR code \u00b7 Enter/Esc to close"), std::string::npos);
  // The box is the dialogs' own rectangle: 90 % of the 140 columns (70 % of the rows).
  std::string top = "\u250c Remote Control ";
  // 126 is 90 % of 140. Taking off 2 corners and the 16 characters of the title with its spaces
  // leaves 108 dashes.
  for (int i = 0; i < 126 - 2 - 16; ++i) top += "\u2500";
  EXPECT_NE(screen.find(top + "\u2510"), std::string::npos) << screen;
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("QR mode is not rendered yet; open the URL above.")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Remote Control active")) << pane->screen();

  // Reopened, it shows the same connection; `d` ends it and the server hears of it.
  ask(*pane, "/bridge");
  ASSERT_TRUE(pane->wait_for("Remote Control active")) << pane->screen();
  pane->keys({"d"});
  ASSERT_TRUE(pane->wait_gone("Remote Control active")) << pane->screen();
  bool deleted = false;
  // The dialog can close before the DELETE reaches the server, so the request log is polled up to
  // 100 times, 50 ms apart, about five seconds in all.
  for (int i = 0; i < 100 && !deleted; ++i) {
    for (const auto& r : remote.requests()) deleted = deleted || r.method == "DELETE";
    if (!deleted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(deleted);
  // After disconnecting, the command gives the same error as a session with no server configured;
  // it does not register again.
  ask(*pane, "/remote-control");
  ASSERT_TRUE(pane->wait_for("Remote Control runtime is not attached in this session.")) << pane->screen();
  EXPECT_NE(pane->screen().find("Remote Control failed"), std::string::npos);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Remote Control failed")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiUpdateE2e, RemoteControlErrorsShowInTheDialog) {
  struct Case {
    std::string server;  // empty: no server configured; "http..." the address; "500": a refusing server
    const char* line;
  } cases[] = {
      {"", "Remote Control runtime is not attached in this session."},
      {"500", "Remote Control registration failed: the server answered HTTP 500"},
      {"http://rc.example.com", "Remote Control server address must use https"},
      // What precedes "@" is a user name and password, not the host: {remote} stands for the
      // address of a server that must hear nothing.
      {"http://127.0.0.1:1@{remote}", "must not hold a user name or password"},
      {"http://user:secret@{remote}", "must not hold a user name or password"},
  };
  // Each case gets a fresh server and world, so the request log checked at the end belongs to that
  // case alone. A failed ASSERT leaves the whole test, and the later cases do not run.
  for (const auto& c : cases) {
    HttpServer remote(reply(answer(500, "no")));
    Script script;
    script.responses = {text_response("unused")};
    TuiWorld world(std::move(script));
    std::string server = c.server == "500" ? remote.base_url() : c.server;
    if (const auto at = server.find("{remote}"); at != std::string::npos)
      server.replace(at, 8, remote.base_url().substr(std::string("http://").size()));
    // For the empty case no remoteControl member is written at all, which differs from an empty
    // serverUrl.
    if (!server.empty()) add_config(world, "remoteControl", {{"serverUrl", server}});
    auto pane = world.start("", 140, 40);
    ask(*pane, "/remote-control");
    ASSERT_TRUE(pane->wait_for(c.line)) << pane->screen();
    const std::string screen = pane->screen();
    EXPECT_NE(screen.find("Remote Control failed \u00b7 work"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Something went wrong, please try again"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("URL: "), std::string::npos) << screen;
    // Matters for the last case, whose address holds this password: the error must not repeat it
    // on screen.
    EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
    pane->keys({"D"});  // not connected: only closes
    ASSERT_TRUE(pane->wait_gone("Remote Control failed")) << pane->screen();
    leave_cleanly(*pane);
    // Checked after the program has been left, so it covers the whole session: the address must be
    // refused before any request is sent.
    if (c.server.find("{remote}") != std::string::npos) EXPECT_TRUE(remote.requests().empty()) << c.server;
  }
}

}  // namespace
}  // namespace tavik::testing
