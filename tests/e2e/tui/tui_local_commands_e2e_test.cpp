// The local commands that change the session's settings or turn into a prompt, end to end: the
// real binary in tmux against the scripted model server, what the screen shows, what reaches the
// model and what lands on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiLocalCommandsE2e : public TmuxTest {};

// A provider added by hand is used at once: the next prompt goes to its endpoint with its model
// and key. The key never reaches the prompt history, and config.json stays owner-only.
TEST_F(TuiLocalCommandsE2e, ProviderAddSwitchesTheSessionAndKeepsTheKeyOutOfTheHistory) {
  Script script;
  script.responses = {text_response("answered over chat completions")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  const std::string key = "sk-e2e-secret-0123456789";
  ask(*pane, "/provider add local openai " + world.server().base_url() + "/v1 " + key + " chat-model");
  ASSERT_TRUE(pane->wait_for("Provider \"local\" added and activated.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("sk-e...6789")) << pane->screen();
  EXPECT_EQ(pane->screen().find(key), std::string::npos) << "the reply masks the key";

  ask(*pane, "hello there");
  ASSERT_TRUE(pane->wait_for("answered over chat completions")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const auto request = world.server().requests()[0];
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization").value_or(""), "Bearer " + key);
  EXPECT_EQ(world.server().request_json(0).value("model", ""), "chat-model");
  leave_cleanly(*pane);

  const std::string history = read_text_file(world.config_dir() / "history.jsonl");
  EXPECT_EQ(history.find(key), std::string::npos) << history;
  EXPECT_NE(history.find("/provider add local openai"), std::string::npos) << history;
  EXPECT_NE(history.find("sk-e...6789 chat-model"), std::string::npos) << history;
  struct stat st {};
  ASSERT_EQ(::stat((world.config_dir() / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"))["activeCustomProvider"], "local");
}

// /review becomes the review prompt the model answers; its usage errors stay on screen.
TEST_F(TuiLocalCommandsE2e, ReviewSendsTheReviewPromptAndShowsUsageErrorsLocally) {
  Script script;
  script.responses = {text_response("No issues found.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "/review --base");
  ASSERT_TRUE(pane->wait_for("Usage: /review --base <branch>")) << pane->screen();
  ask(*pane, "/review --base main");
  ASSERT_TRUE(pane->wait_for("No issues found.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string sent = last_user_text(world.server().request_json(0));
  EXPECT_NE(sent.find("You are performing a strict code review. Inspect the changes compared with base branch `main`."),
            std::string::npos)
      << sent;
  leave_cleanly(*pane);
}

// /effort changes what the next turn asks for and the project settings keep it; /fast answers
// for a provider that does not read the switch; /hooks shows the events. None reaches the model.
TEST_F(TuiLocalCommandsE2e, EffortFastAndHooksAnswerLocally) {
  Script script;
  script.responses = {text_response("thought hard")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 50);
  ask(*pane, "/effort low");
  ASSERT_TRUE(pane->wait_for("Set effort level to low")) << pane->screen();
  const auto settings = nlohmann::json::parse(read_text_file(world.work() / ".tavik" / "settings.json"));
  EXPECT_EQ(settings["effortLevel"], "low");
  ask(*pane, "/effort sideways");
  ASSERT_TRUE(pane->wait_for("Unknown effort level 'sideways'.")) << pane->screen();
  ask(*pane, "/fast on");
  ASSERT_TRUE(pane->wait_for("Fast mode enabled in config, but it is unavailable for current provider `scripted`."))
      << pane->screen();
  ask(*pane, "/hooks Stop");
  ASSERT_TRUE(pane->wait_for("Hooks: Stop")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);

  ask(*pane, "think");
  ASSERT_TRUE(pane->wait_for("thought hard")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(world.server().request_json(0)["thinking"]["budget_tokens"], 4096) << world.server().request_json(0).dump();
  leave_cleanly(*pane);
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "config.json")).value("serviceTier", ""), "fast");
}

// /doctor reports what it finds on the machine without starting anything: rg where PATH has it
// and its absence where it does not, and a config.json broken behind the session's back.
TEST_F(TuiLocalCommandsE2e, DoctorReportsToolsAndABrokenConfigLocally) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/git", bin / "git");
  std::ofstream(bin / "rg") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "rg", std::filesystem::perms::owner_all);
  auto pane = world.start("", 200, 60, "PATH=" + shell_quote(bin.string()));
  ask(*pane, "/doctor");
  ASSERT_TRUE(pane->wait_for("Doctor diagnostics (local-only)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("ok: rg \u2014 found at " + (bin / "rg").string())) << pane->screen();
  std::string screen = pane->screen();
  for (const char* line : {"ok: runtime provider \u2014 session is using `scripted` with model `verado-test`",
                           "ok: credentials \u2014 literal API key configured (value not shown)",
                           "ok: bwrap \u2014 not required for current platform/settings",
                           "ok: live network probe \u2014 skipped (local-only)"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(screen.find("sk-scripted-test"), std::string::npos) << "the key is never shown";

  std::filesystem::remove(bin / "rg");
  std::ofstream(world.config_dir() / "config.json") << "{ not json";
  ask(*pane, "/doctor");
  ASSERT_TRUE(pane->wait_for("error: rg \u2014 not found. Install ripgrep")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("config.json is invalid: ")) << pane->screen();
  screen = pane->screen();
  EXPECT_NE(screen.find("warning: config provider \u2014 no custom providers found in config.json"), std::string::npos)
      << screen;
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// /context and /cost count what the session holds after a turn, locally.
TEST_F(TuiLocalCommandsE2e, ContextAndCostReportTheSessionAfterATurn) {
  Script script;
  script.responses = {text_response(std::string(400, 'a') + " done")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 70);
  ask(*pane, "count me please");
  ASSERT_TRUE(pane->wait_for(" done")) << pane->screen();
  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Prune level: ")) << pane->screen();
  std::string screen = pane->screen();
  for (const char* line : {"Context Usage \u2014 verado-test (scripted)", "Prompt Sources (estimated)",
                           "  user: 1  assistant: 1", "  assistant text:  ~101", "Auto-compact: standby"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  ask(*pane, "/cost");
  ASSERT_TRUE(pane->wait_for("Cost estimate (local)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("last turn output: ")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 1u);
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
