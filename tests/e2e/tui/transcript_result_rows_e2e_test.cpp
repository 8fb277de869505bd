// Failed calls of the tools whose calls the transcript keeps out of sight (task and to-do lists,
// plan mode, questions, tool search): the error still shows, on a row of results under the answer
// that made the call (one row for the failures of one answer), live and after `tavik --continue`
// alike; a call that has its own row keeps its error there, once. The real binary in tmux against the scripted model server, in
// the full-screen and in the inline mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiTranscriptResultRowsE2e : public TmuxTest {};

constexpr const char* kPrompt = "track it";
constexpr const char* kAnswer = "Done with the list.";

ScriptedResponse blocks_response(std::vector<ScriptedBlock> blocks) {
  ScriptedResponse r;
  r.blocks = std::move(blocks);
  return r;
}

// The lines from the prompt to the answer, trailing blanks and blank lines left out.
std::vector<std::string> transcript_lines(const std::string& screen) {
  std::vector<std::string> out;
  const std::size_t from = screen.find(kPrompt);
  const std::size_t to = screen.find(kAnswer, from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return out;
  const std::size_t start = screen.rfind('\n', from);
  std::istringstream lines(screen.substr(start == std::string::npos ? 0 : start + 1, to - from + 64));
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.push_back(line);
    if (line.find(kAnswer) != std::string::npos) break;
  }
  return out;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& needle) {
  std::size_t n = 0;
  for (const auto& l : lines)
    for (std::size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
  return n;
}

// Whether the bullet in front of the first `text` on a styled screen is in the theme's error colour.
bool shows_line(const std::string& screen, const std::string& line) {
  return screen.find(line) != std::string::npos;
}

bool error_bullet_before(const std::string& styled, const std::string& text) {
  const std::size_t at = styled.find(text);
  if (at == std::string::npos) return false;
  const std::size_t bullet = styled.rfind("\u25cf", at);
  if (bullet == std::string::npos) return false;
  const std::size_t row = styled.rfind('\n', bullet);
  const std::string before = styled.substr(row == std::string::npos ? 0 : row, at - (row == std::string::npos ? 0 : row));
  return before.find("38;2;255;107;128") != std::string::npos;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void run_failed_hidden_calls(const std::string& mode_args, bool history) {
  TuiWorld world(Script{});
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"json({"permissions": {"deny": ["TaskList"]}})json";
  // Invalid input, a tool this session does not offer, a call a rule denies: none of these calls
  // has a row; the plan the user refuses has its call's row.
  world.server().push(blocks_response({text_block("Tracking the work."),
                                       tool_use_block("t_create", "TaskCreate", {{"subject", "write calc"}}),
                                       tool_use_block("t_todo", "TodoWrite", {{"todos", "nope"}})}));
  world.server().push(tool_use_response("t_list", "TaskList", nlohmann::json::object()));
  world.server().push(tool_use_response("t_plan", "ExitPlanMode", {{"plan", "1. Add the minus sign"}}));
  world.server().push(text_response(kAnswer));
  std::vector<std::string> live;
  {
    auto pane = world.start(mode_args, 110, 60);
    ask(*pane, kPrompt);
    ASSERT_TRUE(pane->wait_for("Would you like to proceed?")) << pane->screen();
    pane->keys({"Down", "Down", "Down"});
    ASSERT_TRUE(pane->wait_for("\u203a reject once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(kAnswer, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = transcript_lines(pane->screen(history));
    leave_cleanly(*pane);
  }
  // What the rows say is what the model was told.
  const nlohmann::json last = world.server().request_json(world.server().requests().size() - 1);
  for (const char* id : {"t_create", "t_todo", "t_list"})
    EXPECT_NE(tool_result_text(last, id), "") << id;
  std::vector<std::string> continued;
  {
    auto pane = world.start(mode_args + " --continue", 110, 60);
    ASSERT_TRUE(pane->wait_for(kAnswer, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    continued = transcript_lines(pane->screen(history));
    leave_cleanly(*pane);
  }
  ASSERT_FALSE(live.empty());
  // The two failures of the first answer share one row of results, each error under a marker of
  // its own, in the order the two calls finished (they run side by side, so either may come
  // first); the next answer's lone failure has its row, the error boxed. Each row stands below
  // the answer that made the calls and above the next call.
  const std::string create_failed = joined({
      "\u21b3 invalid input for tool `TaskCreate`: TaskCreate failed due to the following issue:",
      "    The required parameter `description` is missing",
  });
  const std::string todo_failed = joined({"\u21b3 tool `TodoWrite` is not available in this session"});
  const std::string next_row = "\u21b3 \u250c Tool Error \u2500";
  const std::string answer = joined({"\u25cf Tracking the work."});
  EXPECT_TRUE(joined(live).find(answer + create_failed + todo_failed + next_row) != std::string::npos ||
              joined(live).find(answer + todo_failed + create_failed + next_row) != std::string::npos)
      << joined(live);
  EXPECT_NE(joined(live).find("  \u2502permission denied for tool `TaskList`: denied by stored rule: TaskList"),
            std::string::npos)
      << joined(live);
  EXPECT_EQ(count_of(live, "\u21b3 "), 3u) << joined(live);
  EXPECT_EQ(count_of(live, "\u21b3 \u250c Tool Error "), 1u) << joined(live);
  EXPECT_LT(joined(live).find("TaskList"), joined(live).find("\u25cf ExitPlanMode")) << joined(live);
  // The refused plan's error stands under its call, and only there.
  EXPECT_EQ(count_of(live, "permission denied for tool `ExitPlanMode`"), 1u) << joined(live);
  // Continued, the first row lists the results as the model was sent them, in the order of the
  // calls; everything else reads as it did live.
  std::string live_in_call_order = joined(live);
  if (auto at = live_in_call_order.find(todo_failed + create_failed); at != std::string::npos)
    live_in_call_order.replace(at, todo_failed.size() + create_failed.size(), create_failed + todo_failed);
  EXPECT_NE(joined(continued).find(answer + create_failed + todo_failed + next_row), std::string::npos)
      << joined(continued);
  EXPECT_EQ(live_in_call_order, joined(continued));
}

TEST_F(TuiTranscriptResultRowsE2e, FailedCallsWithoutRowsShowTheirErrorsLiveAndAfterContinueInTheFullScreenMode) {
  run_failed_hidden_calls("--ui-mode screen", false);
}

TEST_F(TuiTranscriptResultRowsE2e, FailedCallsWithoutRowsShowTheirErrorsLiveAndAfterContinueInTheInlineMode) {
  run_failed_hidden_calls("--ui-mode inline", true);
}

// A task the model creates well stays out of the transcript, live and after --continue.
TEST_F(TuiTranscriptResultRowsE2e, ASuccessfulBookkeepingCallShowsNoRow) {
  TuiWorld world(Script{});
  world.server().push(blocks_response(
      {text_block("Tracking the work."),
       tool_use_block("t_create", "TaskCreate", {{"subject", "write calc"}, {"description", "add and subtract"}})}));
  world.server().push(text_response(kAnswer));
  for (const std::string args : {"", "--continue"}) {
    auto pane = world.start(args, 100, 30);
    if (args.empty()) ask(*pane, kPrompt);
    ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    const auto lines = transcript_lines(pane->screen());
    EXPECT_EQ(lines, (std::vector<std::string>{"\u276f track it", "\u25cf Tracking the work.", "\u25cf " + std::string(kAnswer)}))
        << args << "\n" << pane->screen();
    leave_cleanly(*pane);
  }
}

// Beside other calls of the same answer the errors stand below them, where a continued session
// has the answer's results: here below the folded reads. Two failures wait there together and
// share one row.
TEST_F(TuiTranscriptResultRowsE2e, FailedCallsBesideOthersShowBelowThemLiveAndAfterContinue) {
  struct Case {
    const char* name;
    std::vector<ScriptedBlock> failing;
    std::vector<std::string> rows;  // the lines between the folded reads and the answer
  };
  const std::vector<Case> cases = {
      {"one failure, boxed",
       {tool_use_block("t_todo", "TodoWrite", {{"todos", "nope"}})},
       {"\u21b3 \u250c Tool Error ", "  \u2502tool `TodoWrite` is not available in this session", "  \u2514"}},
      {"two failures, one row",
       {tool_use_block("t_todo", "TodoWrite", {{"todos", "nope"}}),
        tool_use_block("t_create", "TaskCreate", {{"subject", "write calc"}})},
       {"\u21b3 tool `TodoWrite` is not available in this session",
        "\u21b3 invalid input for tool `TaskCreate`: TaskCreate failed due to the following issue:",
        "    The required parameter `description` is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiWorld world(Script{});
    std::ofstream(world.work() / "a.txt") << "one\n";
    std::ofstream(world.work() / "b.txt") << "two\n";
    std::vector<ScriptedBlock> blocks = c.failing;
    blocks.push_back(tool_use_block("t_a", "Read", {{"file_path", (world.work() / "a.txt").string()}}));
    blocks.push_back(tool_use_block("t_b", "Read", {{"file_path", (world.work() / "b.txt").string()}}));
    world.server().push(blocks_response(std::move(blocks)));
    world.server().push(text_response(kAnswer));
    std::vector<std::string> views[2];
    for (int i = 0; i < 2; ++i) {
      auto pane = world.start(i == 0 ? "" : "--continue", 100, 30);
      if (i == 0) ask(*pane, kPrompt);
      ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
      ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
      views[i] = transcript_lines(pane->screen());
      leave_cleanly(*pane);
    }
    ASSERT_EQ(views[0].size(), c.rows.size() + 3) << joined(views[0]);
    EXPECT_EQ(views[0][1], "\u25cf Read 2 files (Ctrl+O to expand)") << joined(views[0]);
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_TRUE(views[0][2 + r].starts_with(c.rows[r])) << c.rows[r] << "\n" << joined(views[0]);
    EXPECT_EQ(joined(views[0]), joined(views[1]));
  }
}

// A question the user closes with Esc is refused: the refusal shows where the form was, live and
// after --continue.
TEST_F(TuiTranscriptResultRowsE2e, AQuestionClosedWithEscShowsItsRefusalLiveAndAfterContinue) {
  nlohmann::json options = nlohmann::json::array();
  options.push_back({{"label", "Red"}, {"description", "warm"}});
  options.push_back({{"label", "Blue"}, {"description", "cool"}});
  nlohmann::json questions = nlohmann::json::array();
  questions.push_back({{"question", "Which colour?"}, {"header", "Colour"}, {"options", options}});
  TuiWorld world(Script{});
  world.server().push(tool_use_response("t_ask", "AskUserQuestion", {{"questions", questions}}, 1));
  world.server().push(text_response(kAnswer));
  std::vector<std::string> views[2];
  for (int i = 0; i < 2; ++i) {
    auto pane = world.start(i == 0 ? "" : "--continue", 100, 30);
    if (i == 0) {
      ask(*pane, kPrompt);
      ASSERT_TRUE(pane->wait_for("Which colour?")) << pane->screen();
      pane->keys({"Escape"});
    }
    ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    views[i] = transcript_lines(pane->screen());
    leave_cleanly(*pane);
  }
  ASSERT_EQ(views[0].size(), 5u) << joined(views[0]);
  EXPECT_TRUE(views[0][1].starts_with("\u21b3 \u250c Tool Error ")) << joined(views[0]);
  EXPECT_NE(views[0][2].find("permission denied for tool `AskUserQuestion`"), std::string::npos) << joined(views[0]);
  EXPECT_EQ(joined(views[0]), joined(views[1]));
}

// A stored result whose call no longer reads (its answer's row is damaged) is not lost after
// --continue: it shows as a result of a missing call, where the call stood.
TEST_F(TuiTranscriptResultRowsE2e, AStoredResultWhoseCallIsLostShowsAfterContinue) {
  TuiWorld world(Script{});
  std::ofstream(world.work() / "a.txt") << "one\n";
  world.server().push(tool_use_response("t_read", "Read", {{"file_path", (world.work() / "a.txt").string()}}));
  world.server().push(text_response(kAnswer));
  {
    auto pane = world.start("", 100, 30);
    ask(*pane, kPrompt);
    ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    leave_cleanly(*pane);
  }
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  ASSERT_FALSE(file.empty());
  std::string damaged;
  bool found = false;
  {
    std::istringstream lines(read_text_file(file));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      nlohmann::json row = nlohmann::json::parse(line);
      if (row.value("type", "") == "assistant" && row.contains("message"))
        for (auto& block : row["message"]["content"])
          if (block.value("type", "") == "tool_use" && block.value("id", "") == "t_read") {
            block["id"] = 7;  // no longer a call the reader accepts
            found = true;
          }
      damaged += row.dump() + "\n";
    }
  }
  ASSERT_TRUE(found) << read_text_file(file);
  std::ofstream(file, std::ios::trunc) << damaged;
  auto pane = world.start("--continue", 100, 30);
  ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(transcript_lines(pane->screen()),
            (std::vector<std::string>{"\u276f track it", "\u21b3 [missing tool use]", "\u25cf " + std::string(kAnswer)}))
      << pane->screen();
  leave_cleanly(*pane);
}

// An MCP tool whose server reports a failure folds with its sibling query into one line whose
// bullet is red, live and after --continue; Ctrl+O shows the server's words whole.
TEST_F(TuiTranscriptResultRowsE2e, AnMcpToolsReportedFailureTurnsItsLinesBulletRed) {
  TuiWorld world(Script{});
  world.server().push(tool_use_response("t_first", "mcp__shouter__shout", {{"word", "loud"}}));
  world.server().push(tool_use_response("t_second", "mcp__shouter__shout", {{"word", "louder"}}));
  world.server().push(text_response(kAnswer));
  const nlohmann::json config = {
      {"mcpServers",
       {{"shouter",
         {{"command", "node"},
          {"args", {std::string(TAVIK_SOURCE_DIR) + "/tests/mcp/fixtures/failing_stdio_server.mjs"}}}}}}};
  const std::string args = "--mcp-config " + shell_quote(config.dump());
  std::vector<std::string> live;
  {
    auto pane = world.start(args, 100, 50);
    ask(*pane, kPrompt);
    for (const char* word : {"loud", "louder"}) {
      ASSERT_TRUE(pane->wait_for(std::string("mcp__shouter__shout(word=\"") + word + "\")")) << pane->screen();
      ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
      pane->keys({"Enter"});
      // The next call's question can follow within one poll, so wait for this call's question to
      // go, not for any question to.
      const std::string asked = std::string("(word=\"") + word + "\")";
      ASSERT_TRUE(pane->wait_until([&](const std::string& screen) {
        return screen.find("\u203a allow once") == std::string::npos || screen.find(asked) == std::string::npos;
      })) << pane->screen();
    }
    ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_TRUE(shows_line(pane->screen(), "\u25cf Queried shouter 2 times (Ctrl+O to expand)")) << pane->screen();
    EXPECT_TRUE(error_bullet_before(pane->styled_screen(), "Queried shouter")) << pane->styled_screen();
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_for("END-FAILURE")) << pane->screen();
    live = transcript_lines(pane->screen());
    leave_cleanly(*pane);
  }
  const std::string text = joined(live);
  for (const char* word : {"loud:", "louder:"}) {
    // The server's words from their first to their last, wrapped but nothing cut.
    std::string unwrapped;
    for (const auto& line : live) unwrapped += line + " ";
    const std::string begin = std::string("BEGIN-FAILURE the megaphone refused to shout ") + word;
    EXPECT_NE(unwrapped.find(begin), std::string::npos) << begin << "\n" << text;
  }
  EXPECT_EQ(count_of(live, "BEGIN-FAILURE"), 2u) << text;
  EXPECT_EQ(count_of(live, "END-FAILURE"), 2u) << text;
  // The model still read the server's answer as it came.
  ASSERT_GE(world.server().requests().size(), 2u);
  const std::string read = tool_result_text(world.server().request_json(1), "t_first");
  EXPECT_NE(read.find("\"isError\":true"), std::string::npos) << read;

  auto pane = world.start(args + " --continue", 100, 50);
  ASSERT_TRUE(pane->wait_for(kAnswer)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(error_bullet_before(pane->styled_screen(), "Queried shouter")) << pane->styled_screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_for("END-FAILURE")) << pane->screen();
  EXPECT_EQ(joined(transcript_lines(pane->screen())), text);
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
