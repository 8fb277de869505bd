// The local commands that change the session's settings or turn into a prompt, end to end: the
// real binary in tmux against the scripted model server, what the screen shows, what reaches the
// model and what lands on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"
#include "support/http_server/http_server.hpp"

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

// A switch to a signed-in provider whose token has to be refreshed first leaves the interface free
// while the token endpoint keeps its answer: the command's reply stands at once, a local command
// is answered, a prompt waits for the new provider, and once the refresh lands the prompt goes to
// the new provider with the fresh token. config.json names the new provider.
TEST_F(TuiLocalCommandsE2e, AProviderSwitchWaitingForItsTokenRefreshLeavesTheInterfaceFree) {
  std::atomic<bool> release{false};
  HttpServer tokens([&release](Exchange& exchange) {
    // Held until the test lets go, within the refresh's own 15 s limit.
    for (int i = 0; i < 240 && !release.load(); ++i) {
      if (!exchange.pause(50ms)) return;
    }
    Reply answer;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.chunks = {R"({"access_token":"fresh-token","refresh_token":"r2","expires_in":3600})"};
    send_reply(exchange, answer);
  });
  Script script;
  script.responses = {text_response("answered with the fresh token")};
  TuiWorld world(std::move(script));
  const auto config_path = world.config_dir() / "config.json";
  auto config = nlohmann::json::parse(read_text_file(config_path));
  config["customProviders"].push_back({{"name", "account"},
                                       {"format", "riradidud"},
                                       {"baseUrl", world.server().base_url()},
                                       {"apiKey", "$OPENAI_OAUTH_TOKEN"},
                                       {"model", "account-model"}});
  std::ofstream(config_path) << config.dump(2);
  // The account's access token expired long ago.
  std::ofstream(world.config_dir() / ".credentials.json")
      << R"({"openaiOAuth":{"accessToken":"stale-token","refreshToken":"r1","expiresAt":1000}})";
  ::chmod((world.config_dir() / ".credentials.json").c_str(), 0600);

  auto pane = world.start("", 140, 40, "TAVIK_OAUTH_ORIGIN=" + tokens.base_url());
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/provider use account");
  ASSERT_TRUE(tokens.wait_for_requests(1, 20s)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Switching to account-model…")) << pane->screen();
  EXPECT_NE(pane->screen().find("Switched to \"account\""), std::string::npos) << pane->screen();

  ask(*pane, "/cost");
  ASSERT_TRUE(pane->wait_for("Cost estimate (local)")) << pane->screen();
  ask(*pane, "hello there");
  ASSERT_TRUE(pane->wait_for("hello there")) << pane->screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(world.server().requests().size(), 0u) << "the prompt waits for the new provider";

  release = true;
  ASSERT_TRUE(pane->wait_for("answered with the fresh token")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Failed to switch"), std::string::npos) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(world.server().request_json(0).value("model", ""), "account-model");
  const auto request = world.server().requests()[0];
  const std::string auth =
      request.header("authorization").value_or("") + " " + request.header("x-api-key").value_or("");
  EXPECT_NE(auth.find("fresh-token"), std::string::npos) << auth;
  EXPECT_EQ(nlohmann::json::parse(read_text_file(config_path))["activeCustomProvider"], "account");
  leave_cleanly(*pane);
}

// /review becomes the review prompt the model answers; its usage errors stay on screen.
TEST_F(TuiLocalCommandsE2e, ReviewSendsTheReviewPromptAndShowsUsageErrorsLocally) {
  Script script;
  script.responses = {text_response("No issues found.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "/review --base");
  ASSERT_TRUE(pane->wait_for("Usage: /review --base <branch>")) << pane->screen();
  {
    // The reply is the command's output, its text behind the prompt glyph.
    EXPECT_NE(pane->screen().find("\u276f Usage: /review --base <branch>"), std::string::npos) << pane->screen();
  }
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

// The tools /hooks offers as PreToolUse matcher values are the tools the model is offered: the
// ones the request carries plus the deferred ones the prompt names for ToolSearch. SaveMemory is
// one of the deferred: called through the gateway it runs, and a hook matching its own name sees
// the call.
TEST_F(TuiLocalCommandsE2e, HooksListsTheToolsTheModelIsOfferedAndAHookMatchesADeferredOne) {
  Script script;
  script.responses = {
      tool_use_response("toolu_1", "ToolSearch", {{"query", "select:SaveMemory"}}),
      tool_use_response("toolu_2", "InvokeDeferredTool",
                        {{"tool_name", "SaveMemory"},
                         {"arguments",
                          {{"action", "upsert"},
                           {"scope", "repo"},
                           {"type", "project"},
                           {"title", "Build"},
                           {"description", "How the build runs"},
                           {"content", "cmake --preset release"}}}}),
      text_response("saved it")};
  TuiWorld world(std::move(script));
  const auto seen = world.root() / "hook-input.json";
  const nlohmann::json settings = {
      {"hooks",
       {{"PreToolUse",
         {{{"matcher", "SaveMemory"},
           {"hooks", {{{"type", "command"}, {"command", "cat > " + shell_quote(seen.string())}}}}}}}}}};
  std::ofstream(world.config_dir() / "settings.json") << settings.dump();
  auto pane = world.start("", 160, 50);
  ask(*pane, "/hooks PreToolUse");
  ASSERT_TRUE(pane->wait_for("This build does not include a local hook config browser.")) << pane->screen();
  std::set<std::string> listed;
  {
    std::string shown = pane->screen();
    const std::size_t from = shown.find("known values: ");
    const std::size_t to = shown.find("This build does not include", from);
    ASSERT_NE(from, std::string::npos) << shown;
    std::string values = shown.substr(from + 14, to - from - 14);
    std::replace(values.begin(), values.end(), '\n', ' ');
    std::stringstream in(values);
    for (std::string name; std::getline(in, name, ',');) {
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (!name.empty()) listed.insert(name);
    }
  }

  ask(*pane, "remember how the build runs");
  ASSERT_TRUE(pane->wait_for("saved it")) << pane->screen();
  const nlohmann::json first = world.server().request_json(0);
  std::set<std::string> offered;
  for (const auto& tool : first["tools"]) offered.insert(tool["name"].get<std::string>());
  std::set<std::string> deferred;
  for (const auto& message : first["messages"]) {
    for (const auto& block : message["content"]) {
      const std::string text = block.value("text", "");
      const std::string lead = "then follow those hints:\n";
      const std::size_t at = text.find(lead);
      if (at == std::string::npos) continue;
      std::stringstream in(text.substr(at + lead.size(), text.find("\n\n", at) - at - lead.size()));
      for (std::string name; std::getline(in, name);) deferred.insert(name);
    }
  }
  EXPECT_TRUE(deferred.contains("SaveMemory")) << first.dump();
  EXPECT_FALSE(offered.contains("SaveMemory")) << "SaveMemory is reached through ToolSearch";
  offered.insert(deferred.begin(), deferred.end());
  EXPECT_EQ(listed, offered) << pane->screen();

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(10)));
  const auto hook_input = nlohmann::json::parse(read_text_file(seen));
  EXPECT_EQ(hook_input["payload"]["tool_name"], "SaveMemory") << hook_input.dump();
  EXPECT_EQ(pane->screen().find("is not available in this session"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// Alt+O flips fast mode as /fast on|off would: config.json follows each press, the notice says the
// scripted provider ignores the switch, and nothing is typed or sent.
TEST_F(TuiLocalCommandsE2e, AltOTogglesFastModeAndSaysWhenTheProviderIgnoresIt) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 50);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/fast status");
  ASSERT_TRUE(pane->wait_for("Fast mode: off (configured)")) << pane->screen();
  auto service_tier = [&] {
    return nlohmann::json::parse(read_text_file(world.config_dir() / "config.json")).value("serviceTier", "");
  };
  const struct {
    const char* line;
    const char* tier;
  } presses[] = {
      {"Fast mode enabled in config, but it is unavailable for current provider `scripted`.", "fast"},
      {"Fast mode disabled in config, but it is unavailable for current provider `scripted`.", ""},
  };
  for (const auto& press : presses) {
    pane->keys({"M-o"});
    ASSERT_TRUE(pane->wait_for(press.line)) << pane->screen();
    EXPECT_EQ(service_tier(), press.tier);
  }
  // Judged on the composer's row alone: the temp folder named on the status line is random and
  // can hold "ox" itself.
  pane->type("x");
  ASSERT_TRUE(pane->wait_for("│> x ")) << "Alt+O typed nothing: " << pane->screen();
  pane->keys({"BSpace"});
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// /doctor reports what it finds on the machine without starting anything: rg where PATH has it
// and its absence where it does not, the sandbox setting a --settings value gives, and a
// config.json broken behind the session's back.
TEST_F(TuiLocalCommandsE2e, DoctorReportsToolsAndABrokenConfigLocally) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/git", bin / "git");
  std::ofstream(bin / "rg") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "rg", std::filesystem::perms::owner_all);
  auto pane = world.start("--settings " + shell_quote(R"({"sandbox":{"enabled":true}})"), 200, 60,
                          "PATH=" + shell_quote(bin.string()));
  ask(*pane, "/doctor");
  ASSERT_TRUE(pane->wait_for("Doctor diagnostics (local-only)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("ok: rg \u2014 found at " + (bin / "rg").string())) << pane->screen();
  std::string screen = pane->screen();
  for (const char* line : {"ok: runtime provider \u2014 session is using `scripted` with model `verado-test`",
                           "ok: credentials \u2014 literal API key configured (value not shown)",
                           "ok: bwrap \u2014 not required for current platform/settings",
                           "ok: live network probe \u2014 skipped (local-only)",
                           "ok: sandbox.enabled setting \u2014 true"}) {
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

// /context and /cost count what the session holds after a turn, locally, with the provider's
// prompt-cache counts. The full-screen interface shows the context report in a dialog that
// scrolls and closes with Esc.
TEST_F(TuiLocalCommandsE2e, ContextAndCostReportTheSessionAfterATurn) {
  Script script;
  script.responses = {text_response(std::string(400, 'a') + " done")};
  script.responses[0].cache_read_input_tokens = 1200;
  script.responses[0].cache_creation_input_tokens = 300;
  script.responses[0].input_tokens = 1200;
  script.responses[0].output_tokens = 140;
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 70);
  ask(*pane, "count me please");
  ASSERT_TRUE(pane->wait_for(" done")) << pane->screen();
  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Up/Down/PageUp/PageDown/Home/End scroll \u00b7 Esc close")) << pane->screen();
  std::string screen = pane->screen();
  for (const char* line : {" Context Usage ", "Context Usage \u2014 verado-test (scripted)",
                           "Prompt Sources (estimated)", "  user: 1  assistant: 1", "  assistant text:  ~101"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  // The report is longer than the window: End shows its end, Home its start again.
  pane->keys({"End"});
  ASSERT_TRUE(pane->wait_for("Prune level: ")) << pane->screen();
  EXPECT_NE(pane->screen().find("Prune level: conservative"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("Auto-compact: standby"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find(" (cache read/hit: 1.2k, write/miss: 300)"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("verado-test (scripted)"), std::string::npos) << pane->screen();
  pane->keys({"Home"});
  ASSERT_TRUE(pane->wait_for("verado-test (scripted)")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();
  ask(*pane, "/cost");
  ASSERT_TRUE(pane->wait_for("Cost estimate (local)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("last turn output: ")) << pane->screen();
  // One request, streamed in several usage updates, counts once in the totals.
  screen = pane->screen();
  for (const char* line : {"  total input: 1.2k", "  total output: 140", "  total cache read/hit: 1.2k",
                           "  total cache write/miss: 300", "  last turn input: 1.2k", "  last turn output: 140"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(world.server().requests().size(), 1u);
  leave_cleanly(*pane);
}

// A turn of two requests (a tool call, then the answer) is reported by /cost as the two added up
// for the last turn, while the totals hold every request of the session once, the first turn's
// too.
TEST_F(TuiLocalCommandsE2e, CostsLastTurnAddsUpEveryRequestOfTheTurn) {
  Script script;
  script.responses = {text_response("first done"),
                      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
                      text_response("second done")};
  const std::uint32_t input[] = {500, 1000, 1100};
  const std::uint32_t output[] = {10, 40, 60};
  for (std::size_t i = 0; i < 3; ++i) {
    script.responses[i].input_tokens = input[i];
    script.responses[i].output_tokens = output[i];
  }
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 50);
  ask(*pane, "first prompt");
  ASSERT_TRUE(pane->wait_for("first done")) << pane->screen();
  ask(*pane, "second prompt");
  ASSERT_TRUE(pane->wait_for("second done")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/cost");
  ASSERT_TRUE(pane->wait_for("last turn output: ")) << pane->screen();
  const std::string screen = pane->screen();
  for (const char* line : {"  total input: 2.6k", "  total output: 110", "  last turn input: 2.1k",
                           "  last turn output: 100"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  EXPECT_EQ(world.server().requests().size(), 3u);
  leave_cleanly(*pane);
}

// After a shell command printed 300 lines the report counts its result as the model got it: live,
// and again after --continue, where the session has no count of its own yet and says so.
TEST_F(TuiLocalCommandsE2e, ContextCountsAToolsOutputLiveAndAfterContinue) {
  Script script;
  script.responses = {tool_use_response("toolu_seq", "Bash", {{"command", "seq 100001 100300"}}, 1),
                      text_response("Printed them.")};
  TuiWorld world(std::move(script));
  auto check_report = [&](TmuxPane& pane, const std::string& used) {
    ask(pane, "/context");
    ASSERT_TRUE(pane.wait_for("Esc close")) << pane.screen();
    const std::string screen = pane.screen();
    EXPECT_NE(screen.find("tool_use: 1  tool_result: 1"), std::string::npos) << screen;
    // The tool's JSON with the 300 lines of six digits in its stdout, each line feed written as an
    // escape: 2537 bytes, 634 tokens.
    EXPECT_NE(screen.find("  tool results:    ~634"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  Bash: 1x  ~"), std::string::npos) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(used))) << used << "\n" << screen;
    pane.keys({"Escape"});
    ASSERT_TRUE(pane.wait_gone("Esc close")) << pane.screen();
  };
  {
    auto pane = world.start("", 160, 70);
    ask(*pane, "print the numbers");
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Printed them.")) << pane->screen();
    check_report(*pane, "[0-9.]+k? / [0-9.]+[kM]? tokens \\((server|estimated)\\)");
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 160, 70);
  ASSERT_TRUE(pane->wait_for("Printed them.")) << pane->screen();
  check_report(*pane, "\\b0 / [0-9.]+[kM]? tokens \\(unknown\\)");
  leave_cleanly(*pane);
}

// The report counts the conversation the model holds, not the rows drawn of it: a Glob call is
// counted as Glob (its row is drawn as a search), and a ToolSearch call, which draws no row at all,
// is counted with its result, and the deferred tool it loaded is listed as loaded.
TEST_F(TuiLocalCommandsE2e, ContextCountsTheCallsTheTranscriptDoesNotDraw) {
  Script script;
  script.responses = {tool_use_response("toolu_find", "ToolSearch", {{"query", "select:Sleep"}}),
                      tool_use_response("toolu_glob", "Glob", {{"pattern", "*"}}), text_response("Looked around.")};
  TuiWorld world(std::move(script));
  std::ofstream(world.work() / "a.txt") << "hi\n";
  auto pane = world.start("", 160, 70);
  ask(*pane, "look around");
  ASSERT_TRUE(pane->wait_for("Looked around.")) << pane->screen();
  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Esc close")) << pane->screen();
  std::string screen = pane->screen();
  for (const char* line : {"  tool_use: 2  tool_result: 2", "  deferred tools:  ~", "  ToolSearch: 1x  ~",
                           "  Glob: 1x  ~"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  // {"pattern":"*"}: 15 bytes, and "Glob": 4.
  EXPECT_NE(screen.find("(call: ~4, result: ~"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("  Search: "), std::string::npos) << screen;
  pane->keys({"End"});
  ASSERT_TRUE(pane->wait_for("Prune level: ")) << pane->screen();
  screen = pane->screen();
  EXPECT_NE(screen.find("  Sleep: ~"), std::string::npos) << screen;
  const auto deferred = screen.find("  (deferred: ");
  ASSERT_NE(deferred, std::string::npos) << screen;
  const std::string deferred_line = screen.substr(deferred, screen.find('\n', deferred) - deferred);
  EXPECT_EQ(deferred_line.find("Sleep"), std::string::npos) << deferred_line;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();
  leave_cleanly(*pane);
}

// /context counts the system text the engine sent with the last request; before the first turn
// nothing has been sent.
TEST_F(TuiLocalCommandsE2e, ContextCountsTheSentSystemPrompt) {
  Script script;
  script.responses = {text_response("noted")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 70);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Esc close")) << pane->screen();
  std::string screen = pane->screen();
  EXPECT_NE(screen.find("system prompt:   ~0 (not captured)"), std::string::npos) << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();

  ask(*pane, "what is here");
  ASSERT_TRUE(pane->wait_for("noted")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const auto body = world.server().request_json(0);
  std::size_t sent = 0;
  if (body["system"].is_string()) sent = body["system"].get<std::string>().size();
  if (body["system"].is_array())
    for (const auto& b : body["system"]) sent += b.value("text", std::string()).size();
  ASSERT_GT(sent, 400u) << body.dump();

  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Esc close")) << pane->screen();
  screen = pane->screen();
  EXPECT_EQ(screen.find("not captured"), std::string::npos) << screen;
  const std::string label = "system prompt:   ~";
  const auto at = screen.find(label);
  ASSERT_NE(at, std::string::npos) << screen;
  // "~12.3k" or "~345": the figure the report shows, against a quarter of the bytes sent.
  const std::string figure = screen.substr(at + label.size(), screen.find_first_of(" \n", at + label.size()) - at - label.size());
  double shown = std::stod(figure);
  if (figure.ends_with("k")) shown *= 1000;
  const double expected = double(sent) / 4;
  EXPECT_GT(shown, expected * 0.5) << figure << " for " << sent << " bytes sent\n" << screen;
  EXPECT_LT(shown, expected * 1.1) << figure << " for " << sent << " bytes sent\n" << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();
  leave_cleanly(*pane);
}

// /vim turns the composer into a vim-style editor: NORMAL mode's keys edit what was typed and
// Enter still sends it; /status reports the mode; a double Esc on the empty composer opens the
// rewind list of earlier prompts.
TEST_F(TuiLocalCommandsE2e, VimEditingStatusAndADoubleEscRewind) {
  Script script;
  script.responses = {text_response("edited prompt received")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/vim");
  ASSERT_TRUE(pane->wait_for("Vim mode enabled (INSERT).")) << pane->screen();
  pane->type("hello brave world");
  ASSERT_TRUE(pane->wait_for("hello brave world")) << pane->screen();
  std::this_thread::sleep_for(250ms);
  pane->keys({"Escape"});
  // Apart from the Esc, or the terminal reads Esc and the next key as one Alt chord. The keys
  // are read in order, so what they did shows the mode they were read in.
  std::this_thread::sleep_for(300ms);
  for (const char* key : {"0", "d", "w"}) pane->type(key);
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.find("hello brave") == std::string::npos && s.find("brave world") != std::string::npos;
  })) << pane->screen();
  {
    // Judged on the composer's row: the random temp folder on the status line can spell "0dw".
    const std::string screen = pane->screen();
    const std::size_t at = screen.find("> brave world");
    ASSERT_NE(at, std::string::npos) << screen;
    const std::size_t from = screen.rfind('\n', at) == std::string::npos ? 0 : screen.rfind('\n', at) + 1;
    const std::string row = screen.substr(from, screen.find('\n', at) - from);
    EXPECT_EQ(row.find("0dw"), std::string::npos) << "NORMAL mode types nothing: " << row;
  }
  pane->type("A");
  pane->type("!");
  ASSERT_TRUE(pane->wait_for("brave world!")) << pane->screen();
  std::this_thread::sleep_for(250ms);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("edited prompt received")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "brave world!");

  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("Update status")) << pane->screen();
  const std::string screen = pane->screen();
  for (const char* line : {"Session status", "provider: scripted", "model: verado-test", "ui mode: Screen",
                           "vim mode: INSERT", "MCP client: ", "active agents: ", "active background tasks: 0"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  ask(*pane, "/vim");
  ASSERT_TRUE(pane->wait_for("Vim mode disabled.")) << pane->screen();

  // Both presses in one write: two separate tmux calls can land further apart than the
  // double-press window on a loaded machine.
  pane->burst({"Escape", "Escape"});
  ASSERT_TRUE(pane->wait_for("> brave world!")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("> brave world!")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 1u);
  leave_cleanly(*pane);
}

// /settings: the UI mode is saved for the next launch and announced as needing a restart; the
// session's options apply at once (the permission mode shows on the Status tab) and the
// sub-agents switch is kept in config.json. Nothing reaches the model.
TEST_F(TuiLocalCommandsE2e, SettingsSavesTheUiModeAndAppliesOptions) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/settings");
  // The interface's mode is the first row, then the session's options.
  ASSERT_TRUE(pane->wait_for("> UI mode: Screen")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("> UI mode: Inline")) << pane->screen();
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "settings.json")).value("uiMode", ""), "inline");
  // The first row: Up stays on it. The row shows the saved choice, not the running mode, so the
  // choice cycles back to Screen and on to Inline again.
  pane->keys({"Up", "Space"});
  ASSERT_TRUE(pane->wait_for("> UI mode: Screen")) << pane->screen();
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "settings.json")).value("uiMode", ""), "screen");
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("> UI mode: Inline")) << pane->screen();
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "settings.json")).value("uiMode", ""), "inline");
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> Permissions: Default")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("> Permissions: Don't Ask")) << pane->screen();
  // The scripted provider's endpoint takes no priority tier: no Fast Mode row among them.
  EXPECT_EQ(pane->screen().find("Fast Mode"), std::string::npos) << pane->screen();
  for (int i = 0; i < 4; ++i) pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> Sub-agents: On")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("> Sub-agents: Off")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("UI mode set to inline. Restart tavik for this change to take effect.")) << pane->screen();
  // The notice can show before the dialog has closed; keys typed right after the Escape would
  // read as Alt-keys in the dialog.
  ASSERT_TRUE(pane->wait_gone("switch tabs")) << pane->screen();
  // Ctrl+O over the panel only closes it.
  ask(*pane, "/settings");
  ASSERT_TRUE(pane->wait_for("Config options")) << pane->screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("switch tabs")) << pane->screen();

  ask(*pane, "/config status");
  ASSERT_TRUE(pane->wait_for("Permission mode: dontAsk")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Permission mode: dontAsk")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
  EXPECT_EQ(nlohmann::json::parse(read_text_file(world.config_dir() / "config.json")).value("subAgentsEnabled", true),
            false);
}

// The one "<session>.meta.json" under the configuration's projects folder, read as JSON (null
// when there is none).
nlohmann::json stored_session_meta(const TuiWorld& world) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".meta.json")) return nlohmann::json::parse(read_text_file(e.path()));
  }
  return nullptr;
}

// /rename names the session: the Status rows and /status show the name, it is stored as the
// session's title over the one generated for it, and after --continue the session still goes by
// it, with no new title generated over it at the next prompt.
TEST_F(TuiLocalCommandsE2e, RenameNamesTheSessionAndTheNameOutlastsContinue) {
  Script script;
  script.responses = {text_response("first answer"), text_response("second answer")};
  TuiWorld world(std::move(script));
  auto status_shows = [](TmuxPane& pane, const std::string& row) {
    ask(pane, "/config status");
    ASSERT_TRUE(pane.wait_for(row)) << pane.screen();
    pane.keys({"Escape"});
    ASSERT_TRUE(pane.wait_gone(row)) << pane.screen();
  };
  {
    auto pane = world.start("", 140, 40);
    status_shows(*pane, "Session name: /rename to add a name");
    ask(*pane, "/rename ");
    ASSERT_TRUE(pane->wait_for("Usage: /rename <name>")) << pane->screen();
    ask(*pane, "hello");
    ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
    ASSERT_TRUE(eventually([&] { return stored_session_meta(world).value("title", "") == "Scripted session"; }))
        << "the generated title is stored first";
    ask(*pane, "/rename  Login   bug hunt");
    ASSERT_TRUE(pane->wait_for("Session renamed to \"Login bug hunt\".")) << pane->screen();
    status_shows(*pane, "Session name: Login bug hunt");
    EXPECT_EQ(stored_session_meta(world).value("title", ""), "Login bug hunt");
    leave_cleanly(*pane);
  }
  ASSERT_EQ(world.server().title_requests().size(), 1u);
  EXPECT_EQ(world.server().requests().size(), 1u) << "neither /rename reached the model";

  auto pane = world.start("--continue", 140, 40);
  ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
  status_shows(*pane, "Session name: Login bug hunt");
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("session title: Login bug hunt")) << pane->screen();
  ask(*pane, "and again");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(world.server().title_requests().size(), 1u) << "a named session is not titled again";
  status_shows(*pane, "Session name: Login bug hunt");
  leave_cleanly(*pane);
  EXPECT_EQ(stored_session_meta(world).value("title", ""), "Login bug hunt");
}

// A damaged team file is said to be damaged, with its path and what to do, never reported as no
// team at all. The listing fails whole while it is damaged (another team beside it does not open
// either); the file is left as it was, and once mended the teams open.
TEST_F(TuiLocalCommandsE2e, TeamsNamesADamagedTeamFileAndOpensOnceItIsMended) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const auto team_dir = world.config_dir() / "teams" / "alpha";
  std::filesystem::create_directories(team_dir);
  nlohmann::json team = {{"name", "alpha"}, {"createdAt", 1}, {"leadAgentId", "team-lead@alpha"},
                         {"members", {{{"agentId", "bob@alpha"}, {"name", "bob"}, {"joinedAt", 1}, {"cwd", "/"}}}}};
  std::ofstream(team_dir / "config.json") << team.dump(2);
  auto pane = world.start("", 200, 40);
  ask(*pane, "/teams");
  ASSERT_TRUE(pane->wait_for("Could not read the agent teams: failed to parse team file")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("teams/alpha/config.json")) << pane->screen();
  // The line wraps within "mend or remove the file it names to see the teams."
  ASSERT_TRUE(pane->wait_for("Nothing was changed; mend or")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("to see the teams.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("No agent teams"), std::string::npos) << pane->screen();
  EXPECT_EQ(read_text_file(team_dir / "config.json"), team.dump(2));

  // Another team beside the damaged one: the listing still fails, and says so again.
  nlohmann::json beta = team;
  beta["name"] = "beta";
  beta["leadAgentId"] = "team-lead@beta";
  beta["members"][0] = {{"agentId", "cy@beta"}, {"name", "cy"}, {"joinedAt", 1}, {"tmuxPaneId", ""}, {"cwd", "/"}};
  std::filesystem::create_directories(world.config_dir() / "teams" / "beta");
  std::ofstream(world.config_dir() / "teams" / "beta" / "config.json") << beta.dump(2);
  ask(*pane, "/teams");
  ASSERT_TRUE(pane->wait_until([](const std::string& screen) {
    return count_of(screen, "Could not read the agent teams: failed to parse team file") == 2;
  })) << pane->screen();
  EXPECT_EQ(pane->screen().find("Team beta"), std::string::npos) << pane->screen();

  team["members"][0]["tmuxPaneId"] = "";
  std::ofstream(team_dir / "config.json") << team.dump(2);
  ask(*pane, "/teams alpha");
  ASSERT_TRUE(pane->wait_for("Team alpha")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Team alpha")) << pane->screen();
  ask(*pane, "/teams beta");
  ASSERT_TRUE(pane->wait_for("Team beta")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Team beta")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// /run starts a shell command as a background task in the session's folder; the Background tasks
// dialog opens on it and is where its end shows: the transcript holds no row of its start or of a
// finished end, only of a failed one (here a command whose folder is gone). The model is not
// involved. A bare /run or /agent only clears the composer.
TEST_F(TuiLocalCommandsE2e, RunStartsABackgroundShellTaskAndOnlyAFailureReachesTheTranscript) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/run sleep 1; printf 'ran here' > ran.txt; echo task-output-$((6*7))");
  ASSERT_TRUE(pane->wait_for("Command: sleep 1; printf 'ran here' > ran.txt; echo task-output-$((6*7))"))
      << pane->screen();
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return read_text_file(world.work() / "ran.txt") == "ran here"; })) << pane->screen();
  // Its end is in the dialog.
  ask(*pane, "/tasks");
  ASSERT_TRUE(eventually([&] {
    const std::string screen = pane->screen();
    return screen.find("[done] sleep 1") != std::string::npos || screen.find("Status: completed") != std::string::npos;
  })) << pane->screen();
  close_tasks_dialog(*pane);
  EXPECT_EQ(pane->screen().find("Started background task"), std::string::npos)
      << "the dialog showed the task; the start only goes to the log\n" << pane->screen();
  EXPECT_EQ(pane->screen().find(") finished."), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("task-output-42"), std::string::npos) << pane->screen();

  // A command that cannot run (its folder is gone) is a failure the transcript shows.
  const std::filesystem::path away = world.root() / "work-away";
  std::filesystem::rename(world.work(), away);
  ask(*pane, "/run echo never-ran");
  ASSERT_TRUE(pane->wait_for("Command: echo never-ran")) << pane->screen();
  close_tasks_dialog(*pane);
  const bool failed_shown = pane->wait_for("(echo never-ran) failed: Bash execution failed");
  std::filesystem::rename(away, world.work());
  ASSERT_TRUE(failed_shown) << pane->screen();
  ask(*pane, "/run ");
  ask(*pane, "/agent   ");
  ask(*pane, "/status");
  ASSERT_TRUE(pane->wait_for("active background tasks: 0")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Usage: /"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("> /run"), std::string::npos) << "the composer is cleared: " << pane->screen();
  EXPECT_EQ(pane->screen().find(" Background tasks \u2500"), std::string::npos)
      << "an empty /run or /agent starts nothing, so no dialog opens on it\n" << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// /goal: the objective is worked on at once; after the turn an audit request asks whether it is
// met; unmet, the work goes on in a fresh session with the audit's next step; met, it stops and
// /goal reports it complete.
TEST_F(TuiLocalCommandsE2e, GoalContinuesInAFreshSessionUntilTheAuditSaysItIsMet) {
  Script script;
  script.responses = {
      text_response("step one done"),
      text_response("Verdict: {\"completed\":false,\"reason\":\"docs missing\",\"nextPrompt\":\"write the docs\"}"),
      text_response("docs written"),
      text_response("{\"completed\":true,\"reason\":\"all done\"}"),
  };
  // The first audit waits until the test has seen that it runs: a status, not a transcript line.
  const auto audited = std::make_shared<std::atomic<bool>>(false);
  script.responses[1].hold_while = [audited] { return !audited->load(); };
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/goal ship it --max-sessions 3");
  ASSERT_TRUE(pane->wait_for("goal set: ship it")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Checking goal ")) << pane->screen();
  // The footer carries the goal's state and how long it has been pursued.
  EXPECT_TRUE(pane->wait_for("goal active \u00b7 ")) << pane->screen();
  audited->store(true);
  ASSERT_TRUE(pane->wait_for("Goal complete: all done")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Checking goal")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 4u);

  const std::string first = last_user_text(world.server().request_json(0));
  EXPECT_TRUE(first.starts_with("Continue working toward this persistent goal until it is complete.")) << first;
  EXPECT_NE(first.find("<goal>\nship it\n</goal>\n\nNext requested step:\nship it"), std::string::npos) << first;
  const std::string audit = last_user_text(world.server().request_json(1));
  EXPECT_TRUE(audit.starts_with("Persistent goal (user-provided objective):\n<goal>\nship it\n</goal>")) << audit;
  EXPECT_NE(audit.find("Assistant: step one done"), std::string::npos) << audit;
  EXPECT_NE(world.server().request_json(1).dump().find("You are auditing whether a persistent coding goal is complete."),
            std::string::npos);
  const auto continuation = world.server().request_json(2);
  EXPECT_EQ(continuation["messages"].dump().find("step one done"), std::string::npos)
      << "a fresh session carries none of the earlier conversation";
  const std::string next = last_user_text(continuation);
  EXPECT_NE(next.find("Next requested step:\nwrite the docs\n\nCurrent reason the goal is not complete yet:\ndocs missing"),
            std::string::npos)
      << next;

  std::string screen = pane->screen();
  EXPECT_NE(screen.find("Goal not complete; starting continuation session 2/3. Reason: docs missing"), std::string::npos)
      << screen;
  ask(*pane, "/goal ");
  ASSERT_TRUE(pane->wait_for("goal complete (2/3 sessions): ship it Reason: all done")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("goal complete \u00b7 ")) << pane->screen();
  ask(*pane, "/goal stop");
  ASSERT_TRUE(pane->wait_for("goal is complete")) << pane->screen();
  // A new objective over a finished goal asks first; Cancel keeps the old one.
  ask(*pane, "/goal something else");
  ASSERT_TRUE(pane->wait_for("Replace goal?")) << pane->screen();
  pane->keys({"Down"});
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Replace goal?")) << pane->screen();
  ask(*pane, "/goal archive");
  ASSERT_TRUE(pane->wait_for("goal archived")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 4u);
  leave_cleanly(*pane);
}

// A prompt queued behind a goal's turn waits for the goal's verdict: the continuation goes first,
// in its fresh session, and the queued prompt follows it there once the goal is met.
TEST_F(TuiLocalCommandsE2e, APromptQueuedBehindAGoalsTurnFollowsItsContinuation) {
  Script script;
  script.responses = {
      text_response("step one done"),
      text_response("{\"completed\":false,\"reason\":\"docs missing\",\"nextPrompt\":\"write the docs\"}"),
      text_response("docs written"),
      text_response("{\"completed\":true,\"reason\":\"all done\"}"),
      text_response("changelog added"),
  };
  const auto released = std::make_shared<std::atomic<bool>>(false);
  script.responses[0].hold_while = [released] { return !released->load(); };
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/goal ship it --max-sessions 3");
  ASSERT_TRUE(pane->wait_for("goal set: ship it")) << pane->screen();
  submit(*pane, "add a changelog");
  ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
  released->store(true);
  ASSERT_TRUE(pane->wait_for("changelog added")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 5u);
  EXPECT_NE(last_user_text(world.server().request_json(1)).find("Persistent goal"), std::string::npos);
  EXPECT_NE(last_user_text(world.server().request_json(2)).find("Next requested step:\nwrite the docs"),
            std::string::npos);
  EXPECT_NE(last_user_text(world.server().request_json(3)).find("Persistent goal"), std::string::npos);
  const auto queued = world.server().request_json(4);
  EXPECT_EQ(last_user_text(queued), "add a changelog");
  EXPECT_NE(queued["messages"].dump().find("docs written"), std::string::npos)
      << "the queued prompt goes on in the continuation's session";
  EXPECT_EQ(queued["messages"].dump().find("step one done"), std::string::npos);
  leave_cleanly(*pane);
}

// A goal set while a prompt runs is stored at once and its work starts when that turn ends, before
// any audit; one cleared before then never starts.
TEST_F(TuiLocalCommandsE2e, AGoalSetDuringATurnStartsWhenTheTurnEnds) {
  Script script;
  script.responses = {
      text_response("first answer"),
      text_response("goal step done"),
      text_response("{\"completed\":true,\"reason\":\"shipped\"}"),
      text_response("second answer"),
  };
  const auto first_released = std::make_shared<std::atomic<bool>>(false);
  const auto second_released = std::make_shared<std::atomic<bool>>(false);
  script.responses[0].hold_while = [first_released] { return !first_released->load(); };
  script.responses[3].hold_while = [second_released] { return !second_released->load(); };
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "answer me");
  ASSERT_TRUE(eventually([&] { return world.server().requests().size() == 1; })) << pane->screen();
  submit(*pane, "/goal ship it");
  ASSERT_TRUE(pane->wait_for("goal set: ship it")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Cannot set a goal"), std::string::npos) << pane->screen();
  first_released->store(true);
  ASSERT_TRUE(pane->wait_for("Goal complete: shipped")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  const std::string started = last_user_text(world.server().request_json(1));
  EXPECT_TRUE(started.starts_with("Continue working toward this persistent goal until it is complete.")) << started;
  EXPECT_NE(started.find("<goal>\nship it\n</goal>"), std::string::npos) << started;
  const std::string audit = last_user_text(world.server().request_json(2));
  EXPECT_NE(audit.find("Assistant: goal step done"), std::string::npos) << audit;

  ask(*pane, "answer again");
  ASSERT_TRUE(eventually([&] { return world.server().requests().size() == 4; })) << pane->screen();
  submit(*pane, "/goal ship more");
  ASSERT_TRUE(pane->wait_for("Replace goal?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("goal set: ship more")) << pane->screen();
  submit(*pane, "/goal clear");
  ASSERT_TRUE(pane->wait_for("goal cleared")) << pane->screen();
  second_released->store(true);
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(world.server().requests().size(), 4u) << "a goal cleared before its turn started nothing";
  leave_cleanly(*pane);
}

// A new objective set while the audit of the goal before it still runs drops that audit: its
// verdict is about the old goal, and the new goal is judged by its own audit after its own turn.
TEST_F(TuiLocalCommandsE2e, AGoalReplacedWhileItsAuditRunsIsJudgedByItsOwnAudit) {
  Script script;
  script.responses = {
      text_response("old step done"),
      text_response("{\"completed\":true,\"reason\":\"old goal met\"}"),
      text_response("new step done"),
      text_response("{\"completed\":true,\"reason\":\"new goal met\"}"),
  };
  const auto released = std::make_shared<std::atomic<bool>>(false);
  script.responses[1].hold_while = [released] { return !released->load(); };
  TuiWorld world(std::move(script));
  auto pane = world.start("", 140, 40);
  ask(*pane, "/goal the old thing");
  ASSERT_TRUE(pane->wait_for(" Checking goal ")) << pane->screen();
  submit(*pane, "/goal the new thing");
  ASSERT_TRUE(pane->wait_for("goal set: the new thing")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("new step done")) << pane->screen();
  released->store(true);
  ASSERT_TRUE(pane->wait_for("Goal complete: new goal met")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("old goal met"), std::string::npos) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 4u);
  EXPECT_NE(last_user_text(world.server().request_json(3)).find("<goal>\nthe new thing\n</goal>"), std::string::npos);
  leave_cleanly(*pane);
}

// /permissions: a call refused in auto mode is listed; a retry asked while a turn runs is refused
// and keeps it; retried, it runs in a turn of its own without the model and without its
// permission step; a second retry finds nothing to run. A call
// a stored deny rule refuses is the user's own standing answer: it is shown refused and is not
// kept for review.
TEST_F(TuiLocalCommandsE2e, PermissionsListsAutoModeDenialsAndRetriesOne) {
  Script script;
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json")
      << R"json({"permissions": {"deny": ["Bash(touch blocked.txt)"]}})json";
  world.server().push(tool_use_response("toolu_blocked", "Bash", {{"command", "touch blocked.txt"}}));
  world.server().push(text_response("the rule refused it"));
  // Outside a plan run the ledger's own check refuses the call.
  world.server().push(tool_use_response("toolu_ledger", "PlanLedger", {{"operation", "list"}}));
  world.server().push(text_response("the ledger was refused"));
  auto pane = world.start("--permission-mode auto", 160, 45);
  ask(*pane, "/permissions");
  ASSERT_TRUE(pane->wait_for("No auto-mode denials captured in this session.")) << pane->screen();
  ask(*pane, "make the file");
  ASSERT_TRUE(pane->wait_for("the rule refused it")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("denied by stored rule: Bash(touch blocked.txt)")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_FALSE(std::filesystem::exists(world.work() / "blocked.txt"));
  ask(*pane, "/permissions");
  const auto answered_empty_twice = [](const std::string& screen) {
    const std::string empty = "No auto-mode denials captured in this session.";
    const std::size_t first = screen.find(empty);
    return first != std::string::npos && screen.find(empty, first + 1) != std::string::npos;
  };
  ASSERT_TRUE(pane->wait_until(answered_empty_twice, kPaneWait, true)) << pane->screen(true);

  ask(*pane, "show the ledger");
  ASSERT_TRUE(pane->wait_for("the ledger was refused")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/permissions");
  ASSERT_TRUE(pane->wait_for("Auto-mode denials: 1 total.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[pending] auto-mode-denial-0 \u2014 PlanLedger")) << pane->screen();

  // Asked while a turn runs, the retry is refused and the denial stays pending for later.
  const auto released = std::make_shared<std::atomic<bool>>(false);
  ScriptedResponse held = text_response("the long turn ended");
  held.hold_while = [released] { return !released->load(); };
  world.server().push(std::move(held));
  ask(*pane, "take your time");
  ASSERT_TRUE(eventually([&] { return world.server().requests().size() == 5; })) << pane->screen();
  submit(*pane, "/permissions retry auto-mode-denial-0");
  ASSERT_TRUE(pane->wait_for(
      "Cannot retry permissions while a prompt is running. Please retry after the current turn finishes."))
      << pane->screen();
  EXPECT_EQ(pane->screen().find("\u21bb retrying"), std::string::npos) << pane->screen();
  released->store(true);
  ASSERT_TRUE(pane->wait_for("the long turn ended")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "/permissions retry auto-mode-denial-0");
  ASSERT_TRUE(pane->wait_for("\u21bb retrying auto-mode-denial-0")) << pane->screen();
  // Past its permission step the call reaches the tool, which has no plan run to list.
  ASSERT_TRUE(pane->wait_for("requires an active /ultraplan run-state handle")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/permissions retry auto-mode-denial-0");
  ASSERT_TRUE(pane->wait_for("! no pending/approved denial with id auto-mode-denial-0")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 5u) << "the replay does not ask the model";
  leave_cleanly(*pane);
}

// The turn that retries a refused call is the program's own: its prompt, which only names the
// call, is not a line the user typed, live as after --continue; the retried call shows in both.
TEST_F(TuiLocalCommandsE2e, ARetriedCallsTurnShowsAlikeLiveAndAfterContinue) {
  Script script;
  TuiWorld world(std::move(script));
  world.server().push(tool_use_response("toolu_ledger", "PlanLedger", {{"operation", "list"}}));
  world.server().push(text_response("the ledger was refused"));
  const std::string replay_prompt = "Permission replay requested";
  const std::string retried = "requires an active /ultraplan run-state handle";
  std::string live;
  {
    auto pane = world.start("--permission-mode auto", 160, 45);
    ask(*pane, "show the ledger");
    ASSERT_TRUE(pane->wait_for("the ledger was refused")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "/permissions retry auto-mode-denial-0");
    ASSERT_TRUE(pane->wait_for(retried)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = pane->screen();
    leave_cleanly(*pane);
  }
  // One prompt row, the one the user typed; the command's own output row stands beside it.
  EXPECT_EQ(live.find(replay_prompt), std::string::npos) << live;
  EXPECT_EQ(count_of(live, "\u276f ") - count_of(live, "\u276f \u21bb retrying"), 1u) << live;
  EXPECT_NE(live.find("\u21bb retrying auto-mode-denial-0"), std::string::npos) << live;
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  ASSERT_FALSE(file.empty());
  std::size_t replays = 0;
  std::istringstream stored(read_text_file(file));
  for (std::string line; std::getline(stored, line);) {
    const auto entry = nlohmann::json::parse(line);
    if (!entry.contains("permissionReplay")) continue;
    ++replays;
    EXPECT_EQ(entry.value("isMeta", false), true) << line;
  }
  EXPECT_EQ(replays, 1u);
  auto pane = world.start("--continue --permission-mode auto", 160, 45);
  ASSERT_TRUE(pane->wait_for("the ledger was refused")) << pane->screen();
  const std::string continued = pane->screen();
  EXPECT_EQ(continued.find(replay_prompt), std::string::npos) << continued;
  EXPECT_EQ(count_of(continued, "\u276f "), 1u) << continued;
  EXPECT_NE(continued.find(retried), std::string::npos) << continued;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
