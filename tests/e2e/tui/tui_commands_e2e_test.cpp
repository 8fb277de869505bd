// The interface's own commands end to end, the real binary in tmux against the scripted model
// server: what they show, and that nothing of it goes to the model.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"
#include "mcp/live_servers.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiCommandsE2e : public TmuxTest {};

TEST_F(TuiCommandsE2e, SkillsListsTheSessionsSkillsLocally) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "/skills");
  ASSERT_TRUE(pane->wait_for("Available skills (")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("- batch \u2014 ")) << pane->screen();
  EXPECT_NE(pane->screen().find("[built-in]"), std::string::npos) << pane->screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// The files the model reads for the project, with the size each adds, and no request.
TEST_F(TuiCommandsE2e, MemoryListsTheInstructionFilesTheModelReads) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik" / "rules");
  std::ofstream(world.work() / "TAVIK.md") << std::string(389, 'x') << "\n@notes.md\n";
  std::ofstream(world.work() / "notes.md") << "Included notes.\n";
  std::ofstream(world.work() / ".tavik" / "rules" / "style.md") << "Use tabs.\n";
  auto pane = world.start("", 160, 40);
  ask(*pane, "/memory");
  ASSERT_TRUE(pane->wait_for("Loaded memory/instruction files (3):")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("/TAVIK.md (exists, ~100 tokens)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/notes.md (exists, ~4 tokens)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/style.md (exists, ~2 tokens)"), std::string::npos) << screen;
  EXPECT_LT(screen.find("/notes.md"), screen.find("/TAVIK.md")) << "an include is read before its file";
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// The configured MCP servers and the tools a turn listed from them, each with its cost in the
// prompt: a quarter token per byte of its description plus its input schema. Nothing of it goes
// to the model. The servers are the ones the session runs: its --mcp-config server, and in a
// strict session not the one the environment names.
TEST_F(TuiCommandsE2e, McpReportsTheConfiguredServerAndTheToolsItOffers) {
  Script script;
  script.responses = {text_response("Listed.")};
  TuiWorld world(std::move(script));
  const nlohmann::json config = {
      {"mcpServers",
       {{"files",
         {{"command", "node"}, {"args", {std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/scripted_stdio_server.mjs"}}}}}}};
  auto pane = world.start("--strict-mcp-config --mcp-config " + shell_quote(config.dump()), 120, 40,
                          "TAVIK_MCP_SERVERS=" + shell_quote("unstarted: tavik-no-such-server"));
  ask(*pane, "hello");
  ASSERT_TRUE(pane->wait_for("Listed.")) << pane->screen();
  ask(*pane, "/mcp");
  ASSERT_TRUE(pane->wait_for("loaded MCP tools: 4")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_EQ(screen.find("unstarted"), std::string::npos) << screen;
  for (const char* line :
       {"MCP status", "client: present", "configured servers: 1",
        "- files (stdio) from --mcp-config[1] \u2014 command: node",
        // "Echoes" and {"properties":{"message":{"type":"string"}},"type":"object"}
        "- mcp__files__echo (~16 tokens)",
        // the servers' other tools carry the default schema of 61 bytes
        "- mcp__files__die (~22 tokens)", "- mcp__files__spam (~24 tokens)", "- mcp__files__refusal (~24 tokens)"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(world.server().requests().size(), 1u);
  leave_cleanly(*pane);
}

// /mcp and /context price the reference MCP server's tools alike, from the definitions the model
// was sent: a quarter token per byte of the description plus a quarter per byte of the compact
// input schema. The two reports read one set of estimates, so a tool costs the same in both and
// the /context total is the sum of the /mcp lines.
TEST_F(TuiCommandsE2e, McpAndContextPriceTheServersToolsAlike) {
  REQUIRE_LIVE_SERVERS();
  Script script;
  script.responses = {text_response("Listed.")};
  TuiWorld world(std::move(script));
  const nlohmann::json config = {{"mcpServers", {{"everything", {{"command", "node"}, {"args", {everything_server()}}}}}}};
  auto pane = world.start("--mcp-config " + shell_quote(config.dump()), 160, 70);
  ask(*pane, "hello");
  ASSERT_TRUE(pane->wait_for("Listed.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);

  std::vector<std::pair<std::string, std::uint64_t>> sent;  // in the order they were offered
  std::uint64_t total = 0;
  const nlohmann::json body = world.server().request_json(0);
  for (const auto& t : body["tools"]) {
    const std::string name = t.value("name", "");
    if (!name.starts_with("mcp__everything__")) continue;
    const auto& schema = t.contains("input_schema") ? t["input_schema"] : t["parameters"];
    sent.emplace_back(name, t.value("description", "").size() / 4 + schema.dump().size() / 4);
    total += sent.back().second;
  }
  ASSERT_GE(sent.size(), 5u) << body["tools"].dump();
  const auto compact = [](std::uint64_t n) {
    if (n < 1000) return std::to_string(n);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1fk", double(n) / 1000);
    return std::string(buffer);
  };
  // `label` followed by exactly `figure` (so "~1" does not pass for "~12").
  const auto shows = [](const std::string& screen, const std::string& label, const std::string& figure) {
    const std::string piece = label + figure;
    for (auto at = screen.find(piece); at != std::string::npos; at = screen.find(piece, at + 1)) {
      const char next = at + piece.size() < screen.size() ? screen[at + piece.size()] : ' ';
      if (!std::isdigit(static_cast<unsigned char>(next)) && next != '.' && next != 'k') return true;
    }
    return false;
  };

  ask(*pane, "/mcp");
  ASSERT_TRUE(pane->wait_for("loaded MCP tools: " + std::to_string(sent.size()))) << pane->screen();
  std::string screen = pane->screen();
  EXPECT_NE(screen.find("- everything (stdio) from --mcp-config[1] \u2014 command: node"), std::string::npos) << screen;
  for (const auto& [name, tokens] : sent)
    EXPECT_NE(screen.find("- " + name + " (~" + compact(tokens) + " tokens)"), std::string::npos) << name << "\n" << screen;

  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Esc close")) << pane->screen();
  screen = pane->screen();
  EXPECT_TRUE(shows(screen, "MCP tools:       ~", compact(total))) << screen;
  EXPECT_EQ(screen.find("system prompt:   ~0 (not captured)"), std::string::npos) << "a turn was sent\n" << screen;
  pane->keys({"End"});
  ASSERT_TRUE(pane->wait_for("Prune level:")) << pane->screen();
  screen = pane->screen();
  // The last page ends with the MCP section's tail, whichever tools fit on it.
  for (std::size_t i = sent.size() - 3; i < sent.size(); ++i)
    EXPECT_TRUE(shows(screen, "  " + sent[i].first + ": ~", compact(sent[i].second))) << sent[i].first << "\n" << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 1u) << "neither report asks the model";
  leave_cleanly(*pane);
}

// The interface's own commands stay local; /help lists them, /tasks among them now that its
// dialog works.
TEST_F(TuiCommandsE2e, HelpListsTheInterfacesOwnCommandsAndTheyStayLocal) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  ask(*pane, "/help");
  ASSERT_TRUE(pane->wait_for("Press Enter or Esc to close.")) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("Browse default commands:")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("List available skills")) << pane->screen();
  const std::string help = pane->screen();
  EXPECT_NE(help.find("local sandbox/install diagnostics"), std::string::npos) << help;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("List available skills")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// /help is a browser of three tabs: the interface's own commands and keys, every default command,
// and the project's and the user's own skills. Tab and Shift+Tab move between them, the arrows
// too, and a browser reopened starts again at its first tab.
TEST_F(TuiCommandsE2e, HelpBrowsesItsTabsOfGeneralDefaultAndCustomCommands) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik" / "skills" / "deploy");
  std::ofstream(world.work() / ".tavik" / "skills" / "deploy" / "SKILL.md")
      << "---\ndescription: Ship the current branch\n---\nShip.\n";
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/help");
  ASSERT_TRUE(pane->wait_for(" general   commands   custom ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("start a new session")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Browse"), std::string::npos) << pane->screen();

  pane->keys({"BTab"});  // back from the first tab to the last
  ASSERT_TRUE(pane->wait_for("Browse custom commands:")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/deploy")) << pane->screen();
  EXPECT_NE(pane->screen().find("Ship the current branch"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("No custom commands found"), std::string::npos) << pane->screen();
  // A built-in skill is not a custom command.
  EXPECT_EQ(pane->screen().find("/batch"), std::string::npos) << pane->screen();

  pane->keys({"Left"});
  ASSERT_TRUE(pane->wait_for("Browse default commands:")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("/doctor")) << pane->screen();
  EXPECT_EQ(pane->screen().find("/deploy"), std::string::npos) << pane->screen();

  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Browse default commands:")) << pane->screen();
  ask(*pane, "/help");
  ASSERT_TRUE(pane->wait_for("start a new session")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Browse"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("start a new session")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// A session without skills of its own says so on the custom tab.
TEST_F(TuiCommandsE2e, HelpsCustomTabSaysWhenThereAreNoCustomCommands) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/help");
  ASSERT_TRUE(pane->wait_for("start a new session")) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("Browse default commands:")) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_for("No custom commands found")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("No custom commands found")) << pane->screen();
  leave_cleanly(*pane);
}

// Two front ends writing one transcript would interleave their entries: a session another
// instance has open is not offered for resuming until that instance leaves it.
TEST_F(TuiCommandsE2e, ResumeWaitsUntilAnotherInstanceLeavesTheSession) {
  Script script;
  script.responses = {text_response("the first answer")};
  TuiWorld world(std::move(script));
  auto first = world.start("");
  ask(*first, "the first question");
  ASSERT_TRUE(first->wait_for("the first answer")) << first->screen();
  ASSERT_TRUE(wait_until_idle(*first)) << first->screen();

  auto second = world.start("");
  ask(*second, "/resume");
  ASSERT_TRUE(second->wait_for("No previous sessions found.")) << second->screen();
  EXPECT_NE(second->screen().find("(0/0 sessions)"), std::string::npos) << second->screen();
  second->keys({"Escape"});
  ASSERT_TRUE(second->wait_gone("Resume Session")) << second->screen();

  leave_cleanly(*first);
  ask(*second, "/resume");
  ASSERT_TRUE(second->wait_for("(1/1 sessions)")) << second->screen();
  second->keys({"Enter"});
  ASSERT_TRUE(second->wait_for("the first answer")) << second->screen();
  leave_cleanly(*second);
}

// A switch whose engine cannot be built, as the user sees it: the command's reply first, then
// the failure; the header still names the provider and model in use, never the requested ones,
// config.json keeps the command's change for the next start, and the next prompt still goes to
// the old provider, with the thinking settings of its own kind even when the requested one is
// named like OpenAI.
TEST_F(TuiCommandsE2e, AFailedSwitchShowsTheReplyThenTheFailureAndKeepsTheCommandsChange) {
  using Json = nlohmann::json;
  struct Case {
    std::string command;
    std::function<void(Json&)> prepare;  // config.json changed behind the session's back
    std::string reply;
    std::string requested;  // the header's provider and model, had the switch taken
    std::function<void(const Json&)> check_config;
  };
  const std::vector<Case> cases = {
      {"/model other-model", [](Json& c) { c["customProviders"][0]["format"] = "no-such-format"; },
       "Switched model for \"scripted\" to \"other-model\".",
       "  scripted  other-model\n",
       [](const Json& c) {
         EXPECT_EQ(c["customProviders"][0]["model"], "other-model") << c.dump();
         EXPECT_EQ(c["customProviders"][0]["format"], "no-such-format") << c.dump();
         EXPECT_EQ(c["activeCustomProvider"], "scripted") << c.dump();
       }},
      // No credentials in the environment: the environment's provider cannot be built.
      {"/provider default", [](Json&) {}, "Provider deactivated.", "  env  gpt-4o\n",
       [](const Json& c) { EXPECT_FALSE(c.contains("activeCustomProvider")) << c.dump(); }},
      {"/provider use MyGPT",
       [](Json& c) {
         c["customProviders"].push_back({{"name", "MyGPT"},
                                         {"format", "no-such-format"},
                                         {"baseUrl", "http://127.0.0.1:9/v1"},
                                         {"apiKey", "sk-unused"},
                                         {"model", "gpt-model"}});
       },
       "Switched to \"MyGPT\"", "  MyGPT  gpt-model\n",
       [](const Json& c) { EXPECT_EQ(c["activeCustomProvider"], "MyGPT") << c.dump(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Script script;
    script.responses = {text_response("still the old model")};
    TuiWorld world(std::move(script));
    auto pane = world.start("", 120, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ASSERT_TRUE(pane->wait_for("provider: scripted  \u00b7  model: verado-test")) << pane->screen();
    const auto config_path = world.config_dir() / "config.json";
    auto config = Json::parse(read_text_file(config_path));
    c.prepare(config);
    std::ofstream(config_path) << config.dump(2);

    ask(*pane, c.command);
    ASSERT_TRUE(pane->wait_for("Failed to switch runtime provider/model:")) << pane->screen();
    const std::string screen = pane->screen();
    const auto reply_at = screen.find(c.reply);
    ASSERT_NE(reply_at, std::string::npos) << screen;
    EXPECT_LT(reply_at, screen.find("Failed to switch runtime provider/model:")) << screen;
    EXPECT_NE(screen.find("  scripted  verado-test\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(c.requested), std::string::npos) << screen;
    c.check_config(Json::parse(read_text_file(config_path)));

    ask(*pane, "which model?");
    ASSERT_TRUE(pane->wait_for("still the old model")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    const Json body = world.server().request_json(0);
    EXPECT_EQ(body.value("model", ""), "verado-test");
    EXPECT_EQ(body.value("max_tokens", 0), 64000) << body.dump();
    leave_cleanly(*pane);
  }
}

}  // namespace
}  // namespace tavik::testing
