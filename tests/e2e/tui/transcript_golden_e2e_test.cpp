// One transcript: a session drawn live and the same session after `tavik --continue` show the same
// rows. One scripted conversation goes through the kinds of rows a turn makes (text, two answers in
// a row, an answer of two text blocks, shell output, a read, an edit, a new file, calls that fail in each way, a question, a
// plan, a schedule, a sub-agent, a compaction),
// the rows on screen at its end are captured, and the session is continued in a fresh start of
// the binary: what it draws must be those rows again. The real binary in tmux against the
// scripted model server, in the full-screen and in the inline mode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiTranscriptGoldenE2e : public TmuxTest {};

ScriptedResponse blocks_response(std::vector<ScriptedBlock> blocks) {
  ScriptedResponse r;
  r.blocks = std::move(blocks);
  return r;
}

// Words of the sub-agent's system prompt: its requests are answered apart from the conversation's.
constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
// A workflow whose script gives up once it runs, after the user approved it.
constexpr const char* kFailingScript =
    "export const meta = { name: 'two-reviewers', title: 'two reviewers', description: 'Reviews the calc twice' };\n"
    "throw new Error('review found 2 problems');\n";
constexpr const char* kFirstPrompt = "build the calc";
constexpr const char* kCheckedAnswer = "Checked the calc twice.";
constexpr const char* kDoneAnswer = "All done with the calc.";
constexpr const char* kLastPrompt = "and now?";
constexpr const char* kLastAnswer = "Still here after the summary.";

Script golden_script(const std::filesystem::path& work) {
  const std::string notes = (work / "notes.txt").string(), changelog = (work / "CHANGELOG.md").string();
  Script s;
  s.responses = {
      blocks_response({text_block("I'll track the work."),
                       tool_use_block("t_task", "TaskCreate",
                                      {{"subject", "Write calc"},
                                       {"description", "Add and subtract"},
                                       {"activeForm", "Writing calc"}})}),
      blocks_response({text_block("One question before I go on."),
                       tool_use_block("t_sh", "Bash", {{"command", "echo from calc import add; echo oops >&2"}})}),
      // Look-only calls in a row fold into one activity line, the read after them included.
      blocks_response({tool_use_block("t_grep", "Grep", {{"pattern", "beta"}, {"path", work.string()}}),
                       tool_use_block("t_glob", "Glob", {{"pattern", "*.txt"}, {"path", work.string()}})}),
      tool_use_response("t_read", "Read", {{"file_path", notes}}),
      tool_use_response("t_edit", "Edit", {{"file_path", notes}, {"old_string", "beta"}, {"new_string", "BETA"}}),
      tool_use_response("t_write", "Write", {{"file_path", changelog}, {"content", "# Changes\n- calc\n"}}),
      tool_use_response("t_bad", "Bash", {{"cmd", "ls"}}),
      tool_use_response("t_unknown", "Frobnicate", {{"x", 1}}),
      tool_use_response("t_denied", "Bash", {{"command", "rm -rf build"}}),
      tool_use_response("t_ask", "AskUserQuestion",
                        {{"questions",
                          {{{"question", "Which sign?"},
                            {"header", "Sign"},
                            {"options", {{{"label", "Plus"}, {"description", "adds"}},
                                         {{"label", "Minus"}, {"description", "subtracts"}}}}}}}}),
      tool_use_response("t_plan", "ExitPlanMode", {{"plan", "1. Add the minus sign\n2. Test it"}}),
      tool_use_response("t_search", "ToolSearch", {{"query", "select:CronCreate"}}),
      tool_use_response("t_cron", "InvokeDeferredTool",
                        {{"tool_name", "CronCreate"}, {"arguments", {{"cron", "0 9 * * 1-5"}, {"prompt", "check the calc"}}}}),
      tool_use_response("t_agent", "Agent", {{"description", "check calc"}, {"prompt", "Check the calc."}}),
      tool_use_response("t_wsearch", "ToolSearch", {{"query", "select:Workflow"}}),
      tool_use_response("t_flow", "InvokeDeferredTool", {{"tool_name", "Workflow"}, {"arguments", {{"script", kFailingScript}}}}),
      // One answer made of two text blocks: each is a row of its own.
      blocks_response({text_block(kCheckedAnswer), text_block(kDoneAnswer)}),
      text_response(kLastAnswer),
  };
  s.summary = text_response(
      "<analysis>a</analysis>\n<summary>\n1. Primary Request and Intent:\n   Build the calc.\n"
      "3. Files and Code Sections:\n   - notes.txt\n   - CHANGELOG.md\n8. Current Work:\n   Wrote the changelog.\n"
      "</summary>");
  return s;
}

// A PreToolUse hook runs before every call of the session; it says nothing and lets each call go.
void write_user_hooks(TuiWorld& world, const std::string& script) {
  const auto hook = world.root() / "pre-tool-use.sh";
  std::ofstream(hook) << "#!/bin/bash\n" << script;
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"PreToolUse", {entry}}}}}.dump();
}

void write_project(TuiWorld& world) {
  write_user_hooks(world, "cat > /dev/null\n");
  std::ofstream(world.work() / "notes.txt") << "alpha\nbeta\ngamma\n";
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json")
      << R"json({"permissions": {"allow": ["Bash", "Edit", "Write"], "deny": ["Bash(rm:*)"]}})json";
}

// The rows from the first prompt up to the last answer, cut into the transcript's rows: a row
// starts at a line whose first column holds a glyph ("❯", "●", "─"); the blank lines between
// rows are left out.
std::vector<std::string> transcript_rows(const std::string& screen, const std::string& first = kFirstPrompt,
                                         const std::string& last = kLastAnswer) {
  std::vector<std::string> rows;
  const std::size_t from = screen.find(first);
  const std::size_t to = screen.find(last, from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return rows;
  std::size_t at = screen.rfind('\n', from);
  at = at == std::string::npos ? 0 : at + 1;
  const std::size_t stop = screen.find('\n', to);
  std::istringstream lines(screen.substr(at, (stop == std::string::npos ? screen.size() : stop) - at));
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    const bool starts = line.starts_with("\u276f ") || line.starts_with("\u25cf ") || line.starts_with("\u2500 ");
    if (starts || rows.empty())
      rows.push_back(line);
    else
      rows.back() += "\n" + line;
  }
  return rows;
}

// The differences between the two views that the program means to make, each by name: a row
// that only one of them has.
struct AllowedDifference {
  const char* name;
  bool live_only;  // else: only after --continue
  const char* row_start;
};
constexpr AllowedDifference kAllowed[] = {
    // The interface's own report lines live in the running interface only, never in the
    // session's file.
    {"the /compact report", true, "\u276f Manual compact triggered"},
    {"the compaction notice", true, "\u276f Context was automatically compacted via model-based summarisation."},
    // A compaction read back is shown by its boundary; its summary is the model's (a meta row).
    {"the compact boundary", false, "\u2500 [compact boundary]"},
};

std::vector<std::string> without_allowed(std::vector<std::string> rows, bool live) {
  std::erase_if(rows, [&](const std::string& row) {
    for (const auto& allowed : kAllowed)
      if (allowed.live_only == live && row.starts_with(allowed.row_start)) return true;
    return false;
  });
  return rows;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n\n";
  return out;
}

// Waits for `needle`, approving once every permission question asked on the way, answering the
// model's question with its first option and taking the plan with edits still asked about.
bool approving_until(TmuxPane& pane, const std::string& needle) {
  for (int asked = 0; asked < 20; ++asked) {
    std::string seen;
    pane.wait_until([&](const std::string& screen) {
      seen = screen;
      return screen.find(needle) != std::string::npos || screen.find("\u203a allow once") != std::string::npos ||
             screen.find("Run this workflow?") != std::string::npos || screen.find("subtracts") != std::string::npos ||
             screen.find("Yes, manually approve edits") != std::string::npos;
    });
    if (seen.find(needle) != std::string::npos) return true;
    if (seen.find("subtracts") != std::string::npos) {
      pane.keys({"Enter"});
      pane.wait_gone("subtracts");
      continue;
    }
    if (seen.find("Yes, manually approve edits") != std::string::npos) {
      // Third of the plan's choices: edits stay asked about, and the context is kept.
      pane.keys({"Down", "Down"});
      if (!pane.wait_for("\u203a Yes, manually approve edits")) return false;
      pane.keys({"Enter"});
      pane.wait_gone("Yes, manually approve edits");
      continue;
    }
    if (seen.find("Run this workflow?") != std::string::npos) {
      // The review opens on the graph: Tab moves to the options, Enter approves.
      pane.keys({"Tab"});
      if (!pane.wait_for("\u203a allow once")) return false;
      pane.keys({"Enter"});
      pane.wait_gone("Run this workflow?");
      continue;
    }
    if (seen.find("\u203a allow once") == std::string::npos) return false;
    pane.keys({"Enter"});
    pane.wait_gone("\u203a allow once");
  }
  return false;
}

// The screen without the frame the inline mode draws the detailed view in.
std::string unframed(const std::string& screen) {
  const std::string side = "\u2502";
  std::istringstream lines(screen);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.starts_with(side) && line.ends_with(side) && line.size() >= 2 * side.size())
      line = line.substr(side.size(), line.size() - 2 * side.size());
    out += line + "\n";
  }
  return out;
}

// The detailed view (Ctrl+O) of the turn's calls, from the first prompt to the turn's answer, cut
// into rows as above; the view is folded again before returning. The whole screen changes with
// the view, and a screen read while the terminal is still taking that frame in shows the new
// rows above the old ones: the rows count once three looks in a row give the same.
std::vector<std::string> detailed_rows(TmuxPane& pane, bool history) {
  pane.keys({"C-o"});
  std::vector<std::string> rows, before;
  int same = 0;
  pane.wait_until(
      [&](const std::string& screen) {
        before = std::exchange(rows, transcript_rows(unframed(screen), kFirstPrompt, kDoneAnswer));
        const bool detailed = std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
          return r.find("\n\u23bf Glob ") != std::string::npos;
        });
        same = detailed && rows == before ? same + 1 : 0;
        return same >= 2;
      },
      kPaneWait, history);
  pane.keys({"C-o"});
  pane.wait_for("(Ctrl+O to expand)", kPaneWait, history);
  return rows;
}

// What a detailed row shows under its header: the record of a result printed as JSON.
bool shows_a_json_record(const std::string& row) {
  const std::size_t body = row.find('\n');
  return body != std::string::npos && row.find("{\"", body) != std::string::npos;
}

void run_golden(const std::string& mode_args, bool history) {
  Script summary_only;
  summary_only.summary = golden_script({}).summary;
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {text_response("The calc adds up.")};
  summary_only.routes.push_back(std::move(worker));
  TuiWorld world(std::move(summary_only));
  for (auto& r : golden_script(world.work()).responses) world.server().push(std::move(r));
  write_project(world);
  std::vector<std::string> live, live_detailed;
  {
    auto pane = world.start(mode_args, 110, 150);
    ask(*pane, kFirstPrompt);
    ASSERT_TRUE(approving_until(*pane, kDoneAnswer)) << pane->screen();
    ask(*pane, "/compact ");
    ASSERT_TRUE(pane->wait_for("compacted")) << pane->screen();
    ask(*pane, kLastPrompt);
    ASSERT_TRUE(pane->wait_for(kLastAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = transcript_rows(pane->screen(history));
    live_detailed = detailed_rows(*pane, history);
    leave_cleanly(*pane);
  }
  std::vector<std::string> continued, continued_detailed;
  {
    auto pane = world.start(mode_args + " --continue", 110, 150);
    ASSERT_TRUE(pane->wait_for(kLastAnswer, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    continued = transcript_rows(pane->screen(history));
    continued_detailed = detailed_rows(*pane, history);
    leave_cleanly(*pane);
  }
  ASSERT_FALSE(live.empty());
  // The tracking call succeeds: the model is told of the task, and the call, kept out of the
  // transcript, leaves no row between its answer and the next.
  std::string told;
  for (std::size_t i = 0; i < world.server().requests().size() && told.empty(); ++i)
    told = tool_result_text(world.server().request_json(i), "t_task");
  EXPECT_NE(told.find("Write calc"), std::string::npos) << told;
  const auto tracked = std::find(live.begin(), live.end(), "\u25cf I'll track the work.");
  ASSERT_NE(tracked, live.end()) << joined(live);
  ASSERT_NE(tracked + 1, live.end()) << joined(live);
  EXPECT_EQ(tracked[1], "\u25cf One question before I go on.") << joined(live);
  const auto checked = std::find(live.begin(), live.end(), std::string("\u25cf ") + kCheckedAnswer);
  ASSERT_NE(checked, live.end()) << joined(live);
  ASSERT_NE(checked + 1, live.end()) << joined(live);
  EXPECT_EQ(checked[1], std::string("\u25cf ") + kDoneAnswer) << joined(live);
  // Equal views could still both have lost a row: each of these must be on them.
  for (const char* shown : {"oops", "2 +BETA", "1 +# Changes", "`command` is missing", "Bash(rm:*)", "Answer: Plus",
                            "2. Test it", "Scheduled recurring job", "Agent (check calc)", "review found 2 problems"})
    EXPECT_NE(joined(live).find(shown), std::string::npos) << shown << "\n" << joined(live);
  // Each allowed difference is one the views really have: a row of the table that matches
  // nothing is stale.
  for (const auto& allowed : kAllowed) {
    const auto& rows = allowed.live_only ? live : continued;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.starts_with(allowed.row_start); }))
        << allowed.name << "\n" << joined(rows);
  }
  // Rows of kinds the comparison must hold: each is in the live view (and so, by the comparison,
  // after --continue too).
  constexpr std::pair<const char*, const char*> kRequired[] = {
      {"the folded look-only calls", "\u25cf Searched for 2 patterns, read 1 file (Ctrl+O to expand)"},
  };
  for (const auto& [name, start] : kRequired)
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const std::string& r) { return r.starts_with(start); }))
        << name << "\n" << joined(live);
  EXPECT_EQ(joined(without_allowed(live, true)), joined(without_allowed(continued, false)));
  // In the detailed view a finished call shows its result's rows (a search the files it found),
  // then its record summed up on one line of pairs, never printed whole as JSON; the same after
  // --continue.
  for (const char* search : {"\n\u23bf Grep \"beta\" in ", "\n\u23bf Glob *.txt in "})
    EXPECT_TRUE(std::any_of(live_detailed.begin(), live_detailed.end(),
                            [&](const std::string& r) {
                              return r.find(search) != std::string::npos &&
                                     r.find("\n  notes.txt\n") != std::string::npos &&
                                     r.find("filenames=[\"notes.txt\"]") != std::string::npos;
                            }))
        << search << "\n"
        << joined(live_detailed);
  for (const auto& row : live_detailed) EXPECT_FALSE(shows_a_json_record(row)) << row;
  EXPECT_EQ(joined(live_detailed), joined(continued_detailed));
}

TEST_F(TuiTranscriptGoldenE2e, AContinuedSessionShowsTheRowsItShowedLiveInTheFullScreenMode) {
  run_golden("--ui-mode screen", false);
}

TEST_F(TuiTranscriptGoldenE2e, AContinuedSessionShowsTheRowsItShowedLiveInTheInlineMode) {
  run_golden("--ui-mode inline", true);
}

// While a group of look-only calls runs, its line tells what it reads and nothing of the time its
// PreToolUse hooks took; once the group has ended, its line stands alone, as it does after
// --continue.
void run_hook_time(const std::string& mode_args) {
  Script script;
  TuiWorld world(std::move(script));
  const auto a = world.work() / "a.txt", b = world.work() / "b.txt", gate = world.root() / "gate";
  std::ofstream(a) << "one\n";
  std::ofstream(b) << "two\n";
  // The hook of the second read waits for the test, so the group is seen running with one hook done.
  write_user_hooks(world, "in=$(cat)\ncase \"$in\" in *b.txt*) while [ ! -e '" + gate.string() +
                              "' ]; do sleep 0.05; done;; esac\nexit 0\n");
  world.server().push(blocks_response({tool_use_block("t_a", "Read", {{"file_path", a.string()}}),
                                       tool_use_block("t_b", "Read", {{"file_path", b.string()}})}));
  world.server().push(text_response("Read both."));
  auto pane = world.start(mode_args, 100, 30);
  ask(*pane, "read them");
  ASSERT_TRUE(pane->wait_for("Reading 2 files\u2026")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u23bf " + b.string())) << pane->screen();
  EXPECT_EQ(pane->screen().find("PreToolUse hook"), std::string::npos) << pane->screen();
  std::ofstream(gate) << "go";
  ASSERT_TRUE(pane->wait_for("Read both.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_TRUE(pane->wait_for("\u25cf Read 2 files (Ctrl+O to expand)")) << pane->screen();
  EXPECT_TRUE(pane->wait_gone("PreToolUse hook")) << pane->screen();
  leave_cleanly(*pane);
}

// A call the user stopped is drawn after --continue as it was once stopped: failed, with the text
// the model was told.
void run_interrupted(const std::string& mode_args, bool history) {
  Script script;
  TuiWorld world(std::move(script));
  std::filesystem::create_directories(world.work() / ".tavik");
  std::ofstream(world.work() / ".tavik" / "settings.json") << R"json({"permissions": {"allow": ["Bash"]}})json";
  world.server().push(blocks_response({text_block("Starting the long one."),
                                       tool_use_block("t_long", "Bash", {{"command", "sleep 61.25; echo never"}})}));
  world.server().push(text_response(kLastAnswer));
  std::vector<std::string> live;
  {
    auto pane = world.start(mode_args, 110, 60);
    ask(*pane, "run the long one");
    // Stopped once it runs: after its question is answered and the command's process is up.
    ASSERT_TRUE(pane->wait_for("\u203a allow once")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("\u203a allow once")) << pane->screen();
    ASSERT_TRUE(eventually([] { return std::system("pgrep -f 'sleep 61[.]25' > /dev/null") == 0; })) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Interrupted by user")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    ask(*pane, kLastPrompt);
    ASSERT_TRUE(pane->wait_for(kLastAnswer)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = transcript_rows(pane->screen(history), "run the long one");
    leave_cleanly(*pane);
  }
  std::vector<std::string> continued;
  {
    auto pane = world.start(mode_args + " --continue", 110, 60);
    ASSERT_TRUE(pane->wait_for(kLastAnswer, kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    continued = transcript_rows(pane->screen(history), "run the long one");
    leave_cleanly(*pane);
  }
  ASSERT_FALSE(live.empty());
  // The stop adds no line of the interface's own: the stopped call's row says it all.
  EXPECT_EQ(std::count(live.begin(), live.end(), "\u276f Interrupted by user"), 0) << joined(live);
  EXPECT_EQ(joined(live), joined(continued));
}

TEST_F(TuiTranscriptGoldenE2e, AStoppedCallIsShownAfterContinueAsItWasStoppedInTheFullScreenMode) {
  run_interrupted("--ui-mode screen", false);
}

TEST_F(TuiTranscriptGoldenE2e, AStoppedCallIsShownAfterContinueAsItWasStoppedInTheInlineMode) {
  run_interrupted("--ui-mode inline", true);
}

// Each turn thinks before it calls a tool; the last thinks before its answer. The compact view
// keeps one thought, the turn's last; the detailed view shows every one. Live and after
// --continue alike, whether the thought was sealed with its call or on its own.
void run_thoughts(const std::string& mode_args, bool history = false) {
  Script script;
  TuiWorld world(std::move(script));
  std::ofstream(world.work() / "a.txt") << "one\n";
  std::ofstream(world.work() / "b.txt") << "two\n";
  const std::string work = world.work().string();
  const std::vector<std::pair<std::string, ScriptedBlock>> calls = {
      {"First thought 0", tool_use_block("t_r1", "Read", {{"file_path", (world.work() / "a.txt").string()}})},
      {"First thought 1", tool_use_block("t_r2", "Read", {{"file_path", (world.work() / "b.txt").string()}})},
      {"First thought 2", tool_use_block("t_sh", "Bash", {{"command", "echo hi"}})},
      {"First thought 3", tool_use_block("t_gr", "Grep", {{"pattern", "one"}, {"path", work}})},
      {"First thought 4", tool_use_block("t_un", "Frobnicate", {{"x", 1}})},
  };
  for (const auto& [thought, call] : calls)
    world.server().push(blocks_response({thinking_block(thought, "sig", {thought.substr(0, 6), thought.substr(6)}), call}));
  world.server().push(blocks_response({thinking_block("Final thought", "sig"), text_block("All done.")}));
  const char* prompt = "think it through";
  auto shown = [&](TmuxPane& pane) {
    const auto rows = transcript_rows(pane.screen(history), prompt, "All done.");
    EXPECT_FALSE(rows.empty()) << pane.screen(history);
    return joined(rows);
  };
  auto detailed = [&](TmuxPane& pane) {
    pane.keys({"C-o"});
    std::string seen;
    pane.wait_until(
        [&](const std::string& screen) {
          seen = unframed(screen);
          return seen.find("First thought 0") != std::string::npos && seen.find("First thought 4") != std::string::npos;
        },
        kPaneWait, history);
    pane.keys({"C-o"});
    pane.wait_for("(Ctrl+O to expand)", kPaneWait, history);
    return seen;
  };
  std::string live, live_detailed;
  {
    auto pane = world.start(mode_args, 110, 80);
    ask(*pane, prompt);
    ASSERT_TRUE(approving_until(*pane, "All done.")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = shown(*pane);
    live_detailed = detailed(*pane);
    leave_cleanly(*pane);
  }
  std::string continued, continued_detailed;
  {
    auto pane = world.start(mode_args + " --continue", 110, 80);
    ASSERT_TRUE(pane->wait_for("All done.", kPaneWait, history)) << pane->screen(history);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    continued = shown(*pane);
    continued_detailed = detailed(*pane);
    leave_cleanly(*pane);
  }
  for (const std::string* view : {&live, &continued}) {
    EXPECT_EQ(view->find("First thought"), std::string::npos) << *view;
    EXPECT_NE(view->find("\u00b7 Final thought (Ctrl+O to expand)"), std::string::npos) << *view;
  }
  for (const std::string* view : {&live_detailed, &continued_detailed})
    for (int i = 0; i < 5; ++i)
      EXPECT_NE(view->find("First thought " + std::to_string(i)), std::string::npos) << i << "\n" << *view;
  EXPECT_EQ(live, continued);
}

TEST_F(TuiTranscriptGoldenE2e, OnlyTheLastThoughtShowsFoldedLiveAndAfterContinueInTheFullScreenMode) {
  run_thoughts("--ui-mode screen");
}

TEST_F(TuiTranscriptGoldenE2e, ARunningGroupTellsNoHooksTimeInTheFullScreenMode) { run_hook_time("--ui-mode screen"); }

TEST_F(TuiTranscriptGoldenE2e, ARunningGroupTellsNoHooksTimeInTheInlineMode) { run_hook_time("--ui-mode inline"); }

}  // namespace
}  // namespace tavik::testing
