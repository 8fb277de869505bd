// What a finished file tool shows under its header: the lines it read or the names and lines it
// found, then its result record summed up on one line of pairs as any tool's record is; a Glob or
// a Grep, shown under the search kind's name, has its input summed up as pairs in the header;
// live and after `tavik --continue` alike, in the full-screen and in the inline mode, compact and
// expanded (Ctrl+O). The real binary in tmux against the scripted model server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiFileToolRowsE2e : public TmuxTest {};

constexpr const char* kAnswer = "Both notes are read.";

// The rows from the first call's header up to the answer, trailing blanks and the frame of the
// inline mode's pager left out.
std::vector<std::string> rows_from(const std::string& screen, const std::string& header,
                                   const std::string& answer = kAnswer) {
  // How long a Glob took is in its record, and so in its summary, when it took a millisecond or more.
  static const std::regex kDuration(", durationMs=[0-9]+");
  std::vector<std::string> out;
  const std::size_t from = screen.find(header);
  if (from == std::string::npos) return out;
  std::istringstream lines(screen.substr(screen.rfind('\n', from) + 1));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("\u2502")) line.erase(0, 3);
    if (line.ends_with("\u2502")) line.erase(line.size() - 3);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line = std::regex_replace(line, kDuration, "");
    if (!line.empty()) out.push_back(line);
    if (line.find(answer) != std::string::npos) break;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void run_reads(const std::string& mode_args, bool history) {
  TuiWorld world(Script{});
  const std::string one = (world.work() / "one.txt").string();
  const std::string two = (world.work() / "two.txt").string();
  std::ofstream(one) << "only line\n";
  std::ofstream(two) << "alpha\nbeta\n";
  // A line of text between the calls keeps each one on its own row (side by side they would fold
  // into one "Read 2 files").
  ScriptedResponse first, second;
  first.blocks = {tool_use_block("t_one", "Read", {{"file_path", one}})};
  second.blocks = {text_block("Now the second."), tool_use_block("t_two", "Read", {{"file_path", two}, {"offset", 2}})};
  world.server().push(first);
  world.server().push(second);
  world.server().push(text_response(kAnswer));
  const std::vector<std::string> compact = {
      "\u25cf Read (" + one + ")",
      "\u23bf      1  only line",
      "  " + one,
      "  file=\u2026mLines\":1,\"startLine\":1,\"totalLines\":1}, type=text",
      "\u25cf Now the second.",
      "\u25cf Read (" + two + ")",
      "\u23bf      2  beta",
      "  " + two,
      "  file=\u2026mLines\":1,\"startLine\":2,\"totalLines\":2}, type=text",
      std::string("\u25cf ") + kAnswer,
  };
  std::vector<std::string> expanded = compact;
  expanded.insert(expanded.begin() + 7, "       2  beta");
  expanded[6] = "\u23bf Read " + two;
  expanded.insert(expanded.begin() + 2, "       1  only line");
  expanded[1] = "\u23bf Read " + one;
  for (const std::string args : {"", " --continue"}) {
    SCOPED_TRACE(mode_args + args);
    auto pane = world.start(mode_args + args, 120, 50);
    if (args.empty()) ask(*pane, "read both");
    ASSERT_TRUE(pane->wait_for(kAnswer, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const std::string screen = pane->screen(history);
    EXPECT_EQ(joined(rows_from(screen, "\u25cf Read (" + one)), joined(compact)) << screen;
    // Expanded, each call also shows what it did, then its lines and the same summary.
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_for("\u23bf Read " + one)) << pane->screen();
    const std::string open = pane->screen();
    EXPECT_EQ(joined(rows_from(open, "\u25cf Read (" + one)), joined(expanded)) << open;
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_gone("\u23bf Read " + one)) << pane->screen();
    leave_cleanly(*pane);
  }
}

constexpr const char* kSearched = "The searches are done.";

void run_searches(const std::string& mode_args, bool history) {
  TuiWorld world(Script{});
  const std::string work = world.work().string();
  std::ofstream(world.work() / "one.txt") << "only line\n";
  std::ofstream(world.work() / "two.txt") << "alpha\nbeta\n";
  // A Glob lists the newest file first: an hour apart, the order is fixed.
  std::filesystem::last_write_time(world.work() / "two.txt",
                                   std::filesystem::last_write_time(world.work() / "one.txt") - std::chrono::hours(1));
  // A line of text between the calls keeps each one on its own row (side by side they would fold
  // into one "Searched for 4 patterns").
  ScriptedResponse glob, files, lines, nothing;
  glob.blocks = {tool_use_block("t_glob", "Glob", {{"pattern", "*.txt"}, {"path", work}})};
  files.blocks = {text_block("Which name it is in."),
                  tool_use_block("t_files", "Grep", {{"pattern", "alpha"}, {"path", work}})};
  lines.blocks = {text_block("Which line."),
                  tool_use_block("t_lines", "Grep",
                                 {{"pattern", "alpha"}, {"path", work}, {"output_mode", "content"}, {"-n", true}})};
  nothing.blocks = {text_block("And a miss."),
                    tool_use_block("t_none", "Grep", {{"pattern", "zz-nowhere"}, {"path", work}})};
  for (auto* r : {&glob, &files, &lines, &nothing}) world.server().push(*r);
  world.server().push(text_response(kSearched));
  // Each call: the text before it, its header, the title the expanded view adds, and its rows.
  const struct {
    const char* before;
    std::string header, title;
    std::vector<std::string> rows;
  } calls[] = {
      {nullptr, "Search (path=" + work + ", pattern=*.txt)", "Glob *.txt in " + work,
       {"one.txt", "two.txt", "filenames=[\"one.txt\",\"two.txt\"], numFiles=2"}},
      {"Which name it is in.", "Search (path=" + work + ", pattern=alpha)", "Grep \"alpha\" in " + work,
       {"two.txt", "mode=files_with_matches, filenames=[\"two.txt\"], numFiles=1"}},
      {"Which line.", "Search (path=" + work + ", output_mode=content, pattern=alpha)", "Grep \"alpha\" in " + work,
       {"two.txt:1:alpha", "two.txt",
        "content=two.txt:1:alpha, filenames=[\"two.txt\"], mode=content, numFiles=1, numLines=1"}},
      {"And a miss.", "Search (path=" + work + ", pattern=zz-nowhere)", "Grep \"zz-nowhere\" in " + work,
       {"mode=files_with_matches, filenames=[]"}},
  };
  std::vector<std::string> compact, expanded;
  for (const auto& c : calls) {
    for (auto* view : {&compact, &expanded}) {
      if (c.before) view->push_back(std::string("\u25cf ") + c.before);
      view->push_back("\u25cf " + c.header);
    }
    expanded.push_back("\u23bf " + c.title);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      compact.push_back((i ? "  " : "\u23bf ") + c.rows[i]);
      expanded.push_back("  " + c.rows[i]);
    }
  }
  compact.push_back(std::string("\u25cf ") + kSearched);
  expanded.push_back(std::string("\u25cf ") + kSearched);
  const std::string first = "\u25cf " + calls[0].header;
  for (const std::string args : {"", " --continue"}) {
    SCOPED_TRACE(mode_args + args);
    auto pane = world.start(mode_args + args, 120, 60);
    if (args.empty()) ask(*pane, "search");
    ASSERT_TRUE(pane->wait_for(kSearched, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const std::string screen = pane->screen(history);
    EXPECT_EQ(joined(rows_from(screen, first, kSearched)), joined(compact)) << screen;
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_for("\u23bf " + calls[0].title)) << pane->screen();
    const std::string open = pane->screen();
    EXPECT_EQ(joined(rows_from(open, first, kSearched)), joined(expanded)) << open;
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_gone("\u23bf " + calls[0].title)) << pane->screen();
    leave_cleanly(*pane);
  }
}

TEST_F(TuiFileToolRowsE2e, FinishedSearchesSumUpTheirInputAndRecordLiveAndAfterContinueInTheFullScreenMode) {
  run_searches("--ui-mode screen", false);
}

TEST_F(TuiFileToolRowsE2e, FinishedSearchesSumUpTheirInputAndRecordLiveAndAfterContinueInTheInlineMode) {
  run_searches("--ui-mode inline", true);
}

TEST_F(TuiFileToolRowsE2e, AFinishedReadSumsUpItsRecordLiveAndAfterContinueInTheFullScreenMode) {
  run_reads("--ui-mode screen", false);
}

TEST_F(TuiFileToolRowsE2e, AFinishedReadSumsUpItsRecordLiveAndAfterContinueInTheInlineMode) {
  run_reads("--ui-mode inline", true);
}

}  // namespace
}  // namespace tavik::testing
