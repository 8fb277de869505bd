// How the interface starts and what it says about itself, end to end: the real binary in tmux
// against the scripted model server. The terminal is taken once the engine is ready and the start
// hooks have run; a prompt given on the command line is sent as a typed one; /model switches the
// running session's model.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiStartE2e : public TmuxTest {};

// Nothing of the interface is drawn while the start-up still runs (the engine, then the start
// hooks): the terminal stays as the shell left it and nothing is sent. Then the first frame shows
// what the hook said; a message for the user, it is not sent with the session's first prompt.
TEST_F(TuiStartE2e, TheFirstFrameWaitsForTheEngineAndTheStartHooks) {
  for (const std::string mode : {"screen", "inline"}) {
    SCOPED_TRACE(mode);
    Script script;
    script.responses = {text_response("answer after the start")};
    TuiWorld world(std::move(script));
    const auto gate = hold_start_until_gate(world);
    auto pane = world.start("--ui-mode " + mode);
    ASSERT_TRUE(eventually([&] { return start_hook_waiting(world); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pane->format("#{alternate_on}"), "0");
    EXPECT_EQ(pane->screen().find("verado-test"), std::string::npos) << pane->screen();
    EXPECT_EQ(pane->screen().find("Type to start a session"), std::string::npos) << pane->screen();
    EXPECT_TRUE(world.server().requests().empty());

    std::ofstream(gate) << "open";
    ASSERT_TRUE(pane->wait_for("start hook done")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    if (mode == "screen") {
      EXPECT_NE(pane->screen().find("verado-test"), std::string::npos) << pane->screen();
    } else {
      // What the hook said is the transcript's first entry, under the banner that opens a fresh
      // session's scrollback.
      const std::string all = pane->screen(true);
      const auto banner = all.find("Tavik v0.1.2");
      ASSERT_NE(banner, std::string::npos) << all;
      EXPECT_LT(banner, all.find("start hook done")) << all;
    }
    ask(*pane, "typed once drawn");
    ASSERT_TRUE(pane->wait_for("answer after the start")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    EXPECT_EQ(last_user_text(world.server().request_json(0)), "typed once drawn");
    leave_cleanly(*pane);
  }
}

// A prompt with a pasted image is sent with it, its row showing the image.
TEST_F(TuiStartE2e, APromptWithAPastedImageIsSentWithIt) {
  Script script;
  script.responses = {text_response("saw the dot")};
  TuiWorld world(std::move(script));
  const auto shot = world.work() / "dot.bmp";
  write_one_pixel_bitmap(shot);
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("look ");
  pane->paste("'" + shot.string() + "'");
  ASSERT_TRUE(pane->wait_for("look [Image #1]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("saw the dot")) << pane->screen();
  // The first row of the transcript: no blank row above its image.
  EXPECT_TRUE(pane->wait_for("\u276f look [Image #1]\n  \u23bf  [Image #1]")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string body = world.server().request_json(0).dump();
  EXPECT_NE(body.find("\"iVBORw0K"), std::string::npos) << body.substr(0, 3000);
  leave_cleanly(*pane);
}

// The prompt history is there from the first frame: Up recalls an earlier start's prompt.
TEST_F(TuiStartE2e, UpRecallsThePromptsOfAnEarlierStart) {
  Script script;
  script.responses = {text_response("noted"), text_response("answered again")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "an earlier prompt");
    ASSERT_TRUE(pane->wait_for("noted")) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> an earlier prompt")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 1u);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("answered again")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(1)).rfind("an earlier prompt", 0), 0u);
  leave_cleanly(*pane);
}

// `tavik "prompt"` sends the prompt as if it had been typed, without a key pressed: after the
// trust question in a new folder, never before it, and into the prompt history as well.
TEST_F(TuiStartE2e, APromptOnTheCommandLineIsSentOnceTheStartUpQuestionsAreAnswered) {
  struct Case {
    bool trusted;
    const char* mode;
  } cases[] = {{true, "screen"}, {false, "screen"}, {true, "inline"}};
  for (const Case& c : cases) {
    const bool trusted = c.trusted;
    SCOPED_TRACE(std::string(trusted ? "trusted " : "untrusted ") + c.mode);
    Script script;
    script.responses = {text_response("Hello from the model.")};
    TuiWorld world(std::move(script), trusted);
    auto pane = world.start(std::string("--ui-mode ") + c.mode + " " + shell_quote("hello there"));
    if (!trusted) {
      ASSERT_TRUE(pane->wait_for("Trust Directory")) << pane->screen();
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(world.server().requests().empty()) << "nothing is sent while the folder is not trusted";
      pane->keys({"Enter"});
    }
    ASSERT_TRUE(pane->wait_for("Hello from the model.")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_NE(pane->screen().find("❯ hello there"), std::string::npos) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    EXPECT_EQ(last_user_text(world.server().request_json(0)).rfind("hello there", 0), 0u);
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("> hello there")) << pane->screen();
    pane->keys({"C-c"});  // empties the composer
    leave_cleanly(*pane);
  }
}

// A slash command given on the command line is handled as a typed one: /skills answers locally.
TEST_F(TuiStartE2e, ASlashCommandOnTheCommandLineIsHandledAsTyped) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("/skills", 120, 40);
  ASSERT_TRUE(pane->wait_for("Available skills (")) << pane->screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

// `tavik --continue "more"` shows the earlier conversation, then carries it on with the prompt.
TEST_F(TuiStartE2e, ContinueWithAPromptCarriesOnTheEarlierConversation) {
  Script script;
  script.responses = {text_response("remembered reply"), text_response("follow-up reply")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start(shell_quote("first question"));
    ASSERT_TRUE(pane->wait_for("remembered reply")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue " + shell_quote("and more"));
  ASSERT_TRUE(pane->wait_for("follow-up reply")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("❯ first question"), std::string::npos) << screen;
  EXPECT_LT(screen.find("remembered reply"), screen.find("❯ and more")) << screen;
  ASSERT_EQ(world.server().requests().size(), 2u);
  const std::string body = world.server().request_json(1).dump();
  EXPECT_NE(body.find("first question"), std::string::npos) << body;
  EXPECT_NE(body.find("remembered reply"), std::string::npos) << body;
  EXPECT_EQ(last_user_text(world.server().request_json(1)).rfind("and more", 0), 0u);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// A default tool filter from the environment narrows the tools the model is offered, and the
// start-up log reports it under the interface's own text; with none set there is nothing to report.
TEST_F(TuiStartE2e, ADefaultToolFilterFromTheEnvironmentIsAppliedAndLoggedOnlyWhenSet) {
  Script script;
  script.responses = {text_response("first answer"), text_response("second answer")};
  TuiWorld world(std::move(script));
  const auto filter_lines = [&] {
    std::vector<std::string> found;
    std::istringstream log(read_text_file(world.root() / "tavik.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("loaded default tool filter") != std::string::npos) found.push_back(line);
    return found;
  };
  const auto offers = [&](std::size_t request, const std::string& name) {
    const auto body = world.server().request_json(request);
    for (const auto& tool : body["tools"])
      if (tool.value("name", "") == name) return true;
    return false;
  };
  {
    auto pane = world.start("");
    ask(*pane, "one");
    ASSERT_TRUE(pane->wait_for("first answer")) << pane->screen();
    leave_cleanly(*pane);
  }
  EXPECT_TRUE(filter_lines().empty());
  EXPECT_TRUE(offers(0, "Bash"));
  {
    auto pane = world.start("", 100, 30, "TAVIK_DENY_TOOLS=Bash");
    ask(*pane, "two");
    ASSERT_TRUE(pane->wait_for("second answer")) << pane->screen();
    leave_cleanly(*pane);
  }
  const auto lines = filter_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("tavik: loaded default tool filter (tui)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("deny=Bash"), std::string::npos) << lines[0];
  EXPECT_FALSE(offers(1, "Bash"));
}

// An interrupt while the start-up still runs (Ctrl+C sends one) ends the program at once, with the
// terminal as the shell left it (it was never taken) and no resume hint.
TEST_F(TuiStartE2e, AnInterruptWhileStartingEndsAtOnceWithTheTerminalUntouched) {
  TuiWorld world(Script{});
  const auto gate = hold_start_until_gate(world);
  auto pane = world.start("");
  ASSERT_TRUE(eventually([&] { return start_hook_waiting(world); }));
  ASSERT_EQ(::kill(world.pid(), SIGINT), 0);
  ASSERT_TRUE(pane->wait_for("STTY-DONE", 10s)) << pane->screen();
  std::ofstream(gate) << "open";  // lets the hook end
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("EXIT=130"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("To resume this conversation"), std::string::npos) << screen;
  EXPECT_NE(read_text_file(world.root() / "stty.txt").find(" icanon"), std::string::npos);
}

// Alt+O switches fast mode, which lives in the session: on a provider without it, the switch is
// recorded in the configuration and the interface says the provider cannot use it.
TEST_F(TuiStartE2e, AltOSwitchesFastModeInTheConfiguration) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 160, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"M-o"});
  ASSERT_TRUE(pane->wait_for("Fast mode enabled in config, but it is unavailable for current provider `scripted`."))
      << pane->screen();
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_EQ(config.value("serviceTier", ""), "fast") << config.dump(2);
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

TEST_F(TuiStartE2e, ModelShowsAndSwitchesTheModelTheNextRequestUses) {
  Script script;
  script.responses = {text_response("answered by the new model")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120);
  ask(*pane, "/model");
  ASSERT_TRUE(pane->wait_for("Current model: verado-test")) << pane->screen();
  EXPECT_NE(pane->screen().find("Active provider: scripted"), std::string::npos) << pane->screen();

  submit(*pane, "/model verado-next");
  ASSERT_TRUE(pane->wait_for("Switched model for \"scripted\" to \"verado-next\".")) << pane->screen();
  const nlohmann::json config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_EQ(config["customProviders"][0]["model"], "verado-next");
  EXPECT_EQ(config["customProviders"][0]["models"], nlohmann::json::parse(R"(["verado-test","verado-next"])"));

  submit(*pane, "which model?");
  ASSERT_TRUE(pane->wait_for("answered by the new model")) << pane->screen();
  EXPECT_EQ(world.server().request_json(0)["model"], "verado-next");
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
