// How the running interface shows what a turn did: an edit as a numbered diff, a markdown table
// as a drawn grid, long shell output folded, file tools with their one-line headers, and the
// configured colour theme. The real binary in tmux against the scripted model server.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/tui/tui_world.hpp"
#include "platform/json/json.hpp"
#include "support/shell_run.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

class TuiMessagesE2e : public TmuxTest {};

bool shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// Runs one short turn ("hello", answered "Hi there.") and returns the session file it stored, for
// a test that then edits the stored rows and continues the session; empty when there is none.
std::filesystem::path stored_hello_session(TuiWorld& world) {
  world.server().push(text_response("Hi there."));
  {
    auto pane = world.start("", 100, 30);
    ask(*pane, "hello");
    EXPECT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
    leave_cleanly(*pane);
  }
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  return file;
}

// Asks `prompt` in a new start (100 x 40) and returns the rows the live screen drew from the call's
// `header` up to the `answer` that followed; empty (with a failure noted) when either is missing.
std::string rows_of_the_call(TuiWorld& world, const std::string& prompt, const std::string& header,
                             const std::string& answer) {
  std::string live;
  {
    auto pane = world.start("", 100, 40);
    ask(*pane, prompt);
    EXPECT_TRUE(pane->wait_for(answer)) << pane->screen();
    live = pane->screen();
    leave_cleanly(*pane);
  }
  const std::size_t from = live.find(header);
  const std::size_t to = from == std::string::npos ? from : live.find(answer, from);
  EXPECT_NE(to, std::string::npos) << live;
  return to == std::string::npos ? std::string() : live.substr(from, to - from);
}

TEST_F(TuiMessagesE2e, ReadThenApprovedEditShowTheirHeadersAndTheChangeAsANumberedDiff) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "notes.txt").string();
  std::ofstream(path) << "alpha\nbeta\ngamma\ndelta\n";
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", path}}, 1));
  world.server().push(tool_use_response("toolu_e", "Edit",
                                        {{"file_path", path}, {"old_string", "beta"}, {"new_string", "BETA two"}}, 1));
  world.server().push(text_response("Edited the note."));
  auto pane = world.start("");
  ask(*pane, "change beta");
  ASSERT_TRUE(pane->wait_for("Allow Edit?")) << pane->screen();
  // Before it is approved, the pending call already names the file it would change.
  EXPECT_TRUE(pane->wait_for("\u25cf Editing(" + path + ")")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Edited the note.")) << pane->screen();
  const std::string screen = pane->screen();
  // The file tool's header names what it read, once; its result is the file's numbered lines,
  // not the progress notes shown while the call ran.
  EXPECT_TRUE(shows(screen, "\u25cf Read (" + path + ")")) << screen;
  EXPECT_TRUE(shows(screen, "\u23bf      1  alpha")) << screen;
  EXPECT_FALSE(shows(screen, "Loading Read")) << screen;
  EXPECT_FALSE(shows(screen, "Executing tool")) << screen;
  // The edit: its header, the change summary and the numbered diff with context around it.
  EXPECT_TRUE(shows(screen, "\u25cf Update(" + path + ")")) << screen;
  EXPECT_TRUE(shows(screen, "\u23bf  Added 1 line, removed 1 line")) << screen;
  for (const char* row : {"   1  alpha\n", "   2 -beta\n", "   2 +BETA two\n", "   3  gamma\n", "   4  delta\n"})
    EXPECT_TRUE(shows(screen, row)) << row << "\n" << screen;
  EXPECT_LT(screen.find("2 -beta"), screen.find("2 +BETA two")) << screen;
  leave_cleanly(*pane);
}

// A short file is shown whole: its lines, then its record summed up as pairs, each value past 40
// characters cut to its tail.
TEST_F(TuiMessagesE2e, AShortReadShowsTheFileLinesAndItsRecordSummedUp) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "one.txt").string();
  std::ofstream(path) << "only line\n";
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", path}}, 1));
  world.server().push(text_response("Read the note."));
  auto pane = world.start("", 140, 40);
  ask(*pane, "read it");
  ASSERT_TRUE(pane->wait_for("Read the note.")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_TRUE(shows(screen, "\u25cf Read (" + path + ")")) << screen;
  EXPECT_TRUE(shows(screen, "\u23bf      1  only line")) << screen;
  EXPECT_TRUE(shows(screen, "\n  file=\u2026mLines\":1,\"startLine\":1,\"totalLines\":1}, type=text\n")) << screen;
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, LinkedPathsAreShownWholeWhenHyperlinksAreForced) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "linked.txt").string();
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", path}, {"content", "alpha\n"}}, 1));
  world.server().push(text_response("Wrote the note."));
  auto pane = world.start("", 100, 30, "TAVIK_FORCE_HYPERLINKS=1");
  ask(*pane, "write it");
  ASSERT_TRUE(pane->wait_for("Allow")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Wrote the note.")) << pane->screen();
  // The link's escape sequences stay out of the cells: the path keeps its first and last letters.
  EXPECT_TRUE(shows(pane->screen(), "\u25cf Write(" + path + ")")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, AWriteWhoseInputIsStillStreamingIsShownAsEditing) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "streamed.txt").string();
  // The model sends the path first and the content slowly after it, as a long write does; the
  // stream then breaks off, so the input is never complete: the call is "Editing", its path
  // unknown until an input holds it.
  ScriptedBlock write;
  write.kind = ScriptedBlock::Kind::ToolUse;
  write.id = "toolu_w";
  write.name = "Write";
  write.input_json = nlohmann::ordered_json{{"file_path", path}, {"content", "one\ntwo\nthree\n"}}.dump();
  const std::size_t cut = write.input_json.find("\"content\"");
  write.chunks = {write.input_json.substr(0, cut), write.input_json.substr(cut, 14),
                  write.input_json.substr(cut + 14, 6), write.input_json.substr(cut + 20)};
  ScriptedResponse broken;
  broken.blocks = {write};
  broken.delay_between_events = 800ms;
  broken.disconnect_after_events = 6;  // message_start, ping, block start and three of the four fragments
  world.server().push(std::move(broken));
  auto pane = world.start("");
  ask(*pane, "write the file");
  EXPECT_TRUE(pane->wait_for("\u25cf Editing\n")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Tab: append text")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(path));
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, MarkdownTableIsDrawnAsAGridAndLongShellOutputIsFolded) {
  Script script;
  script.responses = {
      text_response(
          "Here:\n\n| Fruit | Count |\n|---|---:|\n| apples | 3 |\n| pears | 12 |\n\nDone **bold**.<br><br>Then more.",
          {"Here:\n\n| Fruit | Co", "unt |\n|---|---:|\n| apples | 3 |\n",
           "| pears | 12 |\n\nDone **bold**.<br><br>Then more."}),
      tool_use_response("toolu_b", "Bash", {{"command", "seq 101 140"}}, 1), text_response("Counted.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 40);
  ask(*pane, "table please");
  ASSERT_TRUE(pane->wait_for("Then more.")) << pane->screen();
  std::string screen = pane->screen();
  // Two breaks in a row end the line twice: an empty row stands between the two texts.
  EXPECT_TRUE(std::regex_search(screen, std::regex("Done bold\\. *\n *\n *Then more\\."))) << screen;
  for (const char* row :
       {"\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c", "\u2502 Fruit  \u2502 Count \u2502",
        "\u2502 apples \u2502     3 \u2502", "\u2502 pears  \u2502    12 \u2502"})
    EXPECT_TRUE(shows(screen, row)) << row << "\n" << screen;
  // No markdown source is left on the screen.
  EXPECT_FALSE(shows(screen, "|---")) << screen;
  EXPECT_FALSE(shows(screen, "**")) << screen;
  EXPECT_FALSE(shows(screen, "<br>")) << screen;

  submit(*pane, "count");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Counted.")) << pane->screen();
  screen = pane->screen();
  EXPECT_TRUE(shows(screen, "\u25cf Bash (seq 101 140)\n\u23bf 101\n  102\n  103\n  \u2026 +37 lines (Ctrl+O to expand)"))
      << screen;
  for (const char* hidden : {"104", "140\n"}) EXPECT_FALSE(shows(screen, hidden)) << hidden << "\n" << screen;
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, ConfiguredThemeColoursTheTranscript) {
  struct Case {
    std::optional<std::string> theme;
    bool truecolour;
  } cases[] = {{std::nullopt, true}, {"light", true}, {"dark-ansi", false}, {"light-ansi", false}};
  std::string dark_look;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme.value_or("(none)"));
    Script script;
    script.responses = {text_response("Plain answer with `code` inside.")};
    TuiWorld world(std::move(script));
    if (c.theme) {
      auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
      config["theme"] = *c.theme;
      std::ofstream(world.config_dir() / "config.json") << config.dump(2);
    }
    auto pane = world.start("");
    ask(*pane, "colour me");
    ASSERT_TRUE(pane->wait_for("Plain answer with code inside.")) << pane->screen();
    const std::string styled = pane->styled_screen();
    // The transcript (from the prompt row down to the composer box) and the box take their colours
    // from the theme's tables: the terminal's own sixteen colours in the ANSI themes, exact colours
    // in the others.
    const auto prompt = styled.find("colour me");
    const auto from = prompt == std::string::npos ? prompt : styled.rfind('\n', prompt);
    const auto to = styled.find("\u2514", from);
    ASSERT_NE(from, std::string::npos) << styled;
    ASSERT_NE(to, std::string::npos) << styled;
    const std::string drawn = styled.substr(from, to - from);
    const bool rgb = drawn.find("38;2;") != std::string::npos || drawn.find("48;2;") != std::string::npos;
    EXPECT_EQ(rgb, c.truecolour) << drawn;
    if (!c.theme) dark_look = styled;
    if (c.theme == "light") EXPECT_NE(styled, dark_look);
    leave_cleanly(*pane);
  }
}

// A running call's bullet blinks: dim in the odd seconds and not in the even ones while the call
// runs; once it has ended the bullet stays as it is.
void run_blinking_bullet(const std::string& mode_args) {
  Script script;
  script.responses = {tool_use_response("toolu_s", "Bash", {{"command", "sleep 4"}}, 1), text_response("Slept.")};
  TuiWorld world(std::move(script));
  auto pane = world.start(mode_args, 100, 30);
  ask(*pane, "sleep a little");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  const auto bullet = [](bool dim) {
    return [dim](const std::string& styled) {
      // Only while the call runs: the answer after it ends the blinking.
      return styled.find("Slept.") == std::string::npos &&
             drawn_dim(styled, "Bash (sleep 4)", "\u25cf") == std::optional<bool>(dim);
    };
  };
  // Either phase may come first; the call runs four seconds, long enough for both.
  EXPECT_TRUE(pane->wait_until_styled(bullet(true), 20s)) << pane->styled_screen();
  EXPECT_TRUE(pane->wait_until_styled(bullet(false), 20s)) << pane->styled_screen();
  ASSERT_TRUE(pane->wait_for("Slept.")) << pane->screen();
  EXPECT_EQ(drawn_dim(pane->styled_screen(), "Bash (sleep 4)", "\u25cf"), std::optional<bool>(false))
      << pane->styled_screen();
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, ARunningCallsBulletBlinksWhileItRunsInTheFullScreenMode) {
  run_blinking_bullet("--ui-mode screen");
}

TEST_F(TuiMessagesE2e, ARunningCallsBulletBlinksWhileItRunsInTheInlineMode) { run_blinking_bullet("--ui-mode inline"); }

// A reply many screens long is shown to its last line, and scrolling up from there passes
// through every line above it: no line of it is cut off at any height.
void run_long_reply(const std::string& mode) {
  std::string reply;
  for (int i = 1; i <= 600; ++i) reply += "line " + std::to_string(i) + " of a very long reply\n";
  TuiWorld world(Script{});
  world.server().push(text_response(reply));
  auto pane = world.start(mode, 100, 30);
  ask(*pane, "a long one please");
  ASSERT_TRUE(pane->wait_for("line 600 of a very long reply", kPaneWait, true)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The numbers of the reply's rows shown, top to bottom.
  const auto numbers = [](const std::string& screen) {
    static const std::regex row("line ([0-9]+) of a very long reply");
    std::vector<int> out;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), row); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1].str()));
    return out;
  };
  const auto consecutive = [](const std::vector<int>& n) {
    for (std::size_t i = 1; i < n.size(); ++i)
      if (n[i] != n[i - 1] + 1) return false;
    return !n.empty();
  };
  if (mode.find("inline") != std::string::npos) {
    // The whole reply went into the terminal's scrollback, every line once and its end included.
    const std::string history = pane->screen(true);
    const std::vector<int> n = numbers(history);
    EXPECT_TRUE(consecutive(n) && n.front() == 1 && n.back() == 600) << history;
  } else {
    const std::vector<int> bottom = numbers(pane->screen());
    EXPECT_TRUE(consecutive(bottom) && bottom.back() == 600) << pane->screen();
    // Scrolled up past where a measuring buffer once ended the reply, the rows still follow on.
    bool reached = false;
    for (int press = 0; press < 20 && !reached; ++press) {
      pane->keys({"PageUp"});
      reached = pane->wait_for("line 495 of a very long reply", std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(reached) << pane->screen();
    const std::vector<int> up = numbers(pane->screen());
    EXPECT_TRUE(consecutive(up)) << pane->screen();
  }
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, AReplyOfSixHundredLinesIsShownToItsLastLineInTheFullScreenMode) {
  run_long_reply("--ui-mode screen");
}

TEST_F(TuiMessagesE2e, AReplyOfSixHundredLinesIsShownToItsLastLineInTheInlineMode) {
  run_long_reply("--ui-mode inline");
}

// A shell call's standard output and standard error are drawn apart, the errors in the error
// colour, while the session runs and again when it is continued.
TEST_F(TuiMessagesE2e, AShellCallShowsItsOutputAndItsErrorsApartLiveAndAfterContinue) {
  Script script;
  script.responses = {
      tool_use_response("toolu_s", "Bash", {{"command", "echo out-one; echo out-two; echo err-one 1>&2"}}, 1),
      text_response("Ran it."), text_response("Again.")};
  TuiWorld world(std::move(script));
  const std::string rows = "\u25cf Bash (echo out-one; echo out-two; echo err-one 1>&2)\n\u23bf out-one\n  out-two\n  err-one\n";
  const auto error_coloured = [](const std::string& styled) {
    // The error line is drawn in a colour of its own: the escape before it differs from the one
    // before the output lines.
    // The result rows follow the "⎿" mark; the header above them names the same words.
    const std::size_t body = styled.find("\u23bf");
    const std::size_t out = styled.find("out-two", body), err = styled.find("err-one", body);
    if (body == std::string::npos || out == std::string::npos || err == std::string::npos) return false;
    const std::size_t out_sgr = styled.rfind("\x1b[", out), err_sgr = styled.rfind("\x1b[", err);
    return out_sgr != std::string::npos && err_sgr != std::string::npos && err_sgr > out &&
           styled.substr(err_sgr, styled.find('m', err_sgr) - err_sgr) !=
               styled.substr(out_sgr, styled.find('m', out_sgr) - out_sgr);
  };
  {
    auto pane = world.start("", 100, 40);
    ask(*pane, "run it");
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), rows)) << pane->screen();
    EXPECT_TRUE(error_coloured(pane->styled_screen())) << pane->styled_screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 100, 40);
  ASSERT_TRUE(pane->wait_for("Ran it.")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), rows)) << pane->screen();
  EXPECT_TRUE(error_coloured(pane->styled_screen())) << pane->styled_screen();
  leave_cleanly(*pane);
}

// A long line of shell output is folded for the terminal's width, not for a narrow default: in
// a 120-column window a 110-character line stays on one row, live, after --continue and in
// inline mode.
TEST_F(TuiMessagesE2e, ALongShellLineFitsOnOneRowOfAWideWindow) {
  const std::string command = "echo $(printf 'abcdefghij%.0s' 1 2 3 4 5 6 7 8 9 10 11)";
  std::string line;
  for (int i = 0; i < 11; ++i) line += "abcdefghij";
  const std::string row = "\u23bf " + line + "\n";
  Script script;
  script.responses = {tool_use_response("toolu_w", "Bash", {{"command", command}}, 1), text_response("Printed it."),
                      tool_use_response("toolu_i", "Bash", {{"command", command}}, 1),
                      text_response("Printed inline.")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "print a long line");
    ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Printed it.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), row)) << pane->screen();
    leave_cleanly(*pane);
  }
  {
    auto pane = world.start("--continue", 120, 40);
    ASSERT_TRUE(pane->wait_for("Printed it.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), row)) << pane->screen();
    leave_cleanly(*pane);
  }
  auto pane = world.start("--ui-mode inline", 120, 40);
  ask(*pane, "print it inline");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Printed inline.", 60s)) << pane->screen(true);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(true), row)) << pane->screen(true);
  leave_cleanly(*pane);
}

// An image the model read is shown as an image again when the session is continued.
TEST_F(TuiMessagesE2e, AnImageReadIsShownAsAnImageAfterContinue) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "dot.png").string();
  {
    // The smallest PNG: one transparent pixel.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d,
        0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  world.server().push(tool_use_response("toolu_i", "Read", {{"file_path", path}}, 1));
  world.server().push(text_response("A dot."));
  const std::string row = rows_of_the_call(world, "look at the picture", "\u25cf Read (" + path + ")", "A dot.");
  ASSERT_FALSE(row.empty());
  auto pane = world.start("--continue", 100, 40);
  ASSERT_TRUE(pane->wait_for("A dot.")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), row)) << "live:\n" << row << "\ncontinued:\n" << pane->screen();
  leave_cleanly(*pane);
}

// A search that finds nothing shows no file under its row, live as after --continue: not the
// folder it searched, which the model was never told about.
TEST_F(TuiMessagesE2e, ASearchThatFindsNothingShowsNoFileLiveOrAfterContinue) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "alpha\n";
  world.server().push(tool_use_response("toolu_g", "Grep", {{"pattern", "zz-nowhere"}, {"path", "."}}, 1));
  world.server().push(text_response("Nothing matched."));
  const std::string row = rows_of_the_call(world, "search for it", "zz-nowhere", "Nothing matched.");
  ASSERT_FALSE(row.empty());
  EXPECT_FALSE(shows(row, "\u23bf .")) << row;
  auto pane = world.start("--continue", 100, 40);
  ASSERT_TRUE(pane->wait_for("Nothing matched.")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), row)) << "live:\n" << row << "\ncontinued:\n" << pane->screen();
  leave_cleanly(*pane);
}

// A text file the model read is stored once, in the result the model got, not again in the call's
// record; --continue still shows the lines it read, and so does a session stored with the lines in
// the record, as older sessions were.
TEST_F(TuiMessagesE2e, ATextReadShowsItsLinesAfterContinueWithTheLinesStoredOnce) {
  TuiWorld world(Script{});
  const std::string path = (world.work() / "birds.txt").string();
  std::ofstream(path) << "kestrel\nmerlin\nhobby\npuffin\ngannet\nshag\n";
  world.server().push(tool_use_response("toolu_r", "Read", {{"file_path", path}}, 1));
  world.server().push(text_response("Six birds."));
  const std::string rows = rows_of_the_call(world, "read the birds", "\u25cf Read (" + path + ")", "Six birds.");
  ASSERT_TRUE(shows(rows, "kestrel")) << rows;

  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  ASSERT_FALSE(file.empty());
  std::vector<nlohmann::json> stored;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) stored.push_back(nlohmann::json::parse(line));
  }
  nlohmann::json* record = nullptr;
  for (auto& row : stored)
    if (row.contains("toolUseResults") && row["toolUseResults"].contains("toolu_r"))
      record = &row["toolUseResults"]["toolu_r"];
  ASSERT_NE(record, nullptr) << read_text_file(file);
  EXPECT_EQ((*record)["file"].value("filePath", ""), path) << record->dump();
  EXPECT_FALSE((*record)["file"].contains("content")) << record->dump();

  auto continued = [&](const char* what) {
    auto pane = world.start("--continue", 100, 40);
    ASSERT_TRUE(pane->wait_for("Six birds.")) << what << "\n" << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), rows)) << what << "\nlive:\n" << rows << "\ncontinued:\n" << pane->screen();
    leave_cleanly(*pane);
  };
  continued("as stored now");

  // The shape older sessions have: the record repeats the lines the model got.
  std::string model_text;
  for (const auto& row : stored)
    if (row.value("type", "") == "user" && row["message"]["content"].is_array())
      for (const auto& block : row["message"]["content"])
        if (block.value("tool_use_id", "") == "toolu_r") model_text = block.value("content", "");
  const auto output = nlohmann::json::parse(model_text, nullptr, false);
  ASSERT_TRUE(output.is_object() && output["file"].contains("content")) << model_text;
  (*record)["file"]["content"] = output["file"]["content"];
  std::string out;
  for (const auto& row : stored) out += row.dump() + "\n";
  std::ofstream(file, std::ios::trunc) << out;
  continued("as stored before");
}

// A provider that refuses every request of a turn as too long for the window: the loop shrinks the
// conversation while that helps, then the turn ends on the provider's own overflow error, whether
// it names the figures (the Messages API's wording) or not (which the retry layer retries first).
// The failure was the turn's answer, not a row of the conversation: a continued session shows the
// prompts and the first answer, not the failure.
TEST_F(TuiMessagesE2e, AnOverflowOnEveryRequestEndsTheTurnWithTheContextLimitNotice) {
  const char* texts[] = {"prompt is too long: 250000 tokens > 200000 maximum", "context_length_exceeded"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Script script;
    script.fallback = error_response(400, text);
    TuiWorld world(std::move(script));
    world.server().push(text_response("First answer."));
    auto pane = world.start("", 250, 30, "TAVIK_MAX_RETRIES=2");
    ask(*pane, "one");
    ASSERT_TRUE(pane->wait_for("First answer.")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, "two");
    ASSERT_TRUE(pane->wait_for("Prompt turn failed: prompt executor failed: ")) << pane->screen();
    ASSERT_TRUE(pane->wait_for(std::string(text) + "\"}}.")) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "retry middleware exhausted")) << pane->screen();
    EXPECT_GE(world.server().requests().size(), 2u);
    leave_cleanly(*pane);
    auto continued = world.start("--continue", 200, 30);
    ASSERT_TRUE(continued->wait_for("\u276f two\n")) << continued->screen();
    EXPECT_TRUE(shows(continued->screen(), "First answer.")) << continued->screen();
    EXPECT_FALSE(shows(continued->screen(), "Context limit reached")) << continued->screen();
    leave_cleanly(*continued);
  }
}

// A model request that fails for good ends the turn with a line naming the failure, the
// provider's words in it, and the sign-in advice when the credentials were refused (the sign-in
// choice opens at once then). The session stores the prompt, not the failure: a continued session
// shows the prompt again, and neither the failure nor its notice.
TEST_F(TuiMessagesE2e, AFailedModelRequestShowsItsShortNoticeAndAdvice) {
  struct Case {
    int status;
    const char* provider_text;
    const char* failure;  // the line live
    const char* stored;   // the stored row, continued
    bool offers_sign_in;
  };
  const Case cases[] = {
      {401, "invalid x-api-key",
       "Prompt turn failed: prompt executor failed: model stream start failed: model client unauthorized: 401: "
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}.)"
       " Run /login to re-authenticate.",
       "Invalid API key \u00b7 Fix external API key", true},
      {400, "tools.0: bad schema",
       "Prompt turn failed: prompt executor failed: model stream start failed: model client bad request: 400: "
       R"({"type":"error","error":{"type":"invalid_request_error","message":"tools.0: bad schema"}}.)",
       "API Error: 400 tools.0: bad schema", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider_text);
    TuiWorld world(Script{});
    world.server().push(error_response(c.status, c.provider_text));
    auto pane = world.start("", 250, 30);
    ask(*pane, "one");
    if (c.offers_sign_in) {
      ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
      pane->keys({"Escape"});
      ASSERT_TRUE(pane->wait_gone("Select a login method:")) << pane->screen();
    }
    ASSERT_TRUE(pane->wait_for(c.failure)) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), c.stored)) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "Select a login method:")) << pane->screen();
    leave_cleanly(*pane);
    auto continued = world.start("--continue", 200, 30);
    ASSERT_TRUE(continued->wait_for("\u276f one\n")) << continued->screen();
    EXPECT_FALSE(shows(continued->screen(), c.stored)) << continued->screen();
    EXPECT_FALSE(shows(continued->screen(), c.provider_text)) << continued->screen();
    leave_cleanly(*continued);
  }
}

// Stored attachment rows are drawn by their kind: a listed directory by its words, a teammate's
// inbox by its messages (a task assignment's line, a plan verdict's title).
// Puts `added` rows (each given without its ids and time) right after the stored prompt, and the
// answer after them, chained as the rows of one turn are.
void insert_rows_after_prompt(const std::filesystem::path& file, const std::vector<nlohmann::json>& added,
                              const std::string& id_prefix) {
  std::vector<nlohmann::json> rows;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  }
  std::string out;
  bool inserted = false;
  for (auto& row : rows) {
    if (!inserted && row.value("type", "") == "assistant") {
      nlohmann::json parent = row["parentUuid"];
      for (std::size_t i = 0; i < added.size(); ++i) {
        const std::string uuid = id_prefix + std::to_string(i + 1);
        nlohmann::json extra = added[i];
        extra["uuid"] = uuid;
        extra["parentUuid"] = parent;
        extra["timestamp"] = row["timestamp"];
        out += extra.dump() + "\n";
        parent = uuid;
      }
      row["parentUuid"] = parent;
      inserted = true;
    }
    out += row.dump() + "\n";
  }
  ASSERT_TRUE(inserted);
  std::ofstream(file, std::ios::trunc) << out;
}

// Puts attachment rows, each record as the "attachment" of its own row, right after the stored
// prompt, and the answer after them, as the rows of a prompt with a mention are chained.
void insert_attachments_after_prompt(const std::filesystem::path& file, const std::vector<nlohmann::json>& records) {
  std::vector<nlohmann::json> rows;
  for (const auto& record : records) rows.push_back({{"type", "attachment"}, {"attachment", record}});
  insert_rows_after_prompt(file, rows, "attachment-");
}

// Stored system rows after --continue: a warning is a notice from the first column, and a summary
// of stop hooks with an error draws its box titled " Stop Hooks ", the border in the error colour,
// the error inside and the summary again in the bottom border.
TEST_F(TuiMessagesE2e, StoredSystemRowsShowAsNoticesAndAStopHookBoxAfterContinue) {
  TuiWorld world(Script{});
  const std::filesystem::path file = stored_hello_session(world);
  ASSERT_FALSE(file.empty());
  insert_rows_after_prompt(
      file,
      {{{"type", "system"},
        {"subtype", "stop_hook_summary"},
        {"level", "info"},
        {"content", "Ran 1 stop hook\n\u23bf  Stop hook error: lint failed"}},
       {{"type", "system"}, {"subtype", "informational"}, {"level", "warning"}, {"content", "  Disk almost full  "}}},
      "system-");
  if (HasFatalFailure()) return;

  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Stop Hooks ")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_TRUE(shows(screen, "\u2502\u23bf  Stop hook error: lint failed")) << screen;
  EXPECT_EQ(count_of(screen, "Ran 1 stop hook"), 2u) << "the summary row and the box's footer\n" << screen;
  EXPECT_TRUE(shows(screen, "\nDisk almost full")) << "a notice has no glyph and no indent\n" << screen;
  const std::string styled = pane->styled_screen();
  const std::size_t title = styled.find(" Stop Hooks ");
  ASSERT_NE(title, std::string::npos) << styled;
  const std::size_t row = styled.rfind('\n', title);
  EXPECT_NE(styled.substr(row, title - row).find("38;2;255;107;128"), std::string::npos)
      << "the border is in the error colour\n" << styled.substr(row, title - row);
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, StoredAttachmentsAreShownByTheirKindsAfterContinue) {
  TuiWorld world(Script{});
  const std::filesystem::path file = stored_hello_session(world);
  ASSERT_FALSE(file.empty());
  insert_attachments_after_prompt(
      file,
      {{{"type", "directory"}, {"path", (world.work() / "lib").string()}, {"content", "a.txt"}, {"displayPath", "lib"}},
       {{"type", "teammate_mailbox"},
        {"messages",
         {{{"from", "lead"},
           {"text", R"({"type":"task_assignment","taskId":"3","subject":"fix the parser","assignedBy":"lead"})"}},
          {{"from", "lead"}, {"text", R"({"type":"idle_notification","from":"lead"})"}},
          {{"from", "lead"}, {"text", R"({"type":"plan_approval_response","approved":true})"}}}}}});
  if (HasFatalFailure()) return;

  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u23bf Listed directory lib/")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("Task assigned: #3 - fix the parser (from lead)")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u2713 Plan Approved by lead")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "idle_notification")) << pane->screen();
  leave_cleanly(*pane);
}

// User rows of tagged kinds kept in a stored session (a slash command, a command's output, a
// resource update) show their record form on one row after --continue; a shell command's output
// stays its own lines.
TEST_F(TuiMessagesE2e, StoredTaggedUserRowsShowTheirRecordAfterContinue) {
  TuiWorld world(Script{});
  const std::filesystem::path file = stored_hello_session(world);
  ASSERT_FALSE(file.empty());
  nlohmann::json prompt;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && prompt.is_null()) {
        nlohmann::json row = nlohmann::json::parse(line);
        if (row.value("type", "") == "user") prompt = row;
      }
  }
  ASSERT_FALSE(prompt.is_null()) << read_text_file(file);
  std::vector<nlohmann::json> added;
  for (const char* text : {"<command-message>review</command-message><command-args></command-args>",
                           "<local-command-stdout>\u25c6 Launching \u00b7 id 7\n\n  details  </local-command-stdout>",
                           "<mcp-resource-update server=\"srv\" uri=\"file:///tmp/notes.md\"><reason> changed "
                           "</reason></mcp-resource-update>",
                           "<bash-stdout>first out\nsecond out</bash-stdout><bash-stderr></bash-stderr>"}) {
    nlohmann::json row = prompt;
    row["message"]["content"] = text;
    added.push_back(std::move(row));
  }
  insert_rows_after_prompt(file, added, "tagged-");
  if (HasFatalFailure()) return;

  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
  const std::string screen = pane->screen();
  for (const char* row : {"\u276f Command(UserCommandDisplay { content: \"/review \", is_skill_format: false",
                          "\u276f LocalCommandOutput(Blocks([CloudLaunch(CloudLaunchDisplay { diamond: '\u25c6'",
                          "\u276f ResourceUpdates([ResourceUpdateDisplay { server: \"srv\", target: \"notes.md\"",
                          "\u276f \u23bf first out", "    second out"})
    EXPECT_TRUE(shows(screen, row)) << row << "\n" << screen;
  EXPECT_FALSE(shows(screen, "BashOutput(")) << screen;
  leave_cleanly(*pane);
}

// Recalled memories, a text with its images, the editor's diagnostics and task and teammate
// states kept in a stored session are drawn as their rows after --continue: folded in the
// normal view, with each memory's text and each diagnostic in the full transcript (Ctrl+O).
TEST_F(TuiMessagesE2e, StoredMemoriesImagesDiagnosticsAndTaskStatesShowTheirRows) {
  TuiWorld world(Script{});
  const std::filesystem::path file = stored_hello_session(world);
  ASSERT_FALSE(file.empty());
  const std::string root = world.work().string();
  insert_attachments_after_prompt(
      file, {{{"type", "recalled_memories"},
              {"memories",
               {{{"path", root + "/memory/style.md"}, {"content", "Prefer tabs"}},
                {{"path", root + "/memory/tests.md"}, {"content", "Run ctest first"}}}}},
             {{"type", "prompt_images"}, {"text", "compare these"}, {"imageNumbers", {1, 3}}},
             {{"type", "ide_diagnostics"},
              {"root", root},
              {"files",
               {{{"uri", "file://" + root + "/src/a.rs"},
                 {"diagnostics",
                  {{{"message", "unused variable"}, {"line", 2}, {"column", 4}, {"severity", "warning"}},
                   {{"message", "mismatched types"}, {"line", 9}, {"column", 0}, {"severity", "error"}}}}},
                {{"uri", "file://" + root + "/src/b.rs"},
                 {"diagnostics", {{{"message", "dead code"}, {"line", 0}, {"column", 0}, {"severity", "hint"}}}}}}}},
             {{"type", "task_status"}, {"taskType", "local_bash"}, {"status", "running"}, {"description", "dev server"}},
             {{"type", "task_status"},
              {"taskType", "in_process_teammate"},
              {"status", "completed"},
              {"teammateName", "amy"},
              {"isTeammate", true}}});
  if (HasFatalFailure()) return;

  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("Hi there.")) << pane->screen();
  // The attachment node indents a memory header and image references within its column; the
  // glyph keeps the node's first row, the margin row above them.
  EXPECT_TRUE(pane->wait_for("\u25cf\n    Recalled 2 memories (Ctrl+O to expand)")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf\n  compare these\n    [image #1]\n    [image #3]")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf 3 issues across 2 files")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf \u25cf Task \"dev server\" still running in background")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf \u25cf Teammate @amy shut down gracefully")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Prefer tabs")) << pane->screen();

  pane->keys({"C-o"});
  // Expanded, each memory is a section: its name, its content below it at the item indent.
  EXPECT_TRUE(pane->wait_for("\u25cf\n    Recalled 2 memories\n  style.md\n       Prefer tabs\n  tests.md\n"
                             "       Run ctest first"))
      << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf src/a.rs (file://):\n    \u26a0 [Line 3:5] unused variable\n"
                             "    \u00d7 [Line 10:1] mismatched types\n  src/b.rs (file://):\n"
                             "    \u2605 [Line 1:1] dead code"))
      << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "(Ctrl+O to expand)\n  style.md")) << pane->screen();
  leave_cleanly(*pane);
}

// A stored compaction summary is drawn as its short view: the title, each file the summary names,
// where the work stood and the expand hint; the full summary text is not. One the program marked
// as its own row for the model (meta) is not drawn at all.
TEST_F(TuiMessagesE2e, AStoredCompactionSummaryShowsItsFilesAndWhereTheWorkStood) {
  TuiWorld world(Script{});
  const std::filesystem::path file = stored_hello_session(world);
  ASSERT_FALSE(file.empty());
  // The summary row is written as the program writes its user rows (a copy of the prompt's row),
  // after the answer.
  nlohmann::json summary, last;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      auto row = nlohmann::json::parse(line);
      if (row.value("type", "") == "user" && summary.is_null()) summary = row;
      if (row.contains("uuid")) last = row;
    }
  }
  ASSERT_FALSE(summary.is_null());
  ASSERT_FALSE(last.is_null());
  summary["uuid"] = "summary-1";
  summary["parentUuid"] = last["uuid"];
  summary["timestamp"] = last.value("timestamp", summary.value("timestamp", ""));
  summary.erase("isMeta");
  summary["isCompactSummary"] = true;
  summary["message"] = {{"role", "user"},
                        {"content",
                         {{{"type", "text"},
                           {"text",
                            "<system-generated-history-summary>\nSummary:\n1. Files and Code Sections:\n- "
                            "src/parser.cpp: the parser\n2. All user messages:\n- fix the parser\n3. Current "
                            "Work:\nwriting tests\n</system-generated-history-summary>"}}}}};
  nlohmann::json meta = summary;
  meta["uuid"] = "summary-0";
  meta["isMeta"] = true;
  meta["message"]["content"][0]["text"] =
      "<system-generated-history-summary>\nSummary:\n1. Files and Code Sections:\n- src/model-only.cpp: "
      "x\n</system-generated-history-summary>";
  summary["parentUuid"] = "summary-0";
  std::ofstream(file, std::ios::app) << meta.dump() << "\n" << summary.dump() << "\n";

  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("Compacted from last messages")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "model-only")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "\u23bf  Referenced file src/parser.cpp")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "fix the parser")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "to expand)")) << pane->screen();
  // Beside the files the section headings are not listed, nor is the summary's own text.
  EXPECT_FALSE(shows(pane->screen(), "- Files and Code Sections")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "system-generated-history-summary")) << pane->screen();
  leave_cleanly(*pane);
}

// A directory mentioned with @ goes to the model as a listing after the prompt's text; the transcript
// shows the prompt as typed and the directory as an attachment row, live and after --continue.
TEST_F(TuiMessagesE2e, AMentionedDirectoryIsListedForTheModelAndShownAsAnAttachment) {
  TuiWorld world(Script{});
  std::filesystem::create_directories(world.work() / "lib" / "sub");
  std::ofstream(world.work() / "lib" / "a.txt") << "a\n";
  std::ofstream(world.work() / "lib" / "sub" / "b.txt") << "b\n";
  world.server().push(text_response("It holds a.txt."));
  {
    auto pane = world.start("", 100, 30);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->type("what is in @lib");
    ASSERT_TRUE(pane->wait_for("@ mentions")) << pane->screen();
    // The directory is in the workspace index once the picker offers it.
    ASSERT_TRUE(pane->wait_for("lib/")) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
    pane->type(" please");
    ASSERT_TRUE(pane->wait_for("what is in @lib please")) << pane->screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("It holds a.txt.")) << pane->screen();
    EXPECT_TRUE(shows(pane->screen(), "\u23bf Listed directory lib/")) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "Directory listing for")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    const std::string request = world.server().request_json(0).dump();
    // The listing follows the typed text in the prompt's one text block.
    EXPECT_TRUE(shows(request, "\"what is in @lib please\\n\\nDirectory listing for lib:\\na.txt\\nsub/\"")) << request;
    leave_cleanly(*pane);
  }
  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for("It holds a.txt.")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "\u23bf Listed directory lib/")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "what is in @lib please")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Directory listing for")) << pane->screen();
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, ARunningGroupOfReadsExpandsIntoItsCallsWithCtrlO) {
  TuiWorld world(Script{});
  const std::string a = (world.work() / "a.txt").string(), b = (world.work() / "b.txt").string();
  std::ofstream(a) << "one\n";
  std::ofstream(b) << "two\n";
  ScriptedResponse reads;
  for (const auto& [id, path] : {std::pair{"toolu_a", a}, std::pair{"toolu_b", b}}) {
    ScriptedBlock block;
    block.kind = ScriptedBlock::Kind::ToolUse;
    block.id = id;
    block.name = "Read";
    block.input_json = nlohmann::json{{"file_path", path}}.dump();
    reads.blocks.push_back(std::move(block));
  }
  world.server().push(std::move(reads));
  // The answer after the reads is held, so the turn still runs while the group is looked at.
  ScriptedResponse held = text_response("Both read.");
  const auto looked = std::make_shared<std::atomic<bool>>(false);
  held.hold_while = [looked] { return !looked->load(); };
  world.server().push(std::move(held));
  auto pane = world.start("", 160, 40);
  ask(*pane, "read both");
  ASSERT_TRUE(pane->wait_for("Read 2 files")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "(Ctrl+O to expand)")) << pane->screen();
  pane->keys({"C-o"});
  // Expanded: each read is drawn as the call it is, with a bullet of its own.
  ASSERT_TRUE(pane->wait_for("\u25cf Read (" + b + ")")) << pane->screen();
  EXPECT_TRUE(shows(pane->screen(), "\u25cf Read (" + a + ")")) << pane->screen();
  EXPECT_LT(pane->screen().find("\u25cf Read (" + a + ")"), pane->screen().find("\u25cf Read (" + b + ")"))
      << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Read 2 files")) << pane->screen();
  // Folded again, the group is its activity line once more.
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_for("Read 2 files")) << pane->screen();
  looked->store(true);
  ASSERT_TRUE(pane->wait_for("Both read.")) << pane->screen();
  // Finished, the group keeps its one line rather than falling apart into the two calls.
  EXPECT_TRUE(pane->wait_for("\u25cf Read 2 files (Ctrl+O to expand)")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "\u25cf Read (" + b + ")")) << pane->screen();
  leave_cleanly(*pane);
}

// A git commit is a shell command like any other: beside reads and searches it keeps the answer's
// calls on their own rows, in the session and again when it is continued; the commit really ran.
TEST_F(TuiMessagesE2e, ACommitBesideReadsAndSearchesKeepsTheCallsOnTheirOwnRows) {
  TuiWorld world(Script{});
  const std::string work = world.work().string();
  shell_output("git -C " + shell_quote(work) + " config user.email e2e@example.com && git -C " + shell_quote(work) +
               " config user.name E2E");
  std::ofstream(world.work() / "notes.txt") << "todo: tidy\n";
  ScriptedResponse calls;
  calls.blocks = {
      tool_use_block("toolu_r", "Read", {{"file_path", (world.work() / "notes.txt").string()}}),
      tool_use_block("toolu_g", "Grep", {{"pattern", "todo"}}),
      tool_use_block("toolu_c", "Bash", {{"command", "git add notes.txt && git commit -q -m 'Add notes'"}})};
  world.server().push(std::move(calls));
  world.server().push(text_response("Committed it."));
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "commit the notes");
    ASSERT_TRUE(pane->wait_for("Allow Bash?", 60s)) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Committed it.", 60s)) << pane->screen();
    EXPECT_TRUE(pane->wait_for("\u25cf Bash (")) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "Committed Add notes")) << pane->screen();
    leave_cleanly(*pane);
  }
  EXPECT_TRUE(shows(shell_output("git -C " + shell_quote(work) + " log --format=%s"), "Add notes"));
  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("Committed it.", 60s)) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf Bash (")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Committed Add notes")) << pane->screen();
  leave_cleanly(*pane);
}

// While a group of look-only calls waits on a shell command, the line under it names what the
// command reads (its seconds and lines stay off the group's line); once the group has ended, and
// again after --continue, its line stands alone.
void run_shell_progress(const std::string& mode_args, bool history) {
  TuiWorld world(Script{});
  const std::string a = (world.work() / "a.txt").string();
  std::ofstream(a) << "one\n";
  std::ofstream(world.work() / "notes.txt") << "the note\n";
  ScriptedResponse calls;
  calls.blocks = {tool_use_block("toolu_a", "Read", {{"file_path", a}}),
                  tool_use_block("toolu_s", "Bash", {{"command", "echo one; echo two; sleep 8; cat notes.txt"}})};
  world.server().push(std::move(calls));
  world.server().push(text_response("Read them."));
  const std::string row = "\u25cf Read 2 files (Ctrl+O to expand)";
  const std::regex progress("Reading 2 files\u2026 \\(Ctrl\\+O to expand\\)\n\u23bf notes\\.txt *\n");
  {
    auto pane = world.start(mode_args, 120, 40);
    ask(*pane, "read them");
    // Waiting for the answer, seconds after the turn began (the full screen's footer counts them;
    // the inline one is hidden under the question), the command has not run yet and has run no time.
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    if (!history) {
      const std::regex turn_time("\u2026 ([0-9]+)s \u00b7");
      ASSERT_TRUE(pane->wait_until([&](const std::string& screen) {
        std::smatch m;
        return std::regex_search(screen, m, turn_time) && std::stoi(m[1].str()) >= 3;
      })) << pane->screen();
    }
    EXPECT_TRUE(shows(pane->screen(), "Reading 2 files\u2026 (Ctrl+O to expand)")) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "notes.txt (")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_until([&](const std::string& screen) { return std::regex_search(screen, progress); }))
        << pane->screen();
    // Seconds into the command, its line still names only what it reads.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(std::regex_search(pane->screen(), progress)) << pane->screen();
    EXPECT_FALSE(shows(pane->screen(), "notes.txt (")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Read them.", 60s, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_TRUE(pane->wait_for(row, kPaneWait, history)) << pane->screen(history);
    EXPECT_FALSE(shows(pane->screen(history), "lines)")) << pane->screen(history);
    leave_cleanly(*pane);
  }
  auto pane = world.start(mode_args + " --continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("Read them.", 60s, history)) << pane->screen(history);
  EXPECT_TRUE(pane->wait_for(row, kPaneWait, history)) << pane->screen(history);
  EXPECT_FALSE(shows(pane->screen(history), "lines)")) << pane->screen(history);
  leave_cleanly(*pane);
}

// Reads, a search and a shell command that only reads fold into one row. While the command runs
// the row says what is going on, ends in "…" before the expand hint and its bullet blinks; it has
// no spinner mark and no trailing "...". Once the turn is over the row is in the past tense, the
// bullet steady.
TEST_F(TuiMessagesE2e, AFoldedGroupEndsInAnEllipsisWhileItRunsAndBlinksOnlyThen) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "todo: one\n";
  std::ofstream(world.work() / "b.txt") << "two\n";
  std::ofstream(world.work() / "notes.txt") << "the note\n";
  ScriptedResponse calls;
  calls.blocks = {tool_use_block("toolu_a", "Read", {{"file_path", (world.work() / "a.txt").string()}}),
                  tool_use_block("toolu_b", "Read", {{"file_path", (world.work() / "b.txt").string()}}),
                  tool_use_block("toolu_g", "Grep", {{"pattern", "todo"}}),
                  tool_use_block("toolu_s", "Bash", {{"command", "sleep 6; cat notes.txt"}})};
  world.server().push(std::move(calls));
  world.server().push(text_response("Looked at them."));
  auto pane = world.start("", 120, 40);
  ask(*pane, "look at them");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  const std::string running = "Searching for 1 pattern, reading 3 files\u2026 (Ctrl+O to expand)";
  ASSERT_TRUE(pane->wait_for("\u25cf " + running + "\n\u23bf notes.txt")) << pane->screen();
  for (const char* mark : {"| Searching", "...", "expand)\u2026"})
    EXPECT_FALSE(shows(pane->screen(), mark)) << mark << "\n" << pane->screen();
  const auto bullet = [&](bool dim) {
    return [&, dim](const std::string& styled) {
      return styled.find("Looked at them.") == std::string::npos &&
             drawn_dim(styled, "Searching for 1 pattern", "\u25cf") == std::optional<bool>(dim);
    };
  };
  EXPECT_TRUE(pane->wait_until_styled(bullet(true), 20s)) << pane->styled_screen();
  EXPECT_TRUE(pane->wait_until_styled(bullet(false), 20s)) << pane->styled_screen();
  ASSERT_TRUE(pane->wait_for("Looked at them.", 60s)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string done = "\u25cf Searched for 1 pattern, read 3 files (Ctrl+O to expand)";
  ASSERT_TRUE(pane->wait_for(done)) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "\u2026 (Ctrl+O")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "\u23bf notes.txt")) << pane->screen();
  // The ended group's bullet no longer blinks: it stays as it is through the odd and even seconds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(drawn_dim(pane->styled_screen(), "Searched for 1 pattern", "\u25cf"), std::optional<bool>(false))
        << pane->styled_screen();
    std::this_thread::sleep_for(600ms);
  }
  leave_cleanly(*pane);
}

TEST_F(TuiMessagesE2e, AShellCommandRunningInAGroupIsNamedUnderItsLineInTheFullScreenMode) {
  run_shell_progress("--ui-mode screen", false);
}

TEST_F(TuiMessagesE2e, AShellCommandRunningInAGroupIsNamedUnderItsLineInTheInlineMode) {
  run_shell_progress("--ui-mode inline", true);
}

// While the question about a call is open, the call's row in the transcript is its header alone:
// the question is asked in its own dialog, not under the row.
TEST_F(TuiMessagesE2e, ACallThatWaitsForPermissionKeepsItsRowAsItIs) {
  Script script;
  script.responses = {tool_use_response("toolu_m", "Bash", {{"command", "make build-it"}}, 1),
                      text_response("Left it.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 40);
  ask(*pane, "build it");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u25cf Bash (make build-it)")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Waiting for permission")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Allow Bash?")) << pane->screen();
  // The refusal goes back to the model, which answers; the turn ends before the program does.
  ASSERT_TRUE(pane->wait_for("Left it.")) << pane->screen();
  EXPECT_FALSE(shows(pane->screen(), "Waiting for permission")) << pane->screen();
  leave_cleanly(*pane);
}

// The name in a call's row can be the model's own: a sub-agent type with a right-to-left override
// in it is shown with the override as its escape, so what follows it is not drawn reversed.
TEST_F(TuiMessagesE2e, AHiddenCharacterInASubAgentTypeIsShownAsItsEscape) {
  Script script;
  script.responses = {tool_use_response("toolu_a", "Agent",
                                        {{"description", "look"}, {"prompt", "Look around."},
                                         {"subagent_type", "gnp\u202e.exe"}}),
                      text_response("Nothing here."),  // the agent's own answer
                      text_response("Looked.")};
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 40);
  ask(*pane, "look around");
  ASSERT_TRUE(pane->wait_for("Looked.")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_TRUE(shows(screen, "\u25cf gnp\\u202e.exe: look")) << screen;
  EXPECT_FALSE(shows(screen, "\u202e")) << screen;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
