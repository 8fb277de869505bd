// Quick Open and the prompt-history search end to end: the real binary in tmux, its file index
// filled by the background scan, Ctrl+Shift+P (sent as a kitty key, as a terminal with extended
// keys reports it) and Ctrl+R, stand-in graphical and terminal editors that record what they
// were asked to open, and a seeded history.jsonl whose chosen prompt reaches the scripted server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiSearchE2e : public TmuxTest {};

constexpr const char* kCtrlShiftP = "\x1b[112;6u";

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST_F(TuiSearchE2e, QuickOpenMentionsAFileAndOpensItInTheEditor) {
  Script script;
  script.responses = {text_response("looked")};
  TuiWorld world(std::move(script));
  write_file(world.work() / "src/alpha_widget.rs", "fn widget() {}\n// second line of the widget\n");
  write_file(world.work() / "docs/notes.md", "notes\n");
  const std::filesystem::path record = world.root() / "editor-args.txt";
  const std::filesystem::path code = world.root() / "bin/code";
  write_file(code, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + shell_quote(record.string()) + "\n");
  ::chmod(code.c_str(), 0755);

  auto pane = world.start("", 120, 36, "VISUAL=" + shell_quote(code.string()));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("see");
  pane->raw(kCtrlShiftP);
  ASSERT_TRUE(pane->wait_for("Quick Open")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Enter open in editor")) << pane->screen();
  pane->type("alwid");
  ASSERT_TRUE(pane->wait_for("> src/alpha_widget.rs")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("// second line of the widget")) << pane->screen();  // the preview
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_gone("Quick Open")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("see @src/alpha_widget.rs")) << pane->screen();

  pane->raw(kCtrlShiftP);
  ASSERT_TRUE(pane->wait_for("Quick Open")) << pane->screen();
  pane->type("notes");
  ASSERT_TRUE(pane->wait_for("> docs/notes.md")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Quick Open")) << pane->screen();
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::filesystem::exists(record)) opened = read_text_file(record);
  }
  EXPECT_EQ(opened, (world.work() / "docs/notes.md").string() + "\n");

  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("looked")) << pane->screen();
  EXPECT_NE(last_user_text(world.server().request_json(0)).find("see @src/alpha_widget.rs"), std::string::npos);
  leave_cleanly(*pane);
}

// A terminal editor gets the terminal: it runs on it until it exits, then the interface is back
// with the composer as it was.
TEST_F(TuiSearchE2e, QuickOpenHandsTheTerminalToATerminalEditor) {
  TuiWorld world(Script{});
  write_file(world.work() / "src/beta_gadget.rs", "fn gadget() {}\n");
  const std::filesystem::path record = world.root() / "editor-args.txt";
  const std::filesystem::path editor = world.root() / "bin/myedit";
  write_file(editor, "#!/bin/sh\nt=; [ -t 0 ] && [ -t 1 ] && t=tty\necho \"$t $*\" > " +
                         shell_quote(record.string()) + "\n");
  ::chmod(editor.c_str(), 0755);

  auto pane = world.start("", 120, 36, "VISUAL= EDITOR=" + shell_quote(editor.string()));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("see");
  pane->raw(kCtrlShiftP);
  ASSERT_TRUE(pane->wait_for("Enter open in editor")) << pane->screen();
  pane->type("begad");
  ASSERT_TRUE(pane->wait_for("> src/beta_gadget.rs")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Quick Open")) << pane->screen();
  std::string opened;
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::filesystem::exists(record)) opened = read_text_file(record);
  }
  EXPECT_EQ(opened, "tty " + (world.work() / "src/beta_gadget.rs").string() + "\n");
  pane->type("!");
  ASSERT_TRUE(pane->wait_for("see!")) << pane->screen();
  pane->keys({"BSpace", "BSpace", "BSpace", "BSpace"});
  leave_cleanly(*pane);
}

TEST_F(TuiSearchE2e, HistorySearchBringsBackAnEarlierPromptOfThisProject) {
  Script script;
  script.responses = {text_response("fixed again")};
  TuiWorld world(std::move(script));
  const std::string project = world.work().string();
  auto line = [&](const std::string& display, std::uint64_t ts, const std::string& in_project) {
    return nlohmann::json{{"display", display},
                          {"pastedContents", nlohmann::json::object()},
                          {"timestamp", ts},
                          {"project", in_project},
                          {"sessionId", "older-session"}}
               .dump() +
           "\n";
  };
  const std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // A pasted text whose cache file is gone: the prompt still loads, without it.
  const std::string lost_paste =
      nlohmann::json{{"display", "explain [Pasted text #1 +40 lines]"},
                     {"pastedContents", {{"1", {{"id", 1}, {"type", "text"}, {"contentHash", "0123456789abcdef"}}}}},
                     {"timestamp", now - 3'600'000},
                     {"project", project}}
          .dump() +
      "\n";
  write_file(world.config_dir() / "history.jsonl",
             line("fix the flaky scan test", now - 7'200'000, project) + lost_paste +
                 line("fix something elsewhere", now - 60'000, "/some/other/project") +
                 line("write the release notes", now - 120'000, project));

  auto pane = world.start("", 110, 34);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  pane->type("fix");
  ASSERT_TRUE(pane->wait_for("fix")) << pane->screen();
  pane->keys({"C-r"});
  ASSERT_TRUE(pane->wait_for("Search prompts")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("> 2h       fix the flaky scan test")) << pane->screen();
  EXPECT_EQ(pane->screen().find("release notes"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("elsewhere"), std::string::npos) << pane->screen();
  // Widening the filter lists every prompt of the project, newest first (the lost paste's prompt
  // among them), and the focus stays on the prompt it was on.
  pane->keys({"BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(pane->wait_for("  2m       write the release notes")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("  1h       explain [Pasted text #1 +40 lines]")) << pane->screen();
  EXPECT_NE(pane->screen().find("> 2h       fix the flaky scan test"), std::string::npos) << pane->screen();
  pane->type("flaky");
  ASSERT_TRUE(pane->wait_for("> 2h       fix the flaky scan test")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Search prompts")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("fix the flaky scan test")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("fixed again")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(0)), "fix the flaky scan test");
  leave_cleanly(*pane);
}

// In inline mode the searches open in the viewport, the main screen kept: Quick Open lists and
// previews the files and Tab mentions the chosen one; the prompt-history search finds an earlier
// prompt, Enter puts it in the composer and it goes to the model as typed.
TEST_F(TuiSearchE2e, TheSearchesWorkInTheInlineViewport) {
  Script script;
  script.responses = {text_response("first look"), text_response("looked again")};
  TuiWorld world(std::move(script));
  write_file(world.work() / "src/alpha_widget.rs", "fn widget() {}\n// second line of the widget\n");
  write_file(world.work() / "docs/notes.md", "notes\n");

  auto pane = world.start("--ui-mode inline", 120, 36);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "fix the flaky scan test");
  ASSERT_TRUE(pane->wait_for("first look")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  pane->type("see");
  pane->raw(kCtrlShiftP);
  ASSERT_TRUE(pane->wait_for("Quick Open")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  pane->type("alwid");
  ASSERT_TRUE(pane->wait_for("> src/alpha_widget.rs")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("// second line of the widget")) << pane->screen();  // the preview
  pane->keys({"Tab"});
  ASSERT_TRUE(pane->wait_gone("Quick Open")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("see @src/alpha_widget.rs")) << pane->screen();
  for (int i = 0; i < 30; ++i) pane->keys({"BSpace"});
  ASSERT_TRUE(pane->wait_gone("see @src")) << pane->screen();

  pane->type("flaky");
  ASSERT_TRUE(pane->wait_for("flaky")) << pane->screen();
  pane->keys({"C-r"});
  ASSERT_TRUE(pane->wait_for("Search prompts")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  // The focused row of the list, not the prompt's line in the scrollback above the viewport.
  ASSERT_TRUE(pane->wait_until([](const std::string& screen) {
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);)
      if (row.find("> ") != std::string::npos && row.find("fix the flaky scan test") != std::string::npos &&
          row.find("\u276f") == std::string::npos)
        return true;
    return false;
  })) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Search prompts")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("looked again")) << pane->screen();
  EXPECT_EQ(last_user_text(world.server().request_json(1)), "fix the flaky scan test");
  EXPECT_EQ(pane->format("#{alternate_on}"), "0");
  leave_cleanly(*pane);
  const std::string all = pane->screen(true);
  EXPECT_EQ(all.find("Quick Open"), std::string::npos) << all;
  EXPECT_EQ(all.find("Search prompts"), std::string::npos) << all;
}

}  // namespace
}  // namespace tavik::testing
