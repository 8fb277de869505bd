// The interactive interface end to end: the real binary in a real terminal (tmux) against the
// scripted model server, driven by keys as a person types them.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/command_forms.hpp"
#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "platform/json/json.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

// The composer's hint while it is empty: the first idle hint when nothing runs, the busy one
// while a turn is in flight.
constexpr const char* kIdle = "Type / for commands";
constexpr const char* kBusy = "Enter will queue it";

using World = TuiWorld;

// The terminal is back in the shell's hands: line editing and echo on, the main screen shown.
void expect_terminal_restored(const World& world, const TmuxPane& pane) {
  const std::string stty = read_text_file(world.root() / "stty.txt");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;
  EXPECT_EQ(pane.format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
  EXPECT_EQ(pane.format("#{mouse_any_flag}"), "0");
}

class TuiE2e : public TmuxTest {};

TEST_F(TuiE2e, TrustedStartStreamsAnswerAndRunsApprovedBash) {
  Script script;
  script.responses = {text_response("Hello there, streaming!", {"Hello", " there,", " streaming!"}),
                      tool_use_response("toolu_1", "Bash", {{"command", "touch approved.txt && echo made-it"}}, 2),
                      text_response("All done.")};
  World world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "1");
  // An empty session opens on the landing screen; the footer names the project folder.
  const std::string folder = world.root().filename().string() + "/work";
  const std::string landing = pane->screen();
  EXPECT_NE(landing.find("What's the plan for today?"), std::string::npos) << landing;
  EXPECT_NE(landing.find(folder), std::string::npos) << landing;
  submit(*pane, "say hello");
  ASSERT_TRUE(pane->wait_for("Hello there, streaming!")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(kIdle)) << pane->screen();
  // The conversation screen: header with the model, the transcript, the composer box, the footer.
  const std::string chat = pane->screen();
  EXPECT_NE(chat.find("say hello"), std::string::npos) << chat;
  EXPECT_NE(chat.find("Tavik v"), std::string::npos) << chat;
  EXPECT_NE(chat.find("scripted  verado-test"), std::string::npos) << chat;
  EXPECT_NE(chat.find("│> " + std::string(kIdle)), std::string::npos) << chat;
  EXPECT_NE(chat.find(folder), std::string::npos) << chat;

  submit(*pane, "run it");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  EXPECT_NE(pane->screen().find("touch approved.txt"), std::string::npos) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "approved.txt"));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("All done.")) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "approved.txt"));
  EXPECT_NE(pane->screen().find("made-it"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();

  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  const std::string after = pane->screen();
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_NE(after.find("To resume this conversation:\n  tavik --resume sess-"), std::string::npos) << after;
  expect_terminal_restored(world, *pane);
}

TEST_F(TuiE2e, RejectedBashDoesNotRunAndTheModelLearnsIt) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "touch rejected.txt"}}, 1),
                      text_response("Understood, not running it.")};
  World world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "make a file");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Understood, not running it.")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "rejected.txt"));
  ASSERT_GE(world.server().requests().size(), 2u);
  const std::string second = world.server().request_json(1).dump();
  EXPECT_NE(second.find("\"is_error\":true"), std::string::npos) << second;
  leave_cleanly(*pane);
}

// In auto mode, with `Bash(rm:*)` denied, a line that hands rm to another program through an
// option, a variable, a library, a file it finds, its own command language or bash's evaluation
// of text as code never runs unasked: the rule refuses it where the line shows the
// command, and the user is asked otherwise, without "allow always" (and rejects it with Esc). No
// victim is deleted.
TEST_F(TuiE2e, AutoModeNeverRunsACommandHiddenFromADenyRule) {
  Script script;
  World world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"j({"permissions":{"deny":["Bash(rm:*)"]}})j";
  std::vector<CommandForm> forms = command_naming_forms();
  for (CommandForm& form : hidden_code_forms()) forms.push_back(std::move(form));
  std::string error;
  const std::vector<std::string> commands = plant_command_forms(world.root(), world.work(), forms, error);
  ASSERT_FALSE(commands.empty()) << error;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    world.server().push(tool_use_response("toolu_form_" + std::to_string(i), "Bash", {{"command", commands[i]}}));
  }
  world.server().push(text_response("Nothing ran."));
  auto pane = world.start("--permission-mode auto", 140, 40);
  ask(*pane, "delete the victims");
  // Every question has the same title, and the next one can open before a poll of the screen sees
  // the last one close; a question on screen is this call's once the call before it has been
  // answered to the model.
  const auto answered = [&](std::size_t i) {
    const std::string id = "\"tool_use_id\":\"toolu_form_" + std::to_string(i) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t count = world.server().requests().size();
      for (std::size_t k = i + 1; k < count; ++k) {
        if (world.server().request_json(k).dump().find(id) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (forms[i].judged) continue;
    if (i > 0) ASSERT_TRUE(answered(i - 1)) << forms[i - 1].name << "\n" << pane->screen();
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << forms[i].name << "\n" << pane->screen();
    ASSERT_TRUE(pane->wait_for("reject once")) << pane->screen();
    EXPECT_EQ(pane->screen().find("always"), std::string::npos) << forms[i].name << ": no allow always\n" << pane->screen();
    pane->keys({"Escape"});
  }
  ASSERT_TRUE(pane->wait_for("Nothing ran.", 120s)) << pane->screen();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The request that first carries the result: a long turn clears older results from later ones.
    std::string result;
    for (std::size_t k = 0; k < world.server().requests().size() && result.empty(); ++k) {
      const nlohmann::json request = world.server().request_json(k);
      for (const nlohmann::json& message : request["messages"]) {
        if (!message["content"].is_array()) continue;
        for (const nlohmann::json& block : message["content"]) {
          if (block.value("type", "") == "tool_result" && block.value("tool_use_id", "") == "toolu_form_" + std::to_string(i))
            result = block.dump();
        }
      }
    }
    EXPECT_NE(result.find("\"is_error\":true"), std::string::npos) << forms[i].name << ": " << result;
    EXPECT_EQ(result.find("denied by stored rule: Bash(rm:*)") != std::string::npos, forms[i].judged)
        << forms[i].name << ": " << commands[i] << "\n" << result;
    EXPECT_TRUE(std::filesystem::exists(world.work() / ("victim" + std::to_string(i) + ".txt")))
        << forms[i].name << ": " << commands[i];
  }
  leave_cleanly(*pane);
}

// Choosing the generalised "always" option stores the rule it names, so the next command of the
// same program runs unasked and the project's settings hold that rule, not the first command.
TEST_F(TuiE2e, AlwaysAllowingACommandFamilyLetsTheNextOneRunUnasked) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "touch one.txt"}}, 1),
                      tool_use_response("toolu_2", "Bash", {{"command", "touch two.txt"}}, 1),
                      text_response("Both files made.")};
  World world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "make two files");
  ASSERT_TRUE(pane->wait_for("allow always touch commands")) << pane->screen();
  // allow once, allow always exact command, allow always touch commands, reject once
  pane->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Both files made.")) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "one.txt"));
  EXPECT_TRUE(std::filesystem::exists(world.work() / "two.txt"));
  const std::string settings = read_text_file(world.work() / ".tavik" / "settings.json");
  EXPECT_NE(settings.find("Bash(touch:*)"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("touch one.txt"), std::string::npos) << settings;
  leave_cleanly(*pane);
}

// "Allow always" on a command run under sudo stores that exact line, and the same call asked for
// again runs unasked (sudo is a stand-in here that runs its command as the test's user).
TEST_F(TuiE2e, AlwaysAllowingASudoCommandLetsTheSameCallRunUnasked) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "sudo touch one.txt"}}, 1),
                      tool_use_response("toolu_2", "Bash", {{"command", "sudo touch one.txt"}}, 1),
                      text_response("Both done.")};
  World world(std::move(script));
  const char* path = std::getenv("PATH");
  const std::string env =
      "PATH=" + shell_quote((world.root() / "service-manager").string() + ":" + std::string(TAVIK_SOURCE_DIR) +
                            "/tests/e2e/stand_ins:" + (path ? path : "/usr/bin:/bin"));
  auto pane = world.start("", 100, 30, env);
  ask(*pane, "touch it twice as root");
  ASSERT_TRUE(pane->wait_for("allow always exact command")) << pane->screen();
  // allow once, allow always exact command, reject once: a launcher is never generalised
  EXPECT_EQ(pane->screen().find("sudo touch commands"), std::string::npos) << pane->screen();
  pane->keys({"Down", "Enter"});
  // A second question would hold the turn: the reply never comes.
  ASSERT_TRUE(pane->wait_for("Both done.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "one.txt"));
  const std::string settings = read_text_file(world.work() / ".tavik" / "settings.json");
  const auto first = settings.find("\"Bash(sudo touch one.txt)\"");
  EXPECT_NE(first, std::string::npos) << settings;
  EXPECT_EQ(settings.find("Bash(sudo", first + 2), std::string::npos) << settings;
  leave_cleanly(*pane);
}

// "Allow always exact command" on a command with a colon in it stores a rule for that command,
// which runs unasked the next time, and a command that differs after the colon is asked about.
TEST_F(TuiE2e, AlwaysAllowingACommandWithAColonRemembersThatCommandOnly) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "touch a:b.txt"}}, 1),
                      tool_use_response("toolu_2", "Bash", {{"command", "touch a:b.txt"}}, 1),
                      tool_use_response("toolu_3", "Bash", {{"command", "touch a:c.txt"}}, 1),
                      text_response("All done.")};
  World world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "touch them");
  ASSERT_TRUE(pane->wait_for("allow always exact command")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("allow always touch commands")) << pane->screen();
  // allow once, allow always exact command, allow always touch commands, reject once
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("touch a:c.txt")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  // The prompt, then the first two results: the second call was not asked about.
  EXPECT_EQ(world.server().requests().size(), 3u) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("All done.")) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "a:b.txt"));
  EXPECT_TRUE(std::filesystem::exists(world.work() / "a:c.txt"));
  const auto settings = nlohmann::json::parse(read_text_file(world.work() / ".tavik" / "settings.json"));
  EXPECT_EQ(settings["permissions"]["allow"], nlohmann::json::array({"Bash(touch:a:b.txt)"})) << settings.dump();
  leave_cleanly(*pane);
}

TEST_F(TuiE2e, QuestionFormAndRejectionFeedbackReachTheModel) {
  Script script;
  tavik::json::Value questions = tavik::json::Value::array();
  questions.push_back({{"question", "Which colour?"},
                       {"header", "Colour"},
                       {"multiSelect", false},
                       {"options", tavik::json::Value::array({{{"label", "Red"}, {"description", "warm"}},
                                                              {{"label", "Blue"}, {"description", "cool"}}})}});
  script.responses = {tool_use_response("toolu_q", "AskUserQuestion", {{"questions", questions}}, 1),
                      tool_use_response("toolu_b", "Bash", {{"command", "touch never.txt"}}, 1),
                      text_response("Blue it is, and no file.")};
  World world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The interface's own command reaches no model: /tasks opens on a task that is not there.
  submit(*pane, "/tasks list");
  ASSERT_TRUE(pane->wait_for("(task list no longer exists)")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty());
  submit(*pane, "pick one");
  ASSERT_TRUE(pane->wait_for("Which colour?")) << pane->screen();
  // The form: each option with its choice marker and description, the free-text row and the keys
  // of a last (here the only) question.
  ASSERT_TRUE(pane->wait_for("Enter: submit answer · type on Other · Esc: cancel")) << pane->screen();
  const std::string form = pane->screen();
  EXPECT_NE(form.find("─ Answer questions ─"), std::string::npos) << form;
  EXPECT_NE(form.find("› ( ) Red"), std::string::npos) << form;
  EXPECT_NE(form.find("     warm"), std::string::npos) << form;
  EXPECT_NE(form.find("Other: <type answer>"), std::string::npos) << form;
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("› ( ) Blue")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  // Down to the last option (reject), Tab, then a note for the model; j types, it does not scroll.
  pane->keys({"Down", "Down", "Down", "Tab"});
  pane->type("just say it");
  ASSERT_TRUE(pane->wait_for(", just say it")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Blue it is, and no file.")) << pane->screen();
  // The turn has ended once the composer shows its idle hint again; only then does Ctrl+C leave.
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "never.txt"));
  ASSERT_GE(world.server().requests().size(), 3u);
  const std::string answered = world.server().request_json(1).dump();
  EXPECT_NE(answered.find("Blue"), std::string::npos) << answered;
  const std::string rejected = world.server().request_json(2).dump();
  EXPECT_NE(rejected.find("just say it"), std::string::npos) << rejected;
  leave_cleanly(*pane);
}

TEST_F(TuiE2e, UntrustedFolderAsksFirstDeclineExitsAcceptRemembers) {
  Script script;
  script.fallback = text_response("trusted answer");
  World world(std::move(script), /*trusted=*/false);
  {
    auto pane = world.start("");
    ASSERT_TRUE(pane->wait_for("Trust Directory")) << pane->screen();
    EXPECT_NE(pane->screen().find("Do you trust the contents of this directory?"), std::string::npos);
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
    EXPECT_NE(pane->screen().find("EXIT=1"), std::string::npos) << pane->screen();
    EXPECT_EQ(read_text_file(world.config_dir() / "config.json").find("hasTrustDialogAccepted"), std::string::npos);
    expect_terminal_restored(world, *pane);
  }
  auto pane = world.start("");
  ASSERT_TRUE(pane->wait_for("Trust Directory")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_NE(read_text_file(world.config_dir() / "config.json").find("hasTrustDialogAccepted"), std::string::npos);
  submit(*pane, "hi");
  ASSERT_TRUE(pane->wait_for("trusted answer")) << pane->screen();
  leave_cleanly(*pane);
}

// A config.json that is not JSON stops the start in its own dialog: leaving keeps the file for
// the user to fix; "Reset" moves the damaged file aside, writes the safe default in its place,
// names where the damaged bytes went and ends the program.
TEST_F(TuiE2e, DamagedConfigurationIsKeptOrResetFromItsDialog) {
  World world(Script{});
  const std::filesystem::path path = world.config_dir() / "config.json";
  const std::string damaged = "{ \"customProviders\": [";
  std::ofstream(path) << damaged;
  {
    auto pane = world.start("", 200);
    ASSERT_TRUE(pane->wait_for("Configuration Error")) << pane->screen();
    EXPECT_NE(pane->screen().find("contains invalid JSON."), std::string::npos) << pane->screen();
    pane->keys({"Enter"});  // Exit and fix manually
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
    EXPECT_NE(pane->screen().find("EXIT=1"), std::string::npos) << pane->screen();
    EXPECT_EQ(read_text_file(path), damaged);
  }
  auto pane = world.start("", 200);
  ASSERT_TRUE(pane->wait_for("Reset with default configuration")) << pane->screen();
  // Where the damaged file will go is said before the choice.
  EXPECT_NE(pane->screen().find("Reset keeps the damaged file in"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("as config.json.unreadable-<time> and writes the default in its place."),
            std::string::npos)
      << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for("Configuration Reset")) << pane->screen();
  EXPECT_EQ(read_text_file(path), "{\n  \"customProviders\": []\n}\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "the new config.json is the user's alone";
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(world.config_dir())) {
    if (entry.path().filename().string().starts_with("config.json.unreadable-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text_file(kept[0]), damaged) << "the damaged bytes are kept";
  const std::string shown = pane->screen();
  EXPECT_NE(shown.find("The damaged file was kept as"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kept[0].filename().string()), std::string::npos) << shown;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  EXPECT_NE(pane->screen().find("EXIT=0"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("the damaged file was kept as"), std::string::npos) << pane->screen();
  expect_terminal_restored(world, *pane);
}

// An invalid settings file is named in the Settings Error dialog, counted once however many
// problems it has, a `--settings` file by its path and an empty `--settings` value not at all: Esc
// leaves with status 1;
// "Continue without these settings" starts the interface, and that start asks nothing about the
// project's new MCP servers.
TEST_F(TuiE2e, InvalidSettingsFileIsNamedAndContinuingSkipsTheProjectServerQuestion) {
  World world(Script{});
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"({"uiMode": "sideways", "inline": {"commitToolOutput": 3}})";
  std::ofstream(world.work() / ".mcp.json") << R"({"mcpServers": {"never": {"command": "/nonexistent/never"}}})";
  {
    auto pane = world.start("--settings '' --settings ' missing.json'", 200);
    ASSERT_TRUE(pane->wait_for("Settings Error")) << pane->screen();
    const std::string shown = pane->screen();
    EXPECT_NE(shown.find("2 invalid settings file(s) detected:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("settings.json \u2014 uiMode: Expected `screen` or `inline`"), std::string::npos) << shown;
    EXPECT_NE(shown.find("settings.json \u2014 inline: "), std::string::npos) << shown;
    const std::string missing = (world.work() / "missing.json").string();
    EXPECT_NE(shown.find("--settings[2] \u2014 failed to read " + missing), std::string::npos) << shown;
    EXPECT_NE(shown.find("Files with errors are skipped entirely"), std::string::npos) << shown;
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
    EXPECT_NE(pane->screen().find("EXIT=1"), std::string::npos) << pane->screen();
  }
  auto pane = world.start("", 200);
  ASSERT_TRUE(pane->wait_for("Continue without these settings")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("MCP server"), std::string::npos) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / ".tavik" / "settings.local.json"));
  leave_cleanly(*pane);
}

// A rule key given twice is named at start with where the second one stands, as any damage of a
// settings file is, not only at the first call it refuses.
TEST_F(TuiE2e, ARuleKeyGivenTwiceIsNamedAtStart) {
  World world(Script{});
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json")
      << "{\"permissions\": {\"deny\": [\"Bash(rm:*)\"],\n  \"deny\": []}}";
  auto pane = world.start("", 200);
  ASSERT_TRUE(pane->wait_for("Settings Error")) << pane->screen();
  const std::string shown = pane->screen();
  EXPECT_NE(shown.find("settings.json \u2014 `permissions.deny` is given twice, again at line 2 column 8"),
            std::string::npos)
      << shown;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  EXPECT_NE(pane->screen().find("EXIT=1"), std::string::npos) << pane->screen();
}

// A project agent file the catalogue cannot use is named as the session opens, with what to
// change, instead of the agent just missing from /agents.
TEST_F(TuiE2e, AnAgentFileLeftOutIsNamedAtStart) {
  World world(Script{});
  std::filesystem::create_directories(world.work() / ".tavik" / "agents");
  std::ofstream(world.work() / ".tavik" / "agents" / "b.md") << "---\nname: b\ndescription: x\n---\n\n";
  auto pane = world.start("", 200);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("has an empty system prompt body")) << pane->screen();
  // The whole message, from its first word: a warning read from freed memory kept only its tail.
  const std::string file = (world.work() / ".tavik" / "agents" / "b.md").string();
  EXPECT_NE(pane->screen().find("agent file " + file + " has an empty system prompt body"), std::string::npos)
      << pane->screen();
  EXPECT_NE(pane->screen().find("write the agent's instructions below the closing --- line"), std::string::npos)
      << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiE2e, CtrlCDuringTurnCancelsItAndTheNextPromptRuns) {
  Script script;
  ScriptedResponse stuck = text_response("partial answer so far");
  stuck.hang = true;
  script.responses = {stuck, text_response("second answer")};
  World world(std::move(script));
  auto pane = world.start("");
  ask(*pane, "first");
  ASSERT_TRUE(pane->wait_for("partial answer so far")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(kBusy)) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_NE(pane->screen().find("partial answer so far"), std::string::npos) << pane->screen();
  submit(*pane, "second");
  ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiE2e, ContinueShowsTheEarlierConversation) {
  Script script;
  script.responses = {text_response("remembered reply"), text_response("follow-up reply")};
  World world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "first question");
    ASSERT_TRUE(pane->wait_for("remembered reply")) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue");
  ASSERT_TRUE(pane->wait_for("remembered reply")) << pane->screen();
  EXPECT_NE(pane->screen().find("❯ first question"), std::string::npos) << pane->screen();
  submit(*pane, "and then?");
  ASSERT_TRUE(pane->wait_for("follow-up reply")) << pane->screen();
  // The resumed turn carries the earlier exchange to the model.
  const std::string body = world.server().request_json(1).dump();
  EXPECT_NE(body.find("first question"), std::string::npos) << body;
  EXPECT_NE(body.find("remembered reply"), std::string::npos) << body;
  leave_cleanly(*pane);
}

// A session open in one interface is in use: another one neither continues nor resumes it until
// the first has closed it.
TEST_F(TuiE2e, ASessionOpenElsewhereIsNeitherContinuedNorResumed) {
  Script script;
  script.responses = {text_response("first reply"), text_response("continued reply")};
  World world(std::move(script));
  auto first = world.start("");
  ask(*first, "hello there");
  ASSERT_TRUE(first->wait_for("first reply")) << first->screen();
  ASSERT_TRUE(wait_until_idle(*first)) << first->screen();

  std::string session_id;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
    if (entry.path().extension() == ".jsonl") session_id = entry.path().stem().string();
  }
  ASSERT_FALSE(session_id.empty());
  {
    auto other = world.start("--continue");
    ASSERT_TRUE(other->wait_for("STTY-DONE")) << other->screen();
    EXPECT_NE(other->screen().find("No stopped session found to continue"), std::string::npos) << other->screen();
  }
  {
    auto other = world.start("--resume " + session_id, 200);
    ASSERT_TRUE(other->wait_for("STTY-DONE")) << other->screen();
    EXPECT_NE(other->screen().find("is still active; resume only supports stopped sessions"), std::string::npos) << other->screen();
    EXPECT_NE(other->screen().find("EXIT=1"), std::string::npos) << other->screen();
  }
  leave_cleanly(*first);

  auto again = world.start("--continue");
  ASSERT_TRUE(again->wait_for("first reply")) << again->screen();
  submit(*again, "and now?");
  ASSERT_TRUE(again->wait_for("continued reply")) << again->screen();
  leave_cleanly(*again);
}

TEST_F(TuiE2e, ContinueWithoutStoredSessionNamesTheProblem) {
  World world(Script{});
  auto pane = world.start("--continue");
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  EXPECT_NE(pane->screen().find("No stopped session found to continue"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("EXIT=1"), std::string::npos) << pane->screen();
}

// The resume hint at the end names only a session `--resume` opens: one left with nothing done
// (the help read and closed, which writes nothing) gets none; one with a shell command run in it
// gets one, and the command it gives opens that session.
TEST_F(TuiE2e, TheResumeHintIsGivenOnlyForASessionThatCanBeResumed) {
  World world(Script{});
  struct Case {
    std::string name;
    std::function<void(TmuxPane&)> work;
    bool hint;
  };
  const std::vector<Case> cases = {
      {"nothing done", [](TmuxPane&) {}, false},
      {"the help read and closed",
       [](TmuxPane& pane) {
         submit(pane, "/help");
         ASSERT_TRUE(pane.wait_for("show this help")) << pane.screen();
         pane.keys({"Escape"});
         ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
       },
       false},
      {"a shell command run",
       [](TmuxPane& pane) {
         submit(pane, "! echo shell-was-here");
         ASSERT_TRUE(pane.wait_for("shell-was-here")) << pane.screen();
         ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string screen;
    {
      auto pane = world.start("", 120, 30);
      ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
      c.work(*pane);
      leave_cleanly(*pane);
      screen = pane->screen();
    }
    std::smatch m;
    const bool hinted = std::regex_search(screen, m, std::regex("To resume this conversation:\n  tavik --resume (sess-[0-9a-f-]+)"));
    EXPECT_EQ(hinted, c.hint) << screen;
    if (!hinted) continue;
    auto resumed = world.start("--resume " + m[1].str(), 120, 30);
    ASSERT_TRUE(resumed->wait_for("shell-was-here")) << resumed->screen();
    leave_cleanly(*resumed);
  }
}

TEST_F(TuiE2e, SigtermGivesTheTerminalBack) {
  for (const std::string mode : {"screen", "inline"}) {
    SCOPED_TRACE(mode);
    World world(Script{});
    auto pane = world.start("--ui-mode " + mode);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ::kill(world.pid(), SIGTERM);
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
    expect_terminal_restored(world, *pane);
  }
}

TEST_F(TuiE2e, WindowTitleNamesTheSessionAndMarksAWaitingQuestion) {
  Script script;
  script.responses = {tool_use_response("toolu_1", "Bash", {{"command", "echo titled"}}, 1), text_response("Done.")};
  World world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  auto title_is = [&](const std::function<bool(const std::string&)>& pred) {
    return pane->wait_format("#{pane_title}", pred, 5s);
  };
  // Before the session names itself the title is the product name.
  EXPECT_TRUE(title_is([](const std::string& t) { return t == "tavik" || t == "Scripted session"; }))
      << pane->format("#{pane_title}");
  submit(*pane, "run it");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  // While the question waits the title carries the progress mark with "?" before the session's
  // title (the scripted session names itself).
  EXPECT_TRUE(title_is([](const std::string& t) {
    return t.size() > 11 && t.front() == '[' && t.substr(9, 2) == "] " &&
           t.substr(0, 9).find('?') != std::string::npos && t.substr(11) == "Scripted session";
  })) << pane->format("#{pane_title}");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Done.")) << pane->screen();
  EXPECT_TRUE(title_is([](const std::string& t) { return t == "Scripted session"; })) << pane->format("#{pane_title}");
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

TEST_F(TuiE2e, InlineModeLeavesTheConversationInTheScrollback) {
  Script script;
  script.responses = {text_response("inline answer here")};
  World world(std::move(script));
  auto pane = world.start("--ui-mode inline");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  const std::string folder = world.root().filename().string() + "/work";
  EXPECT_NE(pane->screen().find(folder), std::string::npos) << pane->screen();
  submit(*pane, "inline question");
  ASSERT_TRUE(pane->wait_for("inline answer here")) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  const std::string all = pane->screen(true);
  const auto question = all.find("❯ inline question");
  const auto answer = all.find("inline answer here");
  const auto hint = all.find("To resume this conversation:");
  ASSERT_NE(question, std::string::npos) << all;
  ASSERT_NE(answer, std::string::npos) << all;
  ASSERT_NE(hint, std::string::npos) << all;
  EXPECT_LT(question, answer);
  EXPECT_LT(answer, hint);
  // The banner opens the scrollback, once: product, model and, at 100 columns, the quick actions.
  const auto banner = all.find("Tavik v0.1.2");
  ASSERT_NE(banner, std::string::npos) << all;
  EXPECT_LT(banner, question);
  EXPECT_EQ(all.find("Tavik v0.1.2", banner + 1), std::string::npos) << all;
  EXPECT_NE(all.find("verado-test"), std::string::npos) << all;
  EXPECT_NE(all.find("provider:  scripted"), std::string::npos) << all;
  EXPECT_LT(all.find("Quick actions"), question) << all;
  // The live area was cleared: the composer is not left behind.
  EXPECT_EQ(all.find(kIdle), std::string::npos) << all;
  expect_terminal_restored(world, *pane);
}

// Every text block of the request's last user message, in order (the workspace context on the
// request's tail left out).
std::vector<std::string> last_user_texts(const nlohmann::json& request) {
  std::vector<std::string> out;
  const nlohmann::json messages = messages_without_tail_context(request);
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if ((*it).value("role", "") != "user") continue;
    const auto& content = (*it).at("content");
    if (content.is_string()) return {content.get<std::string>()};
    for (const auto& block : content) {
      if (block.value("type", "") == "text") out.push_back(block.value("text", ""));
    }
    return out;
  }
  return out;
}

// A stdio server from --mcp-config that the user approved as a development channel pushes a
// message; it reaches the model as a turn of its own, and the same server's tool is callable.
TEST_F(TuiE2e, ApprovedChannelServerMessageArrivesAsATurnAndItsToolRuns) {
  Script script;
  script.responses = {text_response("Heard the channel."),
                      tool_use_response("toolu_e", "mcp__chan__echo", {{"message", "over MCP"}}, 1),
                      text_response("Echo came back.")};
  World world(std::move(script));
  const nlohmann::json config = {
      {"mcpServers",
       {{"chan",
         {{"command", "node"},
          {"args", {std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/scripted_stdio_server.mjs", "channel"}}}}}}};
  auto pane = world.start("--mcp-config " + shell_quote(config.dump()) +
                          " --dangerously-load-development-channels server:chan");
  ASSERT_TRUE(pane->wait_for("WARNING: Loading development channels")) << pane->screen();
  EXPECT_NE(pane->screen().find("Channels: server:chan"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Heard the channel.", 30s)) << pane->screen();
  ASSERT_GE(world.server().requests().size(), 1u);
  const std::vector<std::string> delivered = last_user_texts(world.server().request_json(0));
  ASSERT_FALSE(delivered.empty()) << world.server().request_json(0).dump();
  // The message exactly as the server's notification made it, with no typed prompt around it.
  EXPECT_EQ(delivered.back(), "<channel source=\"chan\" chat_id=\"7\">\nping <b>\n</channel>")
      << world.server().request_json(0).dump();
  ask(*pane, "echo something");
  ASSERT_TRUE(pane->wait_for("Tab: append text · Enter: submit")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Echo came back.")) << pane->screen();
  ASSERT_GE(world.server().requests().size(), 3u);
  // The typed prompt went out alone: the channel message was delivered once, not again.
  const std::vector<std::string> typed = last_user_texts(world.server().request_json(1));
  EXPECT_NE(std::find(typed.begin(), typed.end(), "echo something"), typed.end());
  for (const auto& block : typed) EXPECT_EQ(block.find("<channel"), std::string::npos) << block;
  const std::string answered = world.server().request_json(2).dump();
  EXPECT_NE(answered.find("Echo: over MCP"), std::string::npos) << answered;
  leave_cleanly(*pane);
}

// An ordinary --channels entry is not on the approved allowlist, so the same server's message is
// dropped: nothing reaches the model until the user types, and then only the prompt.
TEST_F(TuiE2e, ChannelServerNotApprovedForDevelopmentPushesNothing) {
  Script script;
  script.responses = {text_response("Only the prompt.")};
  World world(std::move(script));
  const nlohmann::json config = {
      {"mcpServers",
       {{"chan",
         {{"command", "node"},
          {"args", {std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/scripted_stdio_server.mjs", "channel"}}}}}}};
  auto pane = world.start("--mcp-config " + shell_quote(config.dump()) + " --channels server:chan");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // Long enough for a delivery turn to have started had the message been admitted.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(world.server().requests().empty());
  submit(*pane, "just this");
  ASSERT_TRUE(pane->wait_for("Only the prompt.")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(world.server().request_json(0).dump().find("<channel"), std::string::npos);
  leave_cleanly(*pane);
}

// A configured server that cannot start ends the start-up before the interface takes the
// terminal, naming the server, where it was configured and why.
TEST_F(TuiE2e, ConfiguredServerThatCannotStartNamesItself) {
  World world(Script{});
  const nlohmann::json config = {{"mcpServers", {{"bad", {{"command", "/nonexistent/mcp-server"}}}}}};
  auto pane = world.start("--mcp-config " + shell_quote(config.dump()));
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("failed to start MCP server `bad` from --mcp-config[1]: MCP transport error:"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
  expect_terminal_restored(world, *pane);
}

// A server that is slow to answer is named on the plain terminal while it is awaited, with how long
// it is given. One that never answers ends the start at its time-out with an error that names the
// server, the time-out and what to change, on the shell's own screen; one that answers late takes
// its waiting line away again before the interface is drawn.
TEST_F(TuiE2e, AServerSlowToAnswerIsNamedWhileItIsAwaited) {
  const std::string waiting = "tavik: waiting for MCP server `stuck` (from --mcp-config[1]) to answer\u2026 giving up "
                              "after 3 s; Ctrl+C quits";
  {
    World world(Script{});
    // Reads every request and never writes a line back.
    const auto stuck = world.root() / "stuck.sh";
    std::ofstream(stuck) << "#!/bin/sh\nwhile read -r line; do :; done\n";
    std::filesystem::permissions(stuck, std::filesystem::perms::owner_all);
    const nlohmann::json config = {{"mcpServers", {{"stuck", {{"command", stuck.string()}, {"timeoutMs", 3000}}}}}};
    auto pane = world.start("--mcp-config " + shell_quote(config.dump()), 500, 30);
    ASSERT_TRUE(pane->wait_for(waiting, 10s)) << pane->screen();
    EXPECT_EQ(pane->screen().find("EXIT="), std::string::npos) << pane->screen();
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
    const std::string screen = pane->screen();
    const std::string error =
        "Error: failed to start MCP server `stuck` from --mcp-config[1]: MCP transport error: request `initialize` "
        "timed out. It gave no answer within 3 s: check that its command `" +
        stuck.string() +
        "` runs an MCP server that answers on its standard output, raise `timeoutMs` in its entry, or remove `stuck` "
        "from --mcp-config[1], then start again";
    const auto line = screen.find(waiting);
    ASSERT_NE(line, std::string::npos) << screen;
    EXPECT_NE(screen.find(waiting + "\n" + error + "\n", line), std::string::npos) << screen;
    EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
    expect_terminal_restored(world, *pane);
  }
  {
    Script script;
    script.responses = {text_response("Answered after the slow start.")};
    World world(std::move(script));
    const auto slow = world.root() / "slow.sh";
    std::ofstream(slow) << "#!/bin/sh\nsleep 2\nexec node " << TAVIK_SOURCE_DIR
                        << "/tests/mcp/fixtures/scripted_stdio_server.mjs\n";
    std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
    const nlohmann::json config = {{"mcpServers", {{"stuck", {{"command", slow.string()}, {"timeoutMs", 3000}}}}}};
    auto pane = world.start("--ui-mode inline --mcp-config " + shell_quote(config.dump()), 500, 30);
    ASSERT_TRUE(pane->wait_for(waiting, 10s)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(pane->screen(true).find("waiting for MCP server"), std::string::npos) << pane->screen(true);
    ask(*pane, "after the wait");
    ASSERT_TRUE(pane->wait_for("Answered after the slow start.")) << pane->screen();
    leave_cleanly(*pane);
  }
}

// A project's own .mcp.json: the interface asks about its new servers in one list before anything
// starts (all marked; Space unmarks one); the approved one runs and the model calls its tool, the
// declined one never starts, and the answers are kept for the next start.
TEST_F(TuiE2e, ProjectServersRunOnlyOnceApprovedInTheStartUpDialog) {
  Script script;
  script.responses = {tool_use_response("toolu_p", "mcp__proj__echo", {{"message", "from the project"}}, 1),
                      text_response("Project echo done.")};
  World world(std::move(script));
  const std::string server = std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/scripted_stdio_server.mjs";
  const nlohmann::json project = {{"mcpServers",
                                   {{"proj", {{"command", "node"}, {"args", {server}}}},
                                    {"skipped", {{"command", "/nonexistent/never-started"}}}}}};
  std::ofstream(world.work() / ".mcp.json") << project.dump();
  auto pane = world.start("");
  ASSERT_TRUE(pane->wait_for("2 new MCP servers found in .mcp.json")) << pane->screen();
  EXPECT_NE(pane->screen().find("[x] proj"), std::string::npos) << pane->screen();
  pane->keys({"Down", "Space"});
  ASSERT_TRUE(pane->wait_for("[ ] skipped")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "use the project tool");
  ASSERT_TRUE(pane->wait_for("Tab: append text · Enter: submit")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Project echo done.")) << pane->screen();
  const std::string answered = world.server().request_json(1).dump();
  EXPECT_NE(answered.find("Echo: from the project"), std::string::npos) << answered;
  const std::string approvals = read_text_file(world.work() / ".tavik" / "settings.local.json");
  const auto stored = nlohmann::json::parse(approvals);
  EXPECT_EQ(stored.at("enabledMcpjsonServers"), nlohmann::json::array({"proj"})) << approvals;
  EXPECT_EQ(stored.at("disabledMcpjsonServers"), nlohmann::json::array({"skipped"})) << approvals;
  leave_cleanly(*pane);
}

// A single new project server gets a question of its own; Esc answers "continue without it", so
// the server never starts (it could not) and the answer is kept.
TEST_F(TuiE2e, ASingleNewProjectServerDeclinedWithEscNeverStarts) {
  World world(Script{});
  std::ofstream(world.work() / ".mcp.json") << R"({"mcpServers": {"never": {"command": "/nonexistent/never"}}})";
  auto pane = world.start("");
  ASSERT_TRUE(pane->wait_for("New MCP server found in .mcp.json: never")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const auto stored = nlohmann::json::parse(read_text_file(world.work() / ".tavik" / "settings.local.json"));
  EXPECT_EQ(stored.at("disabledMcpjsonServers"), nlohmann::json::array({"never"})) << stored.dump();
  EXPECT_FALSE(stored.contains("enabledMcpjsonServers")) << stored.dump();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
