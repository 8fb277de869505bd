// How the interface starts and what it says about itself, end to end: the real binary in tmux
// against the scripted model server. The first frame does not wait for the engine; prompts typed
// before it is ready are sent once it is, and so is a prompt given on the command line; /model
// switches the running session's model.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiStartE2e : public TmuxTest {};

TEST_F(TuiStartE2e, TheFirstFrameDoesNotWaitForTheEngineAndAPromptTypedMeanwhileIsSentOnceItIsReady) {
  for (const std::string mode : {"screen", "inline"}) {
    SCOPED_TRACE(mode);
    Script script;
    script.responses = {text_response("answer after the start")};
    TuiWorld world(std::move(script));
    const auto gate = hold_start_until_gate(world);
    auto pane = world.start("--ui-mode " + mode);
    // Drawn while the start-up is still held: the header names the configured model already.
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_NE(pane->screen().find("verado-test"), std::string::npos) << pane->screen();
    submit(*pane, "typed early");
    ASSERT_TRUE(pane->wait_for("typed early")) << pane->screen();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(world.server().requests().empty()) << "nothing is sent before the engine is ready";
    EXPECT_EQ(pane->screen().find("answer after the start"), std::string::npos);

    std::ofstream(gate) << "open";
    ASSERT_TRUE(pane->wait_for("answer after the start")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("start hook done")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    // The prompt, then what the start hook said, which goes with the session's first prompt.
    EXPECT_EQ(last_user_text(world.server().request_json(0)), "typed earlystart hook done");
    leave_cleanly(*pane);
  }
}

// A prompt with a pasted image typed before the engine is ready waits with its image and is
// sent with it, its row showing the image.
TEST_F(TuiStartE2e, APromptWithAnImageTypedBeforeTheEngineIsReadyIsSentWithIt) {
  Script script;
  script.responses = {text_response("saw the dot")};
  TuiWorld world(std::move(script));
  const auto shot = world.work() / "dot.bmp";
  write_one_pixel_bitmap(shot);
  const auto gate = hold_start_until_gate(world);
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("look early ");
  pane->paste("'" + shot.string() + "'");
  ASSERT_TRUE(pane->wait_for("look early [Image #1]")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
  EXPECT_TRUE(world.server().requests().empty()) << "nothing is sent before the engine is ready";
  std::ofstream(gate) << "open";
  ASSERT_TRUE(pane->wait_for("saw the dot")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u276f look early [Image #1]\n\n  \u23bf  [Image #1]")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string body = world.server().request_json(0).dump();
  EXPECT_NE(body.find("\"iVBORw0K"), std::string::npos) << body.substr(0, 3000);
  leave_cleanly(*pane);
}

// The prompt history is there from the first frame: Up recalls an earlier start's prompt while
// the engine is still being wired.
TEST_F(TuiStartE2e, UpRecallsEarlierPromptsBeforeTheEngineIsReady) {
  Script script;
  script.responses = {text_response("noted"), text_response("answered again")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("");
    ask(*pane, "an earlier prompt");
    ASSERT_TRUE(pane->wait_for("noted")) << pane->screen();
    leave_cleanly(*pane);
  }
  const auto gate = hold_start_until_gate(world);
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> an earlier prompt")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 1u);
  std::ofstream(gate) << "open";
  ASSERT_TRUE(pane->wait_for("start hook done")) << pane->screen();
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

// Leaving while the engine is still starting ends at once, with the terminal given back and no
// resume hint for a session that never opened.
TEST_F(TuiStartE2e, LeavingBeforeTheEngineIsReadyEndsCleanly) {
  TuiWorld world(Script{});
  hold_start_until_gate(world);
  auto pane = world.start("");
  ask(*pane, "/exit");
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("To resume this conversation"), std::string::npos) << screen;
  EXPECT_NE(read_text_file(world.root() / "stty.txt").find(" icanon"), std::string::npos);
}

// Alt+O switches fast mode, which lives in the session: pressed while the engine is still being
// wired, it is carried out once it is ready instead of being lost.
TEST_F(TuiStartE2e, AltOBeforeTheEngineIsReadySwitchesFastModeOnceItIs) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  const auto gate = hold_start_until_gate(world);
  auto pane = world.start("", 160, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"M-o"});
  // The letter typed after it shows once the press before it has been taken.
  pane->type("x");
  ASSERT_TRUE(pane->wait_for("> x")) << pane->screen();
  std::ofstream(gate) << "open";
  ASSERT_TRUE(pane->wait_for("Fast mode enabled in config, but it is unavailable for current provider `scripted`."))
      << pane->screen();
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_EQ(config.value("serviceTier", ""), "fast") << config.dump(2);
  pane->keys({"BSpace"});
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

// Shift+Enter on the Agent View's dispatch line needs the session to run the job's turn here:
// pressed before the engine is wired, it waits for it instead of failing.
TEST_F(TuiStartE2e, AnAttachedDispatchBeforeTheEngineIsReadyStartsOnceItIs) {
  Script script;
  script.responses = {text_response("the docs are read")};
  TuiWorld world(std::move(script));
  const auto gate = hold_start_until_gate(world);
  auto pane = world.start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->type("read the docs");
  ASSERT_TRUE(pane->wait_for("read the docs")) << pane->screen();
  pane->raw("\x1b[13;2u");  // Shift+Enter, as a terminal with the kitty keyboard protocol sends it
  ASSERT_TRUE(pane->wait_for("the session is still starting; the job starts when it is ready")) << pane->screen();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(world.server().requests().empty()) << "nothing is sent before the engine is ready";

  std::ofstream(gate) << "open";
  ASSERT_TRUE(pane->wait_for("Attached background job bg-")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("the docs are read")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_NE(last_user_text(world.server().request_json(0)).find("read the docs"), std::string::npos);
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
