// @-mentions end to end: the real binary in tmux scans its work tree in the background, and typing
// @ and a name lists the matching paths, which Tab or Enter put into the prompt. Tracked and
// untracked files of a git work tree, a folder walked natively when neither git nor rg can be
// run, and the typed-directory listing that never leaves the workspace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiMentionE2e : public TmuxTest {};

// Empties the composer with Backspace.
void clear_composer(TmuxPane& pane, std::size_t typed) { pane.keys(std::vector<std::string>(typed, "BSpace")); }

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST_F(TuiMentionE2e, TrackedAndUntrackedFilesAreOfferedAndTheChosenPathGoesIntoThePrompt) {
  for (const std::string mode : {"screen", "inline"}) {
    SCOPED_TRACE(mode);
    Script script;
    script.responses = {text_response("read it")};
    TuiWorld world(std::move(script));
    write_file(world.work() / "src/widget_main.rs", "fn main() {}\n");
    write_file(world.work() / "src/other.rs", "\n");
    write_file(world.work() / ".gitignore", "*.secret\n");
    write_file(world.work() / "build/ignored_widget.secret", "x\n");
    shell_output("cd " + shell_quote(world.work().string()) +
                 " && git add src .gitignore && git -c user.name=t -c user.email=t@t commit -qm init");
    write_file(world.work() / "notes/todo_widget.md", "- [ ] x\n");

    auto pane = world.start("--ui-mode " + mode);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    pane->type("look at @widg");
    ASSERT_TRUE(pane->wait_for("@ mentions")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("src/widget_main.rs")) << pane->screen();
    // The untracked listing follows two seconds after the start; the open list takes it in when
    // the word changes again. Ignored files never come.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pane->type("e");
    ASSERT_TRUE(pane->wait_for("notes/todo_widget.md")) << pane->screen();
    EXPECT_EQ(pane->screen().find("ignored_widget"), std::string::npos) << pane->screen();

    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
    pane->type("please");
    ASSERT_TRUE(pane->wait_for("look at @src/widget_main.rs please")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("read it")) << pane->screen();
    ASSERT_EQ(world.server().requests().size(), 1u);
    EXPECT_NE(last_user_text(world.server().request_json(0)).find("look at @src/widget_main.rs please"),
              std::string::npos);
    leave_cleanly(*pane);
  }
}

// git quotes a name that holds a backslash or a double quote; the list offers the name on disk,
// from git's listings and from a typed folder alike, never a quoted or split one.
TEST_F(TuiMentionE2e, NamesWithBackslashesAndQuotesAreOfferedAsTheyAreOnDisk) {
  TuiWorld world(Script{});
  write_file(world.work() / "docs/a\\b_quoted.txt", "x\n");
  write_file(world.work() / "docs/say\"hi\"_quoted.txt", "x\n");
  shell_output("cd " + shell_quote(world.work().string()) +
               " && git add docs && git -c user.name=t -c user.email=t@t commit -qm init");
  write_file(world.work() / "notes/new\\one_quoted.md", "x\n");
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The untracked listing follows two seconds after the start.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  pane->type("@_quoted");
  ASSERT_TRUE(pane->wait_for("docs/a\\b_quoted.txt")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("docs/say\"hi\"_quoted.txt")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("notes/new\\one_quoted.md")) << pane->screen();
  EXPECT_EQ(pane->screen().find("\"docs"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("\"notes"), std::string::npos) << pane->screen();
  clear_composer(*pane, 8);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();

  pane->type("@docs/a");
  ASSERT_TRUE(pane->wait_for("docs/a\\b_quoted.txt")) << pane->screen();
  EXPECT_EQ(pane->screen().find("docs/a/b"), std::string::npos) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("@docs/a\\b_quoted.txt")) << pane->screen();
  clear_composer(*pane, 21);
  leave_cleanly(*pane);
}

// The row of the screen holding `needle`, or -1.
int screen_row_of(const std::string& screen, const std::string& needle) {
  int row = 0;
  for (std::size_t start = 0; start <= screen.size(); ++row) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    if (screen.substr(start, end - start).find(needle) != std::string::npos) return row;
    start = end + 1;
  }
  return -1;
}

// Inline, the lists open under the composer: the box's top border comes right after the
// composer's bottom border, and the footer follows the list. A list with nothing to offer gets
// the rows for the line that says why.
TEST_F(TuiMentionE2e, InlineTheListsOpenRightBelowTheComposer) {
  TuiWorld world(Script{});
  write_file(world.work() / "src/widget_main.rs", "fn main() {}\n");
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  for (const auto& [typed, title, offered] : {std::tuple<std::string, std::string, std::string>{
                                                  "@widg", "@ mentions", "src/widget_main.rs"},
                                              {"@zzzq", "@ mentions", "No matching files"},
                                              {"/tas", "/ commands", "/tasks"}}) {
    SCOPED_TRACE(typed);
    pane->type(typed);
    ASSERT_TRUE(pane->wait_for(title)) << pane->screen();
    ASSERT_TRUE(pane->wait_for(offered)) << pane->screen();
    const std::string screen = pane->screen();
    const int composer = screen_row_of(screen, "> " + typed);
    ASSERT_GE(composer, 0) << screen;
    EXPECT_EQ(screen_row_of(screen, title), composer + 2) << screen;
    EXPECT_GT(screen_row_of(screen, offered), composer + 2) << screen;
    clear_composer(*pane, typed.size());
    ASSERT_TRUE(pane->wait_gone(title)) << pane->screen();
  }
  leave_cleanly(*pane);
}

// The scan lists the work tree once per start; a file the agent writes afterwards is offered at
// once all the same, because its tool result puts it into the index.
TEST_F(TuiMentionE2e, AFileTheAgentWritesIsOfferedWithoutANewScan) {
  TuiWorld world(Script{});
  // A commit, so that git lists the tree: the untracked file comes only with the untracked
  // listing, two seconds after the start.
  write_file(world.work() / "src/tracked.rs", "\n");
  shell_output("cd " + shell_quote(world.work().string()) +
               " && git add src && git -c user.name=t -c user.email=t@t commit -qm init");
  write_file(world.work() / "notes/seen_untracked.md", "x\n");
  const std::string written = (world.work() / "gen/fresh_written_widget.rs").string();
  world.server().push(tool_use_response("toolu_w", "Write", {{"file_path", written}, {"content", "fn f() {}\n"}}));
  world.server().push(text_response("wrote the widget"));
  auto pane = world.start("--permission-mode acceptEdits");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The untracked listing is the scan's last: once it shows, nothing more is listed this run.
  pane->type("@seen_untr");
  ASSERT_TRUE(pane->wait_for("notes/seen_untracked.md")) << pane->screen();
  clear_composer(*pane, 10);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();

  ask(*pane, "write the widget");
  ASSERT_TRUE(pane->wait_for("wrote the widget")) << pane->screen();
  ASSERT_TRUE(std::filesystem::exists(written));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The path is in the transcript's tool row too: the list's focused row and what Tab inserts
  // are what count.
  pane->type("@fresh_wr");
  ASSERT_TRUE(pane->wait_for("▸ gen/fresh_written_widget.rs")) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_for("@gen/fresh_written_widget.rs")) << pane->screen();
  clear_composer(*pane, 32);
  leave_cleanly(*pane);
}

// The workspace is listed once per start and never again: a file made after that (by the user in
// another terminal, by a build) is not found by its name, but typing its folder lists the folder
// from disk, so it can still be mentioned.
TEST_F(TuiMentionE2e, AFileMadeAfterStartUpIsOfferedThroughItsTypedFolderOnly) {
  TuiWorld world(Script{});
  std::filesystem::remove_all(world.work() / ".git");
  write_file(world.work() / "early_notes.md", "\n");
  write_file(world.work() / "docs" / "early_plan.md", "\n");
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("@early");
  ASSERT_TRUE(pane->wait_for("early_notes.md")) << pane->screen();
  clear_composer(*pane, 6);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();

  write_file(world.work() / "late_notes.md", "\n");
  write_file(world.work() / "docs" / "late_plan.md", "\n");
  pane->type("@late");
  ASSERT_TRUE(pane->wait_for("No matching files")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(pane->screen().find("late_notes.md"), std::string::npos) << pane->screen();
  clear_composer(*pane, 5);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();

  pane->type("@docs/la");
  ASSERT_TRUE(pane->wait_for("docs/late_plan.md")) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
  EXPECT_NE(pane->screen().find("@docs/late_plan.md"), std::string::npos) << pane->screen();
  pane->keys({"C-c"});
  leave_cleanly(*pane);
}

TEST_F(TuiMentionE2e, WithoutGitOrRipgrepTheFolderIsWalkedAndTypedDirectoriesStayInside) {
  TuiWorld world(Script{});
  write_file(world.work() / "lib/parser_core.c", "\n");
  write_file(world.work() / "lib/.ignore", "generated_*\n");
  write_file(world.work() / "lib/generated_parser.c", "\n");
  write_file(world.work() / "node_modules/parser_dep/index.js", "\n");
  write_file(world.root() / "outside/parser_secret.c", "\n");
  std::filesystem::create_directory_symlink(world.root() / "outside", world.work() / "escape");
  std::filesystem::create_directory_symlink(world.work() / "lib", world.work() / "alias");
  // No git and no rg can be started: the scan falls back to its own walk.
  auto pane = world.start("", 100, 30, "PATH=/nonexistent TAVIK_RIPGREP_PATH=");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("@parser");
  ASSERT_TRUE(pane->wait_for("lib/parser_core.c")) << pane->screen();
  // A link to a folder inside the workspace offers its files under the link's path too.
  ASSERT_TRUE(pane->wait_for("alias/parser_core.c")) << pane->screen();
  EXPECT_EQ(pane->screen().find("generated_parser"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("parser_dep"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("parser_secret"), std::string::npos) << pane->screen();

  // A typed directory lists that directory; one that leads out of the workspace lists nothing.
  // Esc dismisses the list for this word; it stays closed while the word does not change.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pane->screen().find("@ mentions"), std::string::npos) << pane->screen();
  clear_composer(*pane, 7);
  pane->type("@lib/");
  ASSERT_TRUE(pane->wait_for("lib/parser_core.c")) << pane->screen();
  clear_composer(*pane, 5);
  pane->type("@escape/");
  ASSERT_TRUE(pane->wait_for("@ mentions")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("No matching files")) << pane->screen();
  EXPECT_EQ(pane->screen().find("parser_secret"), std::string::npos) << pane->screen();
  clear_composer(*pane, 8);
  pane->type("@../outside/");
  ASSERT_TRUE(pane->wait_for("No matching files")) << pane->screen();
  EXPECT_EQ(pane->screen().find("parser_secret"), std::string::npos) << pane->screen();
  clear_composer(*pane, 12);
  ASSERT_TRUE(pane->wait_gone("@ mentions")) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing

namespace tavik::testing {
namespace {

// Ctrl+Shift+F as a terminal with the kitty keyboard protocol sends it.
constexpr const char* kCtrlShiftF = "\x1b[102;6u";

TEST_F(TuiMentionE2e, GlobalSearchFindsTextWithRipgrepAndTabMentionsTheLine) {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ripgrep is not installed";
  TuiWorld world(Script{});
  std::string body;
  for (int i = 1; i <= 20; ++i) body += i == 12 ? "let needle_value = 42;\n" : "// filler " + std::to_string(i) + "\n";
  write_file(world.work() / "src/deep.rs", body);
  auto pane = world.start("", 140, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->raw(kCtrlShiftF);
  ASSERT_TRUE(pane->wait_for("Global Search")) << pane->screen();
  pane->type("NEEDLE_v");
  ASSERT_TRUE(pane->wait_for("1 matches")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("src/deep.rs:12 let needle_value = 42;")) << pane->screen();
  // The preview shows the lines around the match, the match marked.
  ASSERT_TRUE(pane->wait_for(">  12 let needle_value = 42;")) << pane->screen();
  EXPECT_NE(pane->screen().find("    9 // filler 9"), std::string::npos) << pane->screen();
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_gone("Global Search")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("@./src/deep.rs#L12")) << pane->screen();
  // The typed queries left no rg behind.
  EXPECT_EQ(shell_output("pgrep -P " + std::to_string(world.pid()) + " -x rg | wc -l"), "0\n");
  clear_composer(*pane, 20);
  leave_cleanly(*pane);
}

// A backslash is a byte of a name: a search hit in the folder x\y previews that file, and a prompt
// that mentions @x\y takes x\y's listing, never that of the folder y inside x.
TEST_F(TuiMentionE2e, AFolderWithABackslashIsSearchedAndListedUnderItsOwnName) {
  if (std::system("command -v rg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ripgrep is not installed";
  Script script;
  script.responses = {text_response("listed it")};
  TuiWorld world(std::move(script));
  write_file(world.work() / "x\\y/in.txt", "first\nthe needle_line here\n");
  write_file(world.work() / "x/y/other.txt", "nothing\n");
  shell_output("cd " + shell_quote(world.work().string()) + " && git add x " + shell_quote("x\\y") +
               " && git -c user.name=t -c user.email=t@t commit -qm init");
  auto pane = world.start("", 140, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->raw(kCtrlShiftF);
  ASSERT_TRUE(pane->wait_for("Global Search")) << pane->screen();
  pane->type("needle_l");
  ASSERT_TRUE(pane->wait_for("./x\\y/in.txt:2 the needle_line here")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(">   2 the needle_line here")) << pane->screen();
  EXPECT_NE(pane->screen().find("    1 first"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Global Search")) << pane->screen();

  pane->type("list @x\\y now");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("listed it")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const std::string text = last_user_text(world.server().request_json(0));
  EXPECT_NE(text.find("list @x\\y now\n\nDirectory listing for x\\y:\nin.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("other.txt"), std::string::npos) << text;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
