// How the interface takes input end to end, the real binary in tmux against the scripted model
// server: pastes from terminals with and without bracketed paste, and the mouse.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiInputE2e : public TmuxTest {};

// A terminal without bracketed paste sends a paste as keys, Enter for each line break: the lines
// land in the composer together and nothing is sent until the user presses Enter.
TEST_F(TuiInputE2e, KeysArrivingAsFastAsAPasteDoNotSubmitAtTheirLineBreaks) {
  Script script;
  script.responses = {text_response("got both lines")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->burst({"first pasted line", "Enter", "second pasted line", "Enter", "third"});
  ASSERT_TRUE(pane->wait_for("third")) << pane->screen();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(world.server().requests().size(), 0u) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("first pasted line"), std::string::npos) << screen;
  EXPECT_NE(screen.find("second pasted line"), std::string::npos) << screen;
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("got both lines")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "first pasted line\nsecond pasted line\nthird");
  leave_cleanly(*pane);
}

// Every key the interface takes is logged before anything routes it, also one that a dialog takes
// and the composer never sees; the line names the key, never the character it types.
TEST_F(TuiInputE2e, KeysADialogTakesAreLoggedWithoutTheirCharacters) {
  TuiWorld world(Script{});
  auto pane = world.start("", 100, 30, "TAVIK_LOG=tavik::tui::runner::event_loop_entry=debug");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"C-r"});
  ASSERT_TRUE(pane->wait_for("Search prompts")) << pane->screen();
  pane->keys({"z"});
  pane->keys({"q"});
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Search prompts")) << pane->screen();
  leave_cleanly(*pane);
  const std::string log = read_text_file(world.root() / "tavik.log");
  auto count = [&](const std::string& code) {
    const std::regex line("paste: Key event received code=\"" + code + "\" kind=Press modifiers=([A-Z]+)");
    std::size_t n = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) ++n;
    return n;
  };
  // Only the two letters typed into the search are plain characters; Ctrl+R opened it and Esc
  // closed it, neither reaching the composer.
  EXPECT_EQ(count("Key\\(Char, Press\\)"), 2u) << log;
  EXPECT_GE(count("Key\\(Ctrl\\+Char, Press\\)"), 1u) << log;
  EXPECT_EQ(count("Key\\(Esc, Press\\)"), 1u) << log;
  EXPECT_EQ(log.find("'z'"), std::string::npos) << log;
  EXPECT_EQ(log.find("'q'"), std::string::npos) << log;
}

// A "!" typed at the start of a draft turns it into a shell command without being typed, and
// Backspace there turns it back; a typed tab goes out as four spaces.
TEST_F(TuiInputE2e, BangAndBackspaceAtTheStartSwitchShellInputAndTabsBecomeSpaces) {
  Script script;
  script.responses = {text_response("spaced out")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("echo hi");
  ASSERT_TRUE(pane->wait_for("echo hi")) << pane->screen();
  pane->keys({"Home", "!"});
  ASSERT_TRUE(pane->wait_for(" bash ")) << pane->screen();
  EXPECT_EQ(pane->screen().find("!echo hi"), std::string::npos) << pane->screen();
  pane->keys({"BSpace"});
  ASSERT_TRUE(pane->wait_gone(" bash ")) << pane->screen();
  EXPECT_NE(pane->screen().find("echo hi"), std::string::npos) << "nothing was deleted: " << pane->screen();

  pane->keys({"End"});
  pane->keys(std::vector<std::string>(std::string("echo hi").size(), "BSpace"));
  ASSERT_TRUE(pane->wait_gone("echo hi")) << pane->screen();
  pane->type("a");
  pane->keys({"Tab"});
  pane->type("b");
  ASSERT_TRUE(pane->wait_for("a    b")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("spaced out")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "a    b");
  leave_cleanly(*pane);
}

// "?" on the empty composer opens the shortcut help; Backspace, with nothing before the cursor to
// take, puts it away again.
TEST_F(TuiInputE2e, BackspaceOnTheEmptyComposerPutsAwayTheShortcutHelp) {
  Script script;
  script.responses = {text_response("unused")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("?");
  ASSERT_TRUE(pane->wait_for(" Help ")) << pane->screen();
  pane->keys({"BSpace"});
  ASSERT_TRUE(pane->wait_gone(" Help ")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  leave_cleanly(*pane);
}

// A bracketed paste of many lines becomes one chip that stands for the text until it is sent.
TEST_F(TuiInputE2e, ABracketedPasteOfManyLinesBecomesOneChip) {
  Script script;
  script.responses = {text_response("read the paste")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("look: ");
  pane->paste("alpha\nbeta\ngamma\ndelta\nepsilon");
  ASSERT_TRUE(pane->wait_for("[Pasted text #1 +4 lines]")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 0u);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("read the paste")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "look: alpha\nbeta\ngamma\ndelta\nepsilon");
  leave_cleanly(*pane);
}

// Keys that come in one burst a second after a bracketed paste are the user's typing, not more of
// that paste (the terminal marked where the paste ended): they show in the composer beside the
// chip, and the request carries them where they stand. Typed slowly they show the same.
TEST_F(TuiInputE2e, ABurstTypedAfterABracketedPasteShowsBesideItsChip) {
  std::string pasted;
  for (int i = 0; i < 30; ++i) pasted += (i ? "\n" : "") + std::string("pasted line ") + std::to_string(i);
  for (const bool one_burst : {true, false}) {
    SCOPED_TRACE(one_burst ? "in one burst" : "a key every 0.2 s");
    Script script;
    script.responses = {text_response("read the paste and the word")};
    TuiWorld world(std::move(script));
    auto pane = world.start("");
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->paste(pasted);
    ASSERT_TRUE(pane->wait_for("[Pasted text #1 +29 lines]")) << pane->screen();
    std::this_thread::sleep_for(1s);
    if (one_burst) {
      pane->type(" post");
    } else {
      for (const char c : std::string(" post")) {
        pane->type(std::string(1, c));
        std::this_thread::sleep_for(200ms);
      }
    }
    ASSERT_TRUE(pane->wait_for("[Pasted text #1 +29 lines] post")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("read the paste and the word")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    EXPECT_EQ(last_user_text(world.server().request_json(0)), pasted + " post");
    leave_cleanly(*pane);
  }
}

// A pasted block of code goes out as it was pasted: the indentation of its first line and the
// blank line at its end are part of it.
TEST_F(TuiInputE2e, APastedIndentedBlockKeepsItsFirstLineIndentation) {
  Script script;
  script.responses = {text_response("read the code")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string code = "    if (ready) {\n        go();\n        wait();\n    }\n    done();\n        return 0;\n";
  pane->paste(code);
  ASSERT_TRUE(pane->wait_for("[Pasted text #1")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("read the code")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)), code);
  leave_cleanly(*pane);
}

// A prompt typed while a turn runs goes to the session's shared queue: the running turn takes it
// before its next model request, shows it in the transcript, and it does not run again after.
TEST_F(TuiInputE2e, APromptTypedDuringATurnIsTakenByThatTurnBeforeItsNextRequest) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "notes.txt").string();
  std::ofstream(path) << "alpha\n";
  // The call that keeps the turn going is held until the second prompt waits in the queue.
  ScriptedResponse read = tool_use_response("toolu_q", "Read", {{"file_path", path}}, 4);
  const auto queued = std::make_shared<std::atomic<bool>>(false);
  read.hold_while = [queued] { return !queued->load(); };
  world.server().push(read);
  world.server().push(text_response("handled both"));
  auto pane = world.start("");
  ask(*pane, "read the notes");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  submit(*pane, "and mention the weather");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  queued->store(true);
  ASSERT_TRUE(pane->wait_for("handled both")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(world.server().requests().size(), 2u) << "the queued prompt ran inside the turn, not after it";
  EXPECT_NE(world.server().request_json(1).dump().find("and mention the weather"), std::string::npos);
  EXPECT_EQ(world.server().request_json(0).dump().find("and mention the weather"), std::string::npos);
  const std::string screen = pane->screen();
  EXPECT_LT(screen.find("Read ("), screen.find("and mention the weather")) << screen;
  EXPECT_LT(screen.find("and mention the weather"), screen.find("handled both")) << screen;
  // Nothing waits any more: Up recalls history, not a queued prompt.
  EXPECT_EQ(screen.find("Press up to edit queued messages"), std::string::npos) << screen;
  leave_cleanly(*pane);
}

// A queued prompt that mentions a directory takes the directory's listing with it, as it was when
// the prompt was queued: the running turn that takes it reads the listing after the prompt (a
// file added later is not in it), and the transcript shows the prompt as typed.
TEST_F(TuiInputE2e, APromptQueuedWithADirectoryMentionReachesTheRunningTurnWithItsListing) {
  TuiWorld world(Script{});
  std::filesystem::create_directories(world.work() / "lib");
  std::ofstream(world.work() / "lib" / "a.txt") << "a\n";
  const std::string path = (world.work() / "notes.txt").string();
  std::ofstream(path) << "alpha\n";
  ScriptedResponse read = tool_use_response("toolu_q", "Read", {{"file_path", path}}, 4);
  const auto queued = std::make_shared<std::atomic<bool>>(false);
  read.hold_while = [queued] { return !queued->load(); };
  world.server().push(read);
  world.server().push(text_response("handled both"));
  auto pane = world.start("");
  ask(*pane, "read the notes");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  submit(*pane, "and list @lib now");
  ASSERT_TRUE(pane->wait_for("Press up to edit queued messages")) << pane->screen();
  std::ofstream(world.work() / "lib" / "late.txt") << "late\n";
  queued->store(true);
  ASSERT_TRUE(pane->wait_for("handled both")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(world.server().requests().size(), 2u) << "the queued prompt ran inside the turn, not after it";
  const std::string request = world.server().request_json(1).dump();
  EXPECT_NE(request.find("and list @lib now\\n\\nDirectory listing for lib:\\na.txt"), std::string::npos) << request;
  EXPECT_EQ(request.find("late.txt"), std::string::npos) << request;
  EXPECT_EQ(request.find("tavik-queued-user-model-text"), std::string::npos) << request;
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("and list @lib now"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Directory listing for"), std::string::npos) << screen;
  leave_cleanly(*pane);
}

// An inline interface borrows the full screen while a view that needs it is open and comes back
// to the inline viewport when it closes; the conversation stays, and the scrollback holds each
// entry once, the ones written before the switch and after it alike.
TEST_F(TuiInputE2e, InlineModeBorrowsTheFullScreenForADialogAndComesBack) {
  Script script;
  script.responses = {text_response("first answer text"), text_response("second answer text")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  submit(*pane, "first question");
  ASSERT_TRUE(pane->wait_for("first answer text")) << pane->screen();
  ask(*pane, "/help");
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "1")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("continue an earlier session of this project")) << pane->screen();
  // The full-screen frame, header first.
  EXPECT_TRUE(pane->screen().starts_with(" * Tavik v0.1.2")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
  ask(*pane, "second question");
  ASSERT_TRUE(pane->wait_for("second answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "first question"), 1u) << all;
  EXPECT_EQ(count_of(all, "first answer text"), 1u) << all;
  EXPECT_EQ(count_of(all, "second question"), 1u) << all;
  EXPECT_EQ(count_of(all, "second answer text"), 1u) << all;
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 1u) << all;
  EXPECT_LT(all.find("first answer text"), all.find("second question")) << all;
  EXPECT_LT(all.find("second answer text"), all.find("To resume this conversation:")) << all;
  EXPECT_EQ(count_of(all, "continue an earlier session of this project"), 0u) << "the dialog stays off the scrollback";
}

// The settings dialog opens in the inline viewport, the main screen kept: its keys choose and
// change options, the Status tab reads what was changed, and once it closes the conversation
// goes on below the earlier one with each entry once and none of the dialog in the scrollback.
TEST_F(TuiInputE2e, InlineModeShowsTheSettingsDialogInItsViewport) {
  Script script;
  script.responses = {text_response("first answer text"), text_response("second answer text")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "first question");
  ASSERT_TRUE(pane->wait_for("first answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "/config");
  ASSERT_TRUE(pane->wait_for("> UI mode: Inline")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> Permissions: Default")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("> Permissions: Don't Ask")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "/config status");
  ASSERT_TRUE(pane->wait_for("Permission mode: dontAsk")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Permission mode: dontAsk")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "second question");
  ASSERT_TRUE(pane->wait_for("second answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  std::size_t at = 0;
  for (const std::string line : {"first question", "first answer text", "second question", "second answer text",
                                 "To resume this conversation:"}) {
    EXPECT_EQ(count_of(all, line), 1u) << line << "\n" << all;
    const auto found = all.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " is missing or out of order\n" << all;
    at = found;
  }
  EXPECT_EQ(count_of(all, "Tavik v0.1.2"), 1u) << all;
  EXPECT_EQ(all.find("Config options"), std::string::npos) << "the dialog stays off the scrollback\n" << all;
  EXPECT_EQ(all.find("Permission mode:"), std::string::npos) << all;
}

// While a turn runs, the inline viewport is the turn's: /tasks shows the Background tasks dialog
// on the alternate screen instead, Esc gives the inline view back with the turn still running, and
// its answer then lands in the scrollback once.
TEST_F(TuiInputE2e, InlineTasksDuringATurnBorrowTheFullScreen) {
  TuiWorld world(Script{});
  ScriptedResponse answer = text_response("overlay answer text");
  const auto go = std::make_shared<std::atomic<bool>>(false);
  answer.hold_while = [go] { return !go->load(); };
  world.server().push(answer);
  auto pane = world.start("--ui-mode inline");
  ask(*pane, "a held question");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  submit(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "1")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Background tasks \u2500"), std::string::npos) << pane->screen();
  go->store(true);
  ASSERT_TRUE(pane->wait_for("overlay answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "a held question"), 1u) << all;
  EXPECT_EQ(count_of(all, "overlay answer text"), 1u) << all;
  EXPECT_EQ(count_of(all, " Background tasks \u2500"), 0u) << "the dialog stays off the scrollback";
}

// The Agent View opened while a turn runs stays in the inline viewport, under a row of the running
// turn; left with Right, it gives the composer back and the answer lands in the scrollback once.
TEST_F(TuiInputE2e, InlineAgentViewDuringATurnLeavesTheTurnARowAboveIt) {
  TuiWorld world(Script{});
  ScriptedResponse answer = text_response("answer after the view");
  const auto go = std::make_shared<std::atomic<bool>>(false);
  answer.hold_while = [go] { return !go->load(); };
  world.server().push(answer);
  auto pane = world.start("--ui-mode inline");
  ask(*pane, "a held question");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  submit(*pane, "/background-agents");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  std::vector<std::string> rows;
  std::istringstream lines(pane->screen());
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 2u) << pane->screen();
  EXPECT_EQ(rows[0].find(" Agent View "), std::string::npos) << "the turn keeps the top row\n" << pane->screen();
  EXPECT_NE(rows[1].find(" Agent View "), std::string::npos) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  go->store(true);
  ASSERT_TRUE(pane->wait_for("answer after the view", kPaneWait, true)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "answer after the view"), 1u) << all;
  EXPECT_EQ(count_of(all, " Agent View "), 0u) << "the view stays off the scrollback\n" << all;
}

// A dialog opened while a turn runs shares the inline viewport with it: the answer that comes
// meanwhile waits under the dialog and reaches the scrollback once, the dialog never.
TEST_F(TuiInputE2e, InlineSettingsDuringATurnStayInTheViewport) {
  TuiWorld world(Script{});
  ScriptedResponse answer = text_response("answer under the dialog");
  const auto go = std::make_shared<std::atomic<bool>>(false);
  answer.hold_while = [go] { return !go->load(); };
  world.server().push(answer);
  auto pane = world.start("--ui-mode inline");
  ask(*pane, "a held question");
  ASSERT_TRUE(world.server().wait_for_requests(1, 30s)) << pane->screen();
  submit(*pane, "/config");
  ASSERT_TRUE(pane->wait_for("Config options")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  go->store(true);
  ASSERT_TRUE(pane->wait_for("answer under the dialog", kPaneWait, true)) << pane->screen(true);
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Config options")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "a held question"), 1u) << all;
  EXPECT_EQ(count_of(all, "answer under the dialog"), 1u) << all;
  EXPECT_EQ(count_of(all, "Config options"), 0u) << "the dialog stays off the scrollback\n" << all;
}

// Ctrl+O in the inline interface shows the whole transcript again on the alternate screen; q
// gives the inline view back, and the scrollback still holds each entry once.
TEST_F(TuiInputE2e, CtrlOInInlineModeOpensTheTranscriptPager) {
  Script script;
  script.responses = {text_response("first answer text"), text_response("second answer text")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "first question");
  ASSERT_TRUE(pane->wait_for("first answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "1")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Transcript pager ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("q/Esc/Ctrl+O to close")) << pane->screen();
  const std::string paged = pane->screen();
  EXPECT_NE(paged.find("first question"), std::string::npos) << paged;
  EXPECT_NE(paged.find("first answer text"), std::string::npos) << paged;
  pane->keys({"q"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "second question");
  ASSERT_TRUE(pane->wait_for("second answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(count_of(all, "first answer text"), 1u) << all;
  EXPECT_EQ(count_of(all, "second answer text"), 1u) << all;
  EXPECT_EQ(count_of(all, "Transcript pager"), 0u) << "the pager stays off the scrollback\n" << all;
}

// A permission question that opens while the pager is shown closes the pager: the pager draws the
// transcript as it was when it opened, so the question would otherwise wait behind it unseen. The
// inline view then shows the question, and its answer goes to the call.
TEST_F(TuiInputE2e, AQuestionThatOpensBehindThePagerClosesIt) {
  auto paged = std::make_shared<std::atomic<bool>>(false);
  ScriptedResponse asks = tool_use_response("toolu_pg", "Bash", {{"command", "echo from-behind"}});
  asks.hold_while = [paged] { return !paged->load(); };
  Script script;
  script.responses = {text_response("first answer text"), std::move(asks), text_response("Ran it.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline");
  ask(*pane, "first question");
  ASSERT_TRUE(pane->wait_for("first answer text")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "run something");
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "1")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Transcript pager ")) << pane->screen();
  paged->store(true);
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Transcript pager"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// The screen's row and column (0-based) where `needle` is shown; {-1, -1} when it is not.
std::pair<int, int> find_on_screen(const std::string& screen, const std::string& needle) {
  int row = 0;
  std::size_t start = 0;
  while (start <= screen.size()) {
    const std::size_t nl = screen.find('\n', start);
    const std::string line = screen.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (const std::size_t col = line.find(needle); col != std::string::npos) return {row, int(col)};
    if (nl == std::string::npos) break;
    start = nl + 1;
    ++row;
  }
  return {-1, -1};
}

// An SGR mouse report (1-based cells on the wire).
std::string mouse(int button, int column, int row, bool release = false) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(column + 1) + ";" + std::to_string(row + 1) +
         (release ? "m" : "M");
}

// Dragging over transcript rows in full-screen mode shows them selected and, on release, puts
// those rows whole on the clipboard through the terminal; a click without a drag copies nothing.
TEST_F(TuiInputE2e, DraggingOverTheTranscriptCopiesTheSelectedRows) {
  Script script;
  script.responses = {text_response("alpha row of the answer\n\nbeta row of the answer\n\ngamma row of the answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("");
  pane->accept_clipboard();
  ask(*pane, "three rows please");
  ASSERT_TRUE(pane->wait_for("gamma row of the answer")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string screen = pane->screen();
  const auto [top, left] = find_on_screen(screen, "alpha row");
  const auto [bottom, right] = find_on_screen(screen, "gamma row");
  ASSERT_GE(top, 0) << screen;
  ASSERT_GT(bottom, top) << screen;

  pane->raw(mouse(0, left + 2, top) + mouse(0, left + 2, top, true));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pane->clipboard(), "") << "a click alone copies nothing";

  pane->raw(mouse(0, left + 2, top));
  pane->raw(mouse(32, left + 5, top + 1));
  pane->raw(mouse(32, left + 4, bottom));
  pane->raw(mouse(0, left + 4, bottom, true));
  std::string copied;
  for (int i = 0; i < 100 && copied.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    copied = pane->clipboard();
  }
  // Whole rows, without their trailing blanks, the blank rows between them included.
  EXPECT_NE(copied.find("alpha row of the answer"), std::string::npos) << copied;
  EXPECT_NE(copied.find("beta row of the answer"), std::string::npos) << copied;
  EXPECT_TRUE(copied.ends_with("gamma row of the answer")) << copied;
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), bottom - top) << copied;
  // The selection is drawn in reverse video; Ctrl+C over it only copies it again (no exit is
  // begun), and Esc lets go of it.
  EXPECT_NE(pane->styled_screen().find("\x1b[7m"), std::string::npos);
  pane->keys({"C-c"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pane->screen().find("press Ctrl+C again to exit"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->styled_screen().find("\x1b[7m"), std::string::npos);
  EXPECT_TRUE(pane->clipboard().ends_with("gamma row of the answer")) << pane->clipboard();
  pane->keys({"Escape"});
  bool released = false;
  for (int i = 0; i < 100 && !released; ++i) {
    std::this_thread::sleep_for(50ms);
    released = pane->styled_screen().find("\x1b[7m") == std::string::npos;
  }
  EXPECT_TRUE(released) << pane->styled_screen();
  leave_cleanly(*pane);
}

// The wheel scrolls the transcript back and forth in full-screen mode.
TEST_F(TuiInputE2e, TheMouseWheelScrollsTheTranscript) {
  std::string long_answer;
  for (int i = 1; i <= 60; ++i) long_answer += "numbered line " + std::to_string(i) + "\n\n";
  Script script;
  script.responses = {text_response(long_answer)};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30);
  ask(*pane, "count for me");
  ASSERT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::string wheel_up;
  for (int i = 0; i < 40; ++i) wheel_up += mouse(64, 10, 5);
  pane->raw(wheel_up);
  ASSERT_TRUE(pane->wait_gone("numbered line 60")) << pane->screen();
  std::string wheel_down;
  for (int i = 0; i < 80; ++i) wheel_down += mouse(65, 10, 5);
  pane->raw(wheel_down);
  ASSERT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();
  leave_cleanly(*pane);
}

// The "numbered line N" numbers on the screen, smallest and largest.
std::pair<int, int> numbered_lines_shown(const std::string& screen) {
  int lo = 1 << 30, hi = 0;
  const std::string mark = "numbered line ";
  for (std::size_t at = screen.find(mark); at != std::string::npos; at = screen.find(mark, at + 1)) {
    const int n = std::atoi(screen.c_str() + at + mark.size());
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  return {lo, hi};
}

// Page Up moves the transcript one page, so the rows just above the old top come into view (not
// the start of the conversation); Page Down comes back to the end, and so does a paste made while
// the view is up.
TEST_F(TuiInputE2e, PageKeysMoveTheTranscriptOnePageAndAPasteBringsItBack) {
  std::string long_answer;
  for (int i = 1; i <= 60; ++i) long_answer += "numbered line " + std::to_string(i) + "\n\n";
  Script script;
  script.responses = {text_response(long_answer)};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("count for me");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const auto [top_before, bottom_before] = numbered_lines_shown(pane->screen());
  ASSERT_EQ(bottom_before, 60) << pane->screen();
  pane->keys({"PPage"});
  ASSERT_TRUE(pane->wait_gone("numbered line 60")) << pane->screen();
  const std::string paged = pane->screen();
  const auto [top_after, bottom_after] = numbered_lines_shown(paged);
  EXPECT_LT(bottom_after, top_before) << paged;
  EXPECT_GE(bottom_after, top_before - 1) << "one page, not more\n" << paged;
  EXPECT_GT(top_after, 1) << paged;
  pane->keys({"NPage"});
  ASSERT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();

  pane->keys({"PPage"});
  ASSERT_TRUE(pane->wait_gone("numbered line 60")) << pane->screen();
  pane->paste("one\ntwo\nthree\nfour\nfive");
  ASSERT_TRUE(pane->wait_for("[Pasted text #1 +4 lines]")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();
  EXPECT_EQ(numbered_lines_shown(pane->screen()).second, 60) << pane->screen();
  pane->keys({"C-c"});  // the composer is emptied, so the double Ctrl+C that leaves starts clean
  ASSERT_TRUE(pane->wait_gone("[Pasted text")) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("EXIT=0")) << pane->screen();
}

// The user scrolls up while a turn runs: when it ends well, the view stays where they are reading;
// the new answer waits below until they come back to the end.
TEST_F(TuiInputE2e, ATurnThatEndsWellLeavesAScrolledUpViewWhereItIs) {
  std::string long_answer;
  for (int i = 1; i <= 60; ++i) long_answer += "numbered line " + std::to_string(i) + "\n\n";
  auto released = std::make_shared<std::atomic<bool>>(false);
  Script script;
  script.responses = {text_response(long_answer), text_response("the second answer")};
  script.responses[1].hold_while = [released] { return !released->load(); };
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30);
  ask(*pane, "count for me");
  ASSERT_TRUE(pane->wait_for("numbered line 60")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "and again");
  ASSERT_TRUE(world.server().wait_for_requests(2, std::chrono::seconds(30))) << pane->screen();
  pane->keys({"PPage"});
  ASSERT_TRUE(pane->wait_gone("numbered line 60")) << pane->screen();
  const auto [top_up, bottom_up] = numbered_lines_shown(pane->screen());
  released->store(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string after = pane->screen();
  EXPECT_EQ(after.find("the second answer"), std::string::npos) << after;
  EXPECT_EQ(numbered_lines_shown(after), std::make_pair(top_up, bottom_up)) << after;
  pane->keys({"C-End"});
  ASSERT_TRUE(pane->wait_for("the second answer")) << pane->screen();
  leave_cleanly(*pane);
}

// One turn run live and stored, then written again as the `turns` turns that followed it
// ("prompt 1" .. "answer <turns>"). Leaves the world ready for `--continue`.
void store_long_conversation(TuiWorld& world, int turns) {
  {
    auto pane = world.start("", 100, 30);
    ask(*pane, "prompt 0");
    ASSERT_TRUE(pane->wait_for("answer 0")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
  }
  std::filesystem::path file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (e.path().extension() == ".jsonl") file = e.path();
  ASSERT_FALSE(file.empty());
  std::vector<nlohmann::json> rows;
  nlohmann::json prompt, answer;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      nlohmann::json row = nlohmann::json::parse(line);
      const std::string text = row.dump();
      if (row.value("type", "") == "user" && text.find("prompt 0") != std::string::npos) prompt = row;
      if (row.value("type", "") == "assistant" && text.find("answer 0") != std::string::npos) answer = row;
      rows.push_back(std::move(row));
    }
  }
  ASSERT_TRUE(prompt.is_object() && answer.is_object()) << read_text_file(file);
  std::string parent = rows.back().value("uuid", "");
  std::string stored;
  for (const auto& row : rows) stored += row.dump() + "\n";
  for (int i = 1; i <= turns; ++i) {
    for (nlohmann::json row : {prompt, answer}) {
      const bool user = row["type"] == "user";
      std::string text = row.dump();
      const std::string from = user ? "prompt 0" : "answer 0";
      text.replace(text.find(from), from.size(), (user ? "prompt " : "answer ") + std::to_string(i));
      row = nlohmann::json::parse(text);
      row["uuid"] = (user ? "p-" : "a-") + std::to_string(i);
      row["parentUuid"] = parent;
      parent = row["uuid"];
      stored += row.dump() + "\n";
    }
  }
  std::ofstream(file, std::ios::trunc) << stored;
}

constexpr int kLongTurns = 1500;

// A conversation long enough to be shown from its end alone (`store_long_conversation` of
// kLongTurns turns), continued: the pane once its last answer shows, or null with the failure
// recorded.
std::unique_ptr<TmuxPane> continue_long_conversation(TuiWorld& world, int columns = 100, int rows = 30) {
  store_long_conversation(world, kLongTurns);
  if (::testing::Test::HasFatalFailure()) return nullptr;
  auto pane = world.start("--continue", columns, rows);
  if (!pane->wait_for("answer " + std::to_string(kLongTurns))) {
    ADD_FAILURE() << pane->screen();
    return nullptr;
  }
  return pane;
}

// A prompt sent, its answer shown and the interface idle again.
void ask_until_idle(TmuxPane& pane, const std::string& prompt, const std::string& answer) {
  ask(pane, prompt);
  ASSERT_TRUE(pane.wait_for(answer)) << pane.screen();
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
}

// The newest answer on a screen ("answer <n>"), 0 for none.
int newest_answer(const std::string& screen) {
  int newest = 0;
  for (std::size_t at = screen.find("answer "); at != std::string::npos; at = screen.find("answer ", at + 1))
    newest = std::max(newest, std::atoi(screen.c_str() + at + 7));
  return newest;
}

// A continued conversation many screens long shows its end, and the keys reach all of it: Page Up
// goes one page up from the end, Ctrl+Home reaches its first prompt and Ctrl+End its last answer.
TEST_F(TuiInputE2e, ALongContinuedConversationScrollsFromItsFirstPromptToItsLastAnswer) {
  Script script;
  script.responses = {text_response("answer 0")};
  TuiWorld world(std::move(script));
  constexpr int kTurns = 120;
  store_long_conversation(world, kTurns);
  if (HasFatalFailure()) return;

  auto pane = world.start("--continue", 100, 30);
  const std::string last = "answer " + std::to_string(kTurns);
  ASSERT_TRUE(pane->wait_for(last)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // One page up from the end, not from wherever a part of it would end.
  pane->keys({"PPage"});
  ASSERT_TRUE(pane->wait_gone(last)) << pane->screen();
  const std::string paged = pane->screen();
  EXPECT_GE(newest_answer(paged), kTurns - 12) << paged;
  pane->keys({"C-Home"});
  ASSERT_TRUE(pane->wait_for("\u276f prompt 0\n")) << pane->screen();
  EXPECT_EQ(pane->screen().find(last), std::string::npos) << pane->screen();
  pane->keys({"C-End"});
  ASSERT_TRUE(pane->wait_for(last)) << pane->screen();
  leave_cleanly(*pane);
}

// A conversation long enough to be shown from its end before the rest is read: what is
// asked as soon as the end shows acts on the whole of it. The rewind list opened at once holds
// every prompt, from the last to the first.
TEST_F(TuiInputE2e, WhatIsAskedAsSoonAsALongContinuedConversationShowsActsOnAllOfIt) {
  Script script;
  script.responses = {text_response("answer 0")};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world);
  ASSERT_TRUE(pane);
  ask(*pane, "/rewind");
  ASSERT_TRUE(pane->wait_for("> prompt " + std::to_string(kLongTurns))) << pane->screen();
  pane->keys({"Home"});
  ASSERT_TRUE(pane->wait_for("> prompt 0 ")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("> prompt 0 ")) << pane->screen();
  leave_cleanly(*pane);
}

// A conversation long enough to be shown from its end alone goes on as the user prompts; paging up
// from the end goes on past the rows first shown, one page at a time, each page showing the turns
// just above the last (the rows brought in above do not move the view), and Ctrl+Home reaches the
// first prompt.
TEST_F(TuiInputE2e, ALongContinuedConversationGoesOnAndPagesUpPastItsEndToItsFirstPrompt) {
  Script script;
  script.responses = {text_response("answer 0"), text_response("the answer after the resume")};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world);
  ASSERT_TRUE(pane);
  ask_until_idle(*pane, "a prompt after the resume", "the answer after the resume");
  if (HasFatalFailure()) return;
  ASSERT_EQ(world.server().requests().size(), 2u);

  // Past the rows shown first (about 130 turns from the end on this screen) and the piece above
  // them brought in as the view came near it.
  int newest = kLongTurns + 1;
  for (int page = 0; newest > kLongTurns - 300; ++page) {
    ASSERT_LT(page, 120) << pane->screen();
    const std::string before = pane->screen();
    pane->keys({"PPage"});
    ASSERT_TRUE(eventually([&] { return pane->screen() != before; }, std::chrono::seconds(20))) << before;
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const int shown = newest_answer(pane->screen());
    ASSERT_GT(shown, 0) << pane->screen();
    ASSERT_LT(shown, newest) << "page " << page << "\n" << pane->screen();
    ASSERT_GE(shown, newest - 12) << "page " << page << " jumped\n" << pane->screen();
    newest = shown;
  }
  pane->keys({"C-Home"});
  ASSERT_TRUE(pane->wait_for("\u276f prompt 0\n")) << pane->screen();
  pane->keys({"C-End"});
  ASSERT_TRUE(pane->wait_for("the answer after the resume")) << pane->screen();
  leave_cleanly(*pane);
}

// A long continued conversation left at its end, its older rows never brought in, still logs once
// what its replay processed: the total of every stored row (all were read), and fewer of them
// committed, the older ones never replayed.
TEST_F(TuiInputE2e, ALongContinuedConversationLeftAtItsEndLogsWhatItsReplayProcessedOnce) {
  Script script;
  script.responses = {text_response("answer 0")};
  TuiWorld world(std::move(script));
  store_long_conversation(world, kLongTurns);
  if (HasFatalFailure()) return;
  auto pane = world.start("--continue", 100, 30, "TAVIK_LOG=info");
  ASSERT_TRUE(pane->wait_for("answer " + std::to_string(kLongTurns))) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
  const std::string log = read_text_file(world.root() / "tavik.log");
  const std::regex summary("replay: transcript entries processed total=([0-9]+) committed=([0-9]+)");
  const auto found = std::sregex_iterator(log.begin(), log.end(), summary);
  ASSERT_EQ(std::distance(found, std::sregex_iterator()), 1) << log;
  // The turns written in, and the first session's prompt and answer at least.
  EXPECT_GE(std::stol((*found)[1]), 2 * kLongTurns + 2) << log;
  const long committed = std::stol((*found)[2]);
  EXPECT_GT(committed, 0) << log;
  EXPECT_LT(committed, 2 * kLongTurns) << log;
}

// The top of a long continued conversation reached while an answer streams in: the first prompt
// shows, and back at the end the answer goes on and ends once, below the prompt it answers.
TEST_F(TuiInputE2e, TheTopOfALongContinuedConversationReachedWhileAnAnswerStreamsKeepsTheAnswer) {
  Script script;
  ScriptedResponse slow =
      text_response("the streamed answer arrives in seven parts",
                    {"the streamed ", "answer ", "arrives ", "in ", "seven ", "par", "ts"});
  slow.delay_between_events = 300ms;
  script.responses = {text_response("answer 0"), std::move(slow)};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world);
  ASSERT_TRUE(pane);
  ask(*pane, "a prompt after the resume");
  ASSERT_TRUE(pane->wait_for("the streamed")) << pane->screen();
  pane->keys({"C-Home"});
  ASSERT_TRUE(pane->wait_for("\u276f prompt 0\n")) << pane->screen();
  pane->keys({"C-End"});
  ASSERT_TRUE(pane->wait_for("the streamed answer arrives in seven parts")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string screen = pane->screen();
  const std::size_t prompt_at = screen.find("a prompt after the resume");
  const std::size_t answer_at = screen.find("the streamed answer arrives in seven parts");
  ASSERT_NE(prompt_at, std::string::npos) << screen;
  EXPECT_LT(prompt_at, answer_at) << screen;
  EXPECT_EQ(screen.find("the streamed answer", answer_at + 1), std::string::npos) << screen;
  pane->keys({"C-Home"});
  ASSERT_TRUE(pane->wait_for("\u276f prompt 0\n")) << pane->screen();
  leave_cleanly(*pane);
}

// A goal set in a long continued conversation is checked against the conversation's recent text
// as far up as the check reads, past the rows first shown.
TEST_F(TuiInputE2e, AGoalCheckInALongContinuedConversationReadsPastItsEnd) {
  Script script;
  script.responses = {text_response("answer 0"), text_response("worked on the goal"),
                      text_response("{\"completed\": true, \"reason\": \"all turns read\"}")};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world);
  ASSERT_TRUE(pane);
  ask(*pane, "/goal read every turn");
  ASSERT_TRUE(pane->wait_for("Goal complete: all turns read")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 3u);
  // About 300 turns from the end: well above the rows first shown, within what the check reads.
  const std::string audit = world.server().request_json(2).dump();
  EXPECT_NE(audit.find("prompt 1200\\n"), std::string::npos) << audit.substr(0, 2000);
  leave_cleanly(*pane);
}

// Esc Esc after a prompt sent in a long continued conversation offers every prompt to go back to:
// the one just sent first, the conversation's first last.
TEST_F(TuiInputE2e, EscEscInALongContinuedConversationOffersItsFirstPrompt) {
  Script script;
  script.responses = {text_response("answer 0"), text_response("the answer after the resume")};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world);
  ASSERT_TRUE(pane);
  ask_until_idle(*pane, "a prompt after the resume", "the answer after the resume");
  if (HasFatalFailure()) return;
  // Both presses in one write: two tmux calls can land further apart than the double press.
  pane->burst({"Escape", "Escape"});
  ASSERT_TRUE(pane->wait_for("> a prompt after the resume")) << pane->screen();
  pane->keys({"Home"});
  ASSERT_TRUE(pane->wait_for("> prompt 0 ")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("> prompt 0 ")) << pane->screen();
  leave_cleanly(*pane);
}

// /context in a long continued conversation counts every row of it, not only those shown.
TEST_F(TuiInputE2e, ContextInALongContinuedConversationCountsAllOfIt) {
  Script script;
  script.responses = {text_response("answer 0")};
  TuiWorld world(std::move(script));
  auto pane = continue_long_conversation(world, 160, 70);
  ASSERT_TRUE(pane);
  ask(*pane, "/context");
  ASSERT_TRUE(pane->wait_for("Messages (")) << pane->screen();
  const std::string screen = pane->screen();
  const int rows = std::atoi(screen.c_str() + screen.find("Messages (") + 10);
  EXPECT_GE(rows, 2 * kLongTurns) << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Esc close")) << pane->screen();
  leave_cleanly(*pane);
}

// Shift+Tab steps the permission mode (default, plan, bypass, accept edits, auto, default), the
// footer names it, and the engine asks by it: in accept-edits mode a Write runs without a
// question. The two modes a background session may use only once accepted are recorded.
TEST_F(TuiInputE2e, ShiftTabCyclesThePermissionModeTheEngineAsksBy) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "accepted.txt").string();
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", path}, {"content", "written\n"}}, 1));
  world.server().push(text_response("Wrote it unasked."));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  for (const char* label : {"Plan mode", "Bypass permissions on", "Accept edits"}) {
    pane->keys({"BTab"});
    ASSERT_TRUE(pane->wait_for(std::string(label) + " (Shift+Tab to cycle)")) << label << "\n" << pane->screen();
  }
  submit(*pane, "write the file");
  ASSERT_TRUE(pane->wait_for("Wrote it unasked.")) << pane->screen();
  EXPECT_EQ(read_text_file(path), "written\n");
  pane->keys({"BTab"});
  ASSERT_TRUE(pane->wait_for("Auto (Shift+Tab to cycle)")) << pane->screen();
  pane->keys({"BTab"});
  ASSERT_TRUE(pane->wait_gone("Shift+Tab to cycle")) << pane->screen();
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  auto accepted = config.at("agentView").at("acceptedBackgroundPermissionModes").get<std::vector<std::string>>();
  std::sort(accepted.begin(), accepted.end());
  EXPECT_EQ(accepted, (std::vector<std::string>{"auto", "bypassPermissions"})) << config.dump();
  leave_cleanly(*pane);
}

// Ctrl+G is no key of the composer: no editor is started, the text stays as typed and typing
// goes on after it.
TEST_F(TuiInputE2e, CtrlGInTheComposerDoesNothing) {
  Script script;
  script.responses = {text_response("typed prompt received")};
  TuiWorld world(std::move(script));
  const auto editor = world.root() / "editor.sh";
  const auto seen = world.root() / "seen.txt";
  std::ofstream(editor) << "#!/bin/sh\ntouch " << shell_quote(seen.string()) << "\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  auto pane = world.start("", 100, 30, "VISUAL= EDITOR=" + shell_quote(editor.string()));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("draft from the composer");
  ASSERT_TRUE(pane->wait_for("draft from the composer")) << pane->screen();
  pane->keys({"C-g"});
  pane->type("!");
  ASSERT_TRUE(pane->wait_for("draft from the composer!")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(seen)) << "an editor was started";
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("typed prompt received")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "draft from the composer!");
  leave_cleanly(*pane);
}

// Images reach a prompt two ways: Ctrl+V takes the clipboard's image (read here from a stand-in
// xclip on PATH), and a bitmap file's path pasted into the terminal becomes the image itself,
// turned into PNG. Both go to the model as image blocks after the text; the chips name them.
TEST_F(TuiInputE2e, PastedImagesGoToTheModelWithThePrompt) {
  Script script;
  script.responses = {text_response("two images seen")};
  TuiWorld world(std::move(script));
  const auto bin = world.root() / "bin";
  std::filesystem::create_directories(bin);
  const std::string png("\x89PNG\r\n\x1a\nclipboard-image-bytes", 29);
  std::ofstream(world.root() / "clip.png", std::ios::binary) << png;
  std::ofstream(bin / "xclip") << "#!/bin/sh\ncase \"$*\" in *image/png*) exec cat "
                               << shell_quote((world.root() / "clip.png").string()) << ";; esac\necho plain text\n";
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  const auto shot = world.work() / "red dot.bmp";
  write_one_pixel_bitmap(shot);

  auto pane =
      world.start("", 120, 30, "WAYLAND_DISPLAY= DISPLAY=:99 PATH=" + shell_quote(bin.string() + ":/usr/bin:/bin"));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("compare ");
  pane->keys({"C-v"});
  ASSERT_TRUE(pane->wait_for("compare [Image #1]")) << pane->screen();
  // Nothing follows a chip: the blank before the next word is typed.
  pane->type(" with ");
  pane->paste("'" + shot.string() + "'");
  ASSERT_TRUE(pane->wait_for("with [Image #2]")) << pane->screen();
  EXPECT_EQ(pane->screen().find("red dot.bmp"), std::string::npos) << "the path is not pasted as text";
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("two images seen")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string body = world.server().request_json(0).dump();
  // base64 of the clipboard's PNG, as it was.
  EXPECT_NE(body.find("iVBORw0KGgpjbGlwYm9hcmQtaW1hZ2UtYnl0ZXM="), std::string::npos) << body.substr(0, 4000);
  EXPECT_NE(body.find("image/png"), std::string::npos);
  std::size_t pngs = 0;
  for (std::size_t at = body.find("\"iVBORw0K"); at != std::string::npos; at = body.find("\"iVBORw0K", at + 1)) ++pngs;
  EXPECT_EQ(pngs, 2u) << "the clipboard's PNG and the bitmap made into one";
  EXPECT_EQ(body.find("Qk06"), std::string::npos) << "the bitmap is never sent as a bitmap";
  EXPECT_EQ(last_user_text(world.server().request_json(0)).find("compare [Image #1] with [Image #2]"), 0u)
      << last_user_text(world.server().request_json(0));
  // The prompt history names both: the clipboard's image, which has no file name of its own, as
  // "Pasted image", the pasted file by its name.
  const std::string history = read_text_file(world.config_dir() / "history.jsonl");
  const auto entry = nlohmann::json::parse(history.substr(history.rfind('\n', history.size() - 2) + 1));
  const auto& pasted = entry.at("pastedContents");
  EXPECT_EQ(pasted.at("1").value("filename", ""), "Pasted image") << entry.dump();
  EXPECT_EQ(pasted.at("1").value("mediaType", ""), "image/png") << entry.dump();
  EXPECT_EQ(pasted.at("2").value("filename", ""), "red dot.bmp") << entry.dump();
  leave_cleanly(*pane);
}

// The rows of a prompt from its "❯" to the row before `next`.
std::string prompt_rows(const std::string& screen, const std::string& prompt, const std::string& next) {
  const std::size_t from = screen.find("\u276f " + prompt);
  const std::size_t to = screen.find(next, from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return {};
  std::string rows = screen.substr(from, to - from);
  while (!rows.empty() && (rows.back() == ' ' || rows.back() == '\n')) rows.pop_back();
  return rows;
}

// A prompt with a pasted image is drawn with its image, and can wait for a running turn: it is
// queued with its image, taken back with Up with its chip and queued again, and the model gets
// the image with it. A continued session draws the prompts as they were drawn live.
TEST_F(TuiInputE2e, APromptWithAnImageIsQueuedWithItAndDrawnWithItLiveAndAfterContinue) {
  TuiWorld world(Script{});
  const auto go = world.root() / "go";
  world.server().push(tool_use_response(
      "toolu_wait", "Bash", {{"command", "while [ ! -e " + shell_quote(go.string()) + " ]; do sleep 0.1; done"}}));
  world.server().push(text_response("first done"));
  world.server().push(text_response("second done"));
  const auto shot = world.work() / "dot.bmp";
  write_one_pixel_bitmap(shot);
  const std::string image_row = "\n\n  \u23bf  [Image #1]";  // after a blank row, as each block of a prompt
  std::string queued_live, typed_live;
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "run it");
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("\u203a allow once")) << pane->screen();
    pane->type("look at ");
    pane->paste("'" + shot.string() + "'");
    ASSERT_TRUE(pane->wait_for("look at [Image #1]")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_gone("1 queued message")) << pane->screen();
    // The text comes back with its chip, whose image the request below must carry.
    ASSERT_TRUE(pane->wait_for("look at [Image #1]")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("1 queued message")) << pane->screen();
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(pane->wait_for("first done")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->type("and this ");
    pane->paste("'" + shot.string() + "'");
    ASSERT_TRUE(pane->wait_for("and this [Image #1]")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("second done")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    queued_live = prompt_rows(pane->screen(), "look at", "\u25cf first done");
    typed_live = prompt_rows(pane->screen(), "and this", "\u25cf second done");
    leave_cleanly(*pane);
  }
  EXPECT_EQ(queued_live, "\u276f look at [Image #1]" + image_row);
  EXPECT_EQ(typed_live, "\u276f and this [Image #1]" + image_row);
  // Each prompt reached the model once, with its one image as a PNG after its text.
  ASSERT_EQ(world.server().requests().size(), 3u);
  for (std::size_t i : {1u, 2u}) {
    const std::string body = world.server().request_json(i).dump();
    std::size_t pngs = 0;
    for (std::size_t at = body.find("\"iVBORw0K"); at != std::string::npos; at = body.find("\"iVBORw0K", at + 1))
      ++pngs;
    EXPECT_EQ(pngs, i) << "request " << i << ": " << body.substr(0, 3000);
  }
  EXPECT_NE(world.server().request_json(1).dump().find("look at [Image #1]"), std::string::npos);
  // Both prompts' rows keep the numbers their images were pasted under.
  std::string stored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (e.path().extension() == ".jsonl") stored += read_text_file(e.path());
  std::size_t numbered = 0;
  for (std::size_t at = stored.find("\"imagePasteIds\":[1]"); at != std::string::npos;
       at = stored.find("\"imagePasteIds\":[1]", at + 1))
    ++numbered;
  EXPECT_EQ(numbered, 2u) << stored.substr(0, 4000);
  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("second done")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(prompt_rows(pane->screen(), "look at", "\u25cf first done"), queued_live) << pane->screen();
  EXPECT_EQ(prompt_rows(pane->screen(), "and this", "\u25cf second done"), typed_live) << pane->screen();
  leave_cleanly(*pane);
}

// A launch in auto mode starts in it and records it as accepted for background sessions.
TEST_F(TuiInputE2e, ALaunchInAutoModeIsRecordedAsAccepted) {
  TuiWorld world(Script{});
  auto pane = world.start("--permission-mode auto");
  ASSERT_TRUE(pane->wait_for("Auto (Shift+Tab to cycle)")) << pane->screen();
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_EQ(config.at("agentView").at("acceptedBackgroundPermissionModes"), nlohmann::json::array({"auto"}))
      << config.dump();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
