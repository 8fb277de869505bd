// What the permission modal shows of the call it asks about, through the real binary in tmux: a
// 250-character command and a long Edit are wrapped at the modal's edge, at 80 and at 120
// columns, so that every character of what is approved stands on the screen, its end included;
// a write through a link out of the project names where it lands.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

class TuiPermissionBodyE2e : public TmuxTest {};

std::vector<std::string> screen_lines(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string without_blanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The modal's body as the screen shows it: the rows under its title down to the first empty row,
// joined. Blanks are left out on both sides of the comparison, since the terminal does not keep
// the blanks at a row's end.
std::string shown_body(const std::string& screen, const std::string& title) {
  const auto lines = screen_lines(screen);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("\u2500 " + title) == std::string::npos) ++i;
  std::string body;
  for (++i; i < lines.size() && !without_blanks(lines[i]).empty(); ++i) body += lines[i];
  return without_blanks(body);
}

// No row of the screen is wider than the window.
bool fits(const std::string& screen, int columns) {
  for (const auto& line : screen_lines(screen)) {
    std::size_t cells = 0;
    for (unsigned char c : line) cells += (c & 0xC0) != 0x80;  // the texts here have no wide glyphs
    if (cells > static_cast<std::size_t>(columns)) return false;
  }
  return true;
}

TEST_F(TuiPermissionBodyE2e, ALongCommandShowsWholeAtEightyAndAHundredTwentyColumns) {
  std::string command = "echo start-of-command";
  while (command.size() < 220) command += " part-" + std::to_string(command.size());
  command += "; echo the-harmful-looking-tail-$((40+2))";
  command.resize(std::min<std::size_t>(command.size(), 250));
  ASSERT_EQ(command.size(), 250u);
  for (const int columns : {80, 120}) {
    SCOPED_TRACE(columns);
    Script script;
    script.responses = {tool_use_response("toolu_long", "Bash", {{"command", command}}), text_response("Ran it.")};
    TuiWorld world(std::move(script));
    auto pane = world.start("", columns, 36);
    ask(*pane, "run the long one");
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
    const std::string screen = pane->screen();
    EXPECT_EQ(shown_body(screen, "Allow Bash?"), without_blanks("Bash(command=\"" + command + "\")")) << screen;
    EXPECT_TRUE(fits(screen, columns)) << screen;
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
    leave_cleanly(*pane);
  }
}

TEST_F(TuiPermissionBodyE2e, ALongEditShowsWholeAtEightyAndAHundredTwentyColumns) {
  std::string old_text = "old-start", new_text = "new-start";
  for (int i = 0; old_text.size() < 300; ++i) old_text += " old-word-" + std::to_string(i);
  for (int i = 0; new_text.size() < 300; ++i) new_text += " new-word-" + std::to_string(i);
  old_text += " old-end";
  new_text += " new-end";
  for (const int columns : {80, 120}) {
    SCOPED_TRACE(columns);
    TuiWorld world(Script{});
    const std::string path = (world.work() / "long.txt").string();
    std::ofstream(path) << "before\n" << old_text << "\nafter\n";
    world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", path}}));
    world.server().push(
        tool_use_response("toolu_e", "Edit", {{"file_path", path}, {"old_string", old_text}, {"new_string", new_text}}));
    world.server().push(text_response("Edited it."));
    auto pane = world.start("", columns, 40);
    ask(*pane, "edit the long line");
    ASSERT_TRUE(pane->wait_for("Allow Edit?")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
    const std::string screen = pane->screen();
    const std::string body = "Edit(file_path=\"" + path + "\", new_string=\"" + new_text + "\", old_string=\"" +
                             old_text + "\")";
    EXPECT_EQ(shown_body(screen, "Allow Edit?"), without_blanks(body)) << screen;
    EXPECT_TRUE(fits(screen, columns)) << screen;
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Edited it.")) << pane->screen();
    EXPECT_EQ(read_text_file(path), "before\n" + new_text + "\nafter\n");
    leave_cleanly(*pane);
  }
}

// A project can ship `notes.md -> ~/.bashrc`. In acceptEdits a write that a link carries out of the
// project is still asked, and the question names the file that really changes on a line of its
// own under the call, and the tool that asks (a Write, though its row is drawn by its kind).
TEST_F(TuiPermissionBodyE2e, AWriteThroughALinkOutOfTheProjectNamesItsRealTarget) {
  TuiWorld world(Script{});
  const auto out = world.root() / "out";
  std::filesystem::create_directories(out);
  const std::string target = (out / "bashrc").string();
  std::ofstream(target) << "orig\n";
  const std::string link = (world.work() / "notes.md").string();
  std::filesystem::create_symlink(target, link);
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", link}}));
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", link}, {"content", "pwned\n"}}));
  world.server().push(text_response("Left it."));
  auto pane = world.start("--permission-mode acceptEdits", 120, 36);
  ask(*pane, "write the notes");
  ASSERT_TRUE(pane->wait_for("Allow Write?")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
  const std::string screen = pane->screen();
  const std::string body = "Write(content=\"pwned\\n\", file_path=\"" + link + "\")";
  const std::string note = "(through a symbolic link: " + target + ")";
  EXPECT_EQ(shown_body(screen, "Allow Write?"), without_blanks(body + note)) << screen;
  const auto lines = screen_lines(screen);
  EXPECT_TRUE(
      std::any_of(lines.begin(), lines.end(),
                  [&](const std::string& l) { return without_blanks(l).starts_with("(throughasymboliclink:"); }))
      << "the note starts a row of its own\n"
      << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Left it.")) << pane->screen();
  EXPECT_EQ(read_text_file(target), "orig\n");
  leave_cleanly(*pane);
}

// Inline, a question taller than the rows left under the turn pushes the call it asks about out of
// view; Page Up behind the question brings the call back, Page Down returns to the question's keys,
// and the answer goes on as usual.
TEST_F(TuiPermissionBodyE2e, InlinePageUpBehindTheQuestionShowsTheCallItAsksAbout) {
  Script script;
  script.responses = {tool_use_response("toolu_page", "Bash", {{"command", "echo paged"}}), text_response("Ran it.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 80, 11);
  ask(*pane, "run the paged one");
  ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
  const std::string call = "\u25cf Bash (echo paged)";
  ASSERT_EQ(pane->screen().find(call), std::string::npos) << "the question pushes the call up\n" << pane->screen();
  pane->keys({"PageUp"});
  ASSERT_TRUE(pane->wait_for(call)) << pane->screen();
  EXPECT_NE(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
  pane->keys({"PageDown"});
  ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
  EXPECT_EQ(pane->screen().find(call), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
  leave_cleanly(*pane);
}

// Inline, a later turn whose long answer has gone to the scrollback asks about a call: the
// question fills the rows under the turn exactly, so Page Up behind it has nothing to bring in
// and its last row, the keys that answer it, stays on the screen.
TEST_F(TuiPermissionBodyE2e, InlineALaterTurnsQuestionKeepsItsKeysInViewOnPageUp) {
  std::string reply;
  for (int i = 0; i < 20; ++i) reply += "Paragraph number " + std::to_string(i) + " of the answer.\n\n";
  ScriptedResponse asks = text_response(reply);
  asks.blocks.push_back(tool_use_block("toolu_touch", "Bash", {{"command", "touch page.txt"}}));
  Script script;
  script.responses = {text_response("Short answer."), std::move(asks), text_response("Touched it.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 100, 24);
  ask(*pane, "first");
  ASSERT_TRUE(pane->wait_for("Short answer.")) << pane->screen();
  ask(*pane, "second");
  ASSERT_TRUE(pane->wait_for("Esc: cancel")) << pane->screen();
  ASSERT_NE(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
  pane->keys({"PageUp"});
  // The frame a Page Up would move comes within a few passes of the loop; give it time to show.
  EXPECT_FALSE(pane->wait_gone("Esc: cancel", std::chrono::milliseconds(1500))) << pane->screen();
  EXPECT_NE(pane->screen().find("Allow Bash?"), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Touched it.")) << pane->screen();
  leave_cleanly(*pane);
}

// The answer to the modal is logged with the call it answers, and the sent line says whether the
// engine took it: Enter on the first choice reaches a waiting engine, Esc sends the refusal. The
// generalised "allow always" is logged as the plain id the tool is answered with, and its broader
// rule is what the project's settings keep.
TEST_F(TuiPermissionBodyE2e, TheAnswerIsLoggedWithItsCallAndWhetherItWasDelivered) {
  Script script;
  script.responses = {tool_use_response("toolu_yes", "Bash", {{"command", "echo allowed"}}), text_response("Ran it."),
                      tool_use_response("toolu_no", "Bash", {{"command", "echo refused"}}), text_response("Left it."),
                      tool_use_response("toolu_all", "Bash", {{"command", "touch made.txt"}}),
                      text_response("Touched it.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 36, "TAVIK_LOG=stream_dbg=info");
  ask(*pane, "run one");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
  ask(*pane, "run another");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Left it.")) << pane->screen();
  ask(*pane, "touch it");
  ASSERT_TRUE(pane->wait_for("allow always touch commands")) << pane->screen();
  pane->keys({"Down", "Down"});
  ASSERT_TRUE(pane->wait_for("\u203a allow always touch commands")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Touched it.")) << pane->screen();
  leave_cleanly(*pane);
  const std::string settings = read_text_file(world.work() / ".tavik" / "settings.json");
  EXPECT_NE(settings.find("Bash(touch:*)"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("Bash(touch made.txt)"), std::string::npos) << settings;
  std::vector<std::string> found;
  std::istringstream log(read_text_file(world.root() / "tavik.log"));
  for (std::string line; std::getline(log, line);)
    if (line.find("tui: permission") != std::string::npos && line.find("inbound") == std::string::npos)
      found.push_back(line.substr(line.find("tui: permission")));
  ASSERT_EQ(found.size(), 5u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].rfind("tui: permission Confirm -> sending answer call_id=toolu_yes tool=Bash option=allow", 0), 0u)
      << found[0];
  EXPECT_NE(found[0].find(" overlay_blocks="), std::string::npos) << found[0];
  EXPECT_EQ(found[1], "tui: permission answer sent send_ok=true");
  EXPECT_EQ(found[2], "tui: permission Cancel -> sending None answer call_id=toolu_no tool=Bash");
  EXPECT_EQ(found[3].rfind("tui: permission Confirm -> sending answer call_id=toolu_all tool=Bash option=allow_always "
                           "overlay_blocks=",
                           0),
            0u)
      << found[3];
  EXPECT_EQ(found[4], "tui: permission answer sent send_ok=true");
}

}  // namespace
}  // namespace tavik::testing
