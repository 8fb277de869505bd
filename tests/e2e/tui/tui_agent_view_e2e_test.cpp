// The Agent View through the real binary: `tavik agents` lists the jobs a real supervisor and
// worker run, answers a job's waiting question by its number, dispatches a new job, filters,
// switches the grouping, stops and removes a job with Ctrl+X twice, and Esc leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/tui/tui_jobs.hpp"
#include "support/http_server/http_server.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TuiAgentView : public TuiJobsTest {
 protected:
  std::string submit_bg(const std::string& prompt) {
    auto r = tavik({"--bg", prompt});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)"))) {
      ADD_FAILURE() << r.out << r.err;
      return "";
    }
    return m[1];
  }

  // A job's record on disk, stopped unless `fields` say otherwise, for the view to list; nothing
  // runs it.
  void write_job(const std::string& id, const json& fields) {
    json record = {{"jobId", id},          {"cwd", world_->work().string()}, {"prompt", "an older job"},
                   {"status", "stopped"},  {"createdAtMs", 1},               {"updatedAtMs", 1},
                   {"runtime", json::object()}};
    record.update(fields);
    const std::filesystem::path job = world_->config_dir() / "jobs" / id;
    std::filesystem::create_directories(job);
    std::ofstream(job / "state.json") << record.dump(2);
  }

  // Waits for the status line to name a started job other than those in `known`: its id, or ""
  // when none showed.
  static std::string started_job(const TmuxPane& pane, const std::vector<std::string>& known = {}) {
    std::string id;
    const bool shown = pane.wait_until([&](const std::string& screen) {
      std::smatch m;
      if (!std::regex_search(screen, m, std::regex("started background job (bg-[0-9a-f]+)"))) return false;
      id = m[1];
      return std::find(known.begin(), known.end(), id) == known.end();
    });
    return shown ? id : std::string();
  }
};

TEST_F(TuiAgentView, ListsJobsAnswersAQuestionDispatchesFiltersGroupsAndStopsThenRemoves) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(tool_use_response("toolu_1", "Bash", {{"command", "echo hi > made.txt"}}));
  world_->server().push(text_response("made it"));
  const std::string asking = submit_bg("make a file please");
  ASSERT_TRUE(wait_for_status(asking, "needs_input")) << state(asking).dump(2);

  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u25be Needs input")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[job] make a file please")) << pane->screen();
  // The empty dispatch line says what typing into it does, drawn as the composer's placeholder is:
  // its first character a block cursor, the rest in a colour of its own.
  EXPECT_NE(pane->screen().find("Type a task to dispatch a session alongside this one"), std::string::npos)
      << pane->screen();
  EXPECT_TRUE(std::regex_search(pane->styled_screen(),
                                std::regex("\x1b\\[7mT(\x1b\\[[0-9;]*m)+ype a task to dispatch")))
      << pane->styled_screen();

  // The peek shows the question with its numbered answers; "1" answers it.
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("permission query")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("1. ")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(select_row(*pane, "make a file please")) << pane->screen();
  pane->keys({"1"});
  ASSERT_TRUE(pane->wait_for("answered permission option 1 for " + asking)) << pane->screen();
  ASSERT_TRUE(wait_for_status(asking, "succeeded")) << state(asking).dump(2);
  EXPECT_TRUE(std::filesystem::exists(world_->work() / "made.txt"));
  ASSERT_TRUE(pane->wait_for("\u25be Completed")) << pane->screen();

  // A prompt typed into the line starts a new job, listed as working.
  ScriptedResponse slow = text_response("working...");
  slow.hang = true;
  world_->server().push(slow);
  pane->type("a long running job");
  // Once something is typed the legend names the keys for the text instead of those for the rows.
  ASSERT_TRUE(pane->wait_for("keys: Enter dispatch \u00b7 Shift+Enter dispatch+attach \u00b7 Ctrl+G editor \u00b7 "
                             "paste image/text \u00b7 Esc clear"))
      << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("started background job bg-")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("keys: type to dispatch \u00b7 Enter attach selected")) << pane->screen();
  std::smatch m;
  std::string screen = pane->screen();
  ASSERT_TRUE(std::regex_search(screen, m, std::regex("started background job (bg-[0-9a-f]+)"))) << screen;
  const std::string running = m[1];
  ASSERT_TRUE(wait_for_status(running, "running")) << state(running).dump(2);
  ASSERT_TRUE(pane->wait_for("\u25be Working")) << pane->screen();

  // Filtering by state leaves the working job only; "/" clears the filter again.
  pane->keys({"/"});
  pane->type("s:working");
  ASSERT_TRUE(pane->wait_gone("make a file please")) << pane->screen();
  EXPECT_NE(pane->screen().find("a long running job"), std::string::npos);
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("filter s:working")) << pane->screen();
  pane->keys({"/"});
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("filter (none)")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Esc close filter input")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("make a file please")) << pane->screen();

  // Grouping by directory is shown at once and kept for the next time.
  pane->keys({"C-s"});
  ASSERT_TRUE(pane->wait_for("Directory: " + world_->work().string())) << pane->screen();
  EXPECT_EQ(pane->screen().find("\u25be Working"), std::string::npos);
  EXPECT_NE(read_text_file(world_->config_dir() / "config.json").find("\"grouping\": \"directory\""),
            std::string::npos);
  pane->keys({"C-s"});
  ASSERT_TRUE(pane->wait_for("\u25be Working")) << pane->screen();

  // Ctrl+X stops the running job; a second press within two seconds removes it.
  ASSERT_TRUE(select_row(*pane, "a long running job")) << pane->screen();
  pane->keys({"C-x"});
  ASSERT_TRUE(pane->wait_for("stopped " + running)) << pane->screen();
  EXPECT_EQ(state(running).value("status", ""), "stopped");
  pane->keys({"C-x"});
  ASSERT_TRUE(pane->wait_for("removed " + running)) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world_->config_dir() / "jobs" / running));
  EXPECT_TRUE(std::filesystem::exists(world_->config_dir() / "jobs" / asking));

  // Esc on an empty line leaves `tavik agents`.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("EXIT=0", kPaneWait, true)) << pane->screen();
}

// A first run started as `tavik agents` asks its onboarding wizard first, in front of the Agent
// View: the wizard takes the keys (Esc closes it, not the program), its Onboarding hook hears it
// open, and the view is there and works once it is gone.
TEST_F(TuiAgentView, AFirstRunAsksTheWizardInFrontOfTheView) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  const std::filesystem::path config_file = world_->config_dir() / "config.json";
  json config = json::parse(read_text_file(config_file));
  config.erase("hasCompletedOnboarding");
  std::ofstream(config_file) << config.dump(2);
  const auto heard = world_->root() / "onboarding-hooks.jsonl";
  const auto hook = world_->root() / "record.sh";
  std::ofstream(hook) << "#!/bin/sh\n(cat; echo) >> '" << heard.string() << "'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world_->config_dir() / "settings.json") << json{{"hooks", {{"Onboarding", {entry}}}}}.dump();

  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for("Onboarding (1/2) \u2014 theme")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Onboarding (1/2)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  EXPECT_EQ(pane->screen().find("EXIT="), std::string::npos) << pane->screen();
  EXPECT_FALSE(json::parse(read_text_file(config_file)).contains("hasCompletedOnboarding"));
  std::string opened;
  ASSERT_TRUE(eventually([&] {
    opened = read_text_file(heard);
    return opened.find("\"phase\":\"opened\"") != std::string::npos;
  })) << opened;
  EXPECT_NE(opened.find("\"source\":\"first_run\""), std::string::npos) << opened;

  // The view has the keys now: a job dispatched from its line runs.
  world_->server().push(text_response("dispatched after the wizard"));
  pane->type("a job after the wizard");
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("EXIT=0", kPaneWait, true)) << pane->screen();
}

// While the view is open the supervisor asks `gh` (a stand-in on PATH here) about the pull
// requests a job's summary names, and the row shows the answer; Shift+Up moves a row above its
// neighbour and the view keeps that order.
TEST_F(TuiAgentView, PullRequestRowsShowWhatGhSaysAndMovedRowsKeepTheirPlace) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  const std::filesystem::path bin = world_->root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "gh")
      << "#!/bin/sh\n"
         "echo \"$*\" >> '"
      << (world_->root() / "gh-calls").string()
      << "'\n"
         "echo '{\"state\":\"OPEN\",\"reviewDecision\":\"APPROVED\",\"statusCheckRollup\":"
         "[{\"conclusion\":\"SUCCESS\"},{\"status\":\"COMPLETED\",\"conclusion\":\"SKIPPED\"}]}'\n";
  std::filesystem::permissions(bin / "gh", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string env = "PATH=" + shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  auto pane = world_->start("agents", 120, 30, env);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  std::vector<std::string> started;
  // Types a prompt into the line and waits for the job it starts to finish.
  const auto dispatch = [&](const std::string& prompt) {
    pane->type(prompt);
    pane->keys({"Enter"});
    const std::string id = started_job(*pane, started);
    EXPECT_FALSE(id.empty()) << pane->screen();
    if (id.empty()) return std::string();
    started.push_back(id);
    EXPECT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
    return id;
  };
  // A first word naming an agent type runs the job as that type, without the word.
  world_->server().push(text_response("first done"));
  const std::string first = dispatch("Explore first plain job");
  world_->server().push(text_response("second done"));
  const std::string second = dispatch("second plain job");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(state(first)["agentType"], "Explore");
  EXPECT_EQ(state(first)["prompt"], "first plain job");
  const auto above = [](const std::string& screen, const std::string& a, const std::string& b) {
    const auto pa = screen.find("[job] " + a);
    const auto pb = screen.find("[job] " + b);
    return pa != std::string::npos && pb != std::string::npos && pa < pb;
  };
  ASSERT_TRUE(pane->wait_until([&](const std::string& s) { return above(s, "second plain job", "first plain job"); }))
      << pane->screen();
  ASSERT_TRUE(select_row(*pane, "first plain job")) << pane->screen();
  pane->keys({"S-Up"});
  ASSERT_TRUE(pane->wait_for("moved " + first + " up")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([&](const std::string& s) { return above(s, "first plain job", "second plain job"); }))
      << pane->screen();
  EXPECT_GT(state(first)["sortOrder"].get<std::int64_t>(), state(second)["sortOrder"].get<std::int64_t>());

  // The job's own model names the pull request it opened; gh tells how it stands.
  world_->server().set_job_summary(text_response("{\"summary\": \"opened https://github.com/acme/widgets/pull/42\"}"));
  world_->server().push(text_response("pushed the branch"));
  const std::string pr = dispatch("open a pull request");
  ASSERT_FALSE(pr.empty());
  ASSERT_TRUE(wait_for_state(pr, [](const nlohmann::json& s) { return s.contains("pullRequests"); }))
      << state(pr).dump(2);
  EXPECT_EQ(state(pr)["pullRequests"][0]["dot"], "ready");
  EXPECT_EQ(read_text_file(world_->root() / "gh-calls").substr(0, 34), "pr view 42 --repo acme/widgets --j");
  ASSERT_TRUE(pane->wait_for("\u25be Ready for review")) << pane->screen();
  ASSERT_TRUE(select_row(*pane, "open a pull request")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("pr status: #42 ready \u00b7 open \u00b7 2/2 checks passed")) << pane->screen();
  pane->keys({"Space"});
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("EXIT=0", kPaneWait, true)) << pane->screen();
}

// Tab on the dispatch line offers the directory's agent types: a blank line opens the browser,
// Up goes round to the last type, Enter picks it, and the prompt typed after it runs as that type.
TEST_F(TuiAgentView, TabOnTheDispatchLineNamesTheAgentTypeTheJobRunsAs) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  std::filesystem::create_directories(world_->work() / ".tavik" / "agents");
  std::ofstream(world_->work() / ".tavik" / "agents" / "fixer.md")
      << "---\nname: fixer\ndescription: Fixes builds\n---\nYou fix builds.\n";
  world_->server().push(text_response("tidied"));
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->keys({"Tab"});
  std::string count;
  std::string first;
  ASSERT_TRUE(pane->wait_until([&](const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("subagents: @(\\S+) \\(1/([0-9]+)\\)"))) return false;
    first = m[1];
    count = m[2];
    return true;
  })) << pane->screen();
  // The browser's box shows the names, the chosen one marked.
  ASSERT_TRUE(pane->wait_for("\u250c subagents ")) << pane->screen();
  EXPECT_NE(pane->screen().find("\u2502> @" + first + " "), std::string::npos) << pane->screen();
  pane->keys({"Up"});
  std::string last;
  ASSERT_TRUE(pane->wait_until([&](const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex("subagents: @(\\S+) \\(" + count + "/" + count + "\\)"))) return false;
    last = m[1];
    return true;
  })) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u2502> @" + last + " ")) << pane->screen();
  EXPECT_NE(pane->screen().find("\u2502  @" + first + " "), std::string::npos) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("subagent selected; type a prompt to dispatch")) << pane->screen();
  pane->type("tidy the build");
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  EXPECT_EQ(state(id)["agentType"], last);
  EXPECT_EQ(state(id)["prompt"], "tidy the build");
}

// Ctrl+G on the dispatch line hands the line to the user's editor on this terminal, on a file of
// its own in the temporary folder (the owner's alone, removed afterwards); what the editor leaves
// becomes the line exactly, the line feed the editor saved after it too: the box shows the empty
// row after the text with the cursor on it, and Enter dispatches the text. A failing editor leaves
// the line as it was and says why.
TEST_F(TuiAgentView, CtrlGEditsTheDispatchLineInTheUsersEditor) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("tidied"));
  const auto tmp = world_->root() / "tmp";
  std::filesystem::create_directories(tmp);
  const auto editor = world_->root() / "editor.sh";
  const auto seen = world_->root() / "seen.txt";
  const auto fail = world_->root() / "fail";
  const auto gone = world_->root() / "gone";
  std::ofstream(editor) << "#!/bin/sh\n[ -e " << shell_quote(fail.string()) << " ] && exit 1\n"
                        << "[ -e " << shell_quote(gone.string()) << " ] && { rm -f \"$1\"; exit 0; }\n"
                        << "{ echo \"$1\"; stat -c %a \"$1\"; cat \"$1\"; } > " << shell_quote(seen.string())
                        << "\nprintf 'tidy the build\\n' > \"$1\"\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  auto pane = world_->start("agents", 120, 30,
                            "VISUAL= EDITOR=" + shell_quote(editor.string()) + " TMPDIR=" + shell_quote(tmp.string()));
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->type("a draft");
  ASSERT_TRUE(pane->wait_for("a draft")) << pane->screen();
  pane->keys({"C-g"});
  ASSERT_TRUE(pane->wait_for("edited dispatch input; Enter to submit")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("tidy the build")) << pane->screen();
  {
    std::istringstream rows(pane->screen());
    int text_row = -1, at = 0;
    std::string row_after;
    for (std::string row; std::getline(rows, row); ++at) {
      if (text_row >= 0) {
        row_after = row;
        break;
      }
      if (row.find("\u2502\u2502tidy the build") != std::string::npos) text_row = at;
    }
    ASSERT_GE(text_row, 0) << pane->screen();
    EXPECT_TRUE(row_after.starts_with("\u2502\u2502 ")) << "an empty row of the box\n" << pane->screen();
    EXPECT_EQ(pane->format("#{cursor_y},#{cursor_x}"), std::to_string(text_row + 1) + ",2") << pane->screen();
  }
  std::istringstream lines(read_text_file(seen));
  std::string file, mode, text;
  std::getline(lines, file);
  std::getline(lines, mode);
  std::getline(lines, text);
  EXPECT_EQ(std::filesystem::path(file).parent_path(), tmp) << file;
  EXPECT_TRUE(std::regex_match(std::filesystem::path(file).filename().string(),
                               std::regex("tavik-agent-view-[0-9]+\\.md")))
      << file;
  EXPECT_EQ(mode, "600");
  EXPECT_EQ(text, "a draft");
  EXPECT_FALSE(std::filesystem::exists(file)) << file;

  std::ofstream(fail) << "";
  pane->keys({"C-g"});
  ASSERT_TRUE(pane->wait_for("exited with 1")) << pane->screen();
  EXPECT_NE(pane->screen().find("external editor failed: external editor "), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("tidy the build"), std::string::npos) << pane->screen();
  EXPECT_TRUE(std::filesystem::is_empty(tmp));

  // An editor that takes the file away: the read-back fails, told by its own message alone.
  std::filesystem::remove(fail);
  std::ofstream(gone) << "";
  pane->keys({"C-g"});
  ASSERT_TRUE(pane->wait_for("failed to read external editor temp file")) << pane->screen();
  EXPECT_NE(pane->screen().find("external editor failed: failed to read external editor temp file "), std::string::npos)
      << pane->screen();
  EXPECT_EQ(pane->screen().find("No such file"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("tidy the build"), std::string::npos) << pane->screen();
  std::filesystem::remove(gone);

  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["prompt"], "tidy the build");
}

// Text of many lines from the editor is all on the screen, in the input box, before Enter sends
// it whole as the job's prompt (its words joined by single spaces, as every dispatch is).
TEST_F(TuiAgentView, ManyLinesFromTheEditorAllShowBeforeEnterSendsThem) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("done"));
  const auto editor = world_->root() / "editor.sh";
  std::ofstream(editor) << "#!/bin/sh\nprintf 'line one\\nline two\\nline three\\nline four\\nline five\\n' > \"$1\"\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  auto pane = world_->start("agents", 100, 30, "VISUAL= EDITOR=" + shell_quote(editor.string()));
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->keys({"C-g"});
  ASSERT_TRUE(pane->wait_for("edited dispatch input; Enter to submit")) << pane->screen();
  const std::string screen = pane->screen();
  std::size_t at = screen.find("\u250cinput");
  ASSERT_NE(at, std::string::npos) << screen;
  at = screen.find("input", at);
  for (const char* line : {"line one", "line two", "line three", "line four", "line five"}) {
    const auto found = screen.find(std::string("\u2502\u2502") + line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << screen;
    if (found != std::string::npos) at = found;
  }
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  EXPECT_EQ(state(id)["prompt"], "line one line two line three line four line five");
}

// An editor may write on the terminal itself (emacsclient's "Waiting for Emacs..."). Once it
// exits the view is drawn whole again, also where it shares the inline viewport with a running
// turn: nothing the editor left stays between the view's rows.
TEST_F(TuiAgentView, WhatTheEditorWroteOnTheTerminalIsGoneOnceItExits) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  ScriptedResponse slow = text_response("still thinking");
  slow.hang = true;
  world_->server().push(slow);
  const auto editor = world_->root() / "noisy-editor.sh";
  std::ofstream(editor) << "#!/bin/sh\nprintf '\\nEDITOR-NOISE-A\\n    EDITOR-NOISE-B EDITOR-NOISE-C'\n"
                        << "printf 'tidy the build' > \"$1\"\n";
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  auto pane = world_->start("--ui-mode inline", 120, 30, "VISUAL= EDITOR=" + shell_quote(editor.string()));
  ask(*pane, "take your time");
  ASSERT_TRUE(pane->wait_for("take your time")) << pane->screen();
  pane->burst({"Left", "Left"});
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->type("a draft");
  ASSERT_TRUE(pane->wait_for("a draft")) << pane->screen();
  pane->keys({"C-g"});
  ASSERT_TRUE(pane->wait_for("edited dispatch input; Enter to submit")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("tidy the build")) << pane->screen();
  EXPECT_EQ(pane->screen().find("EDITOR-NOISE"), std::string::npos) << pane->screen();
}

// An image file's path pasted into the dispatch line is the image: the job keeps it and its worker
// sends it to the model after the prompt's text, once: a reply goes on in the session that holds it
// already. Shift+Enter sends it with the turn that runs here.
TEST_F(TuiAgentView, AnImagePastedIntoTheDispatchLineGoesToTheModelWithTheJobsPrompt) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("a picture of a job"));
  world_->server().push(text_response("it is grey"));
  world_->server().push(text_response("a picture seen here"));
  const auto shot = world_->work() / "shot.png";
  std::ofstream(shot, std::ios::binary) << "\x89PNG\r\n\x1a\nagent-view-image";
  const std::string base64 = "iVBORw0KGgphZ2VudC12aWV3LWltYWdl";
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->paste(shot.string());
  ASSERT_TRUE(pane->wait_for("pasted image into dispatch input")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[Image #1]")) << pane->screen();
  EXPECT_EQ(pane->screen().find("shot.png"), std::string::npos) << pane->screen();
  pane->type(" describe it");
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  json s = state(id);
  EXPECT_EQ(s["prompt"], "[Image #1] describe it");
  ASSERT_EQ(s["promptImages"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["promptImages"][0]["data"], base64);
  EXPECT_EQ(s["promptImages"][0]["mediaType"], "image/png");
  ASSERT_EQ(world_->server().requests().size(), 1u);
  const json worker = world_->server().request_json(0);
  EXPECT_EQ(last_user_text(worker), "[Image #1] describe it");
  std::string blocks = worker.dump();
  EXPECT_NE(blocks.find(base64), std::string::npos) << blocks.substr(0, 4000);
  EXPECT_NE(blocks.find("image/png"), std::string::npos);

  // A reply brings no image of its own: its request carries the job's image only where the
  // conversation it continues has it, not a second time beside the reply.
  const auto replied = tavik({"reply", id, "what colour is it?"});
  ASSERT_EQ(replied.exit_code, 0) << replied.err;
  ASSERT_TRUE(world_->server().wait_for_requests(2, 20s));
  ASSERT_TRUE(wait_for_state(id, [](const json& j) {
    return j.value("status", "") == "succeeded" && !j.contains("pendingPrompt");
  })) << state(id).dump(2);
  ASSERT_EQ(world_->server().requests().size(), 2u);
  const json reply = world_->server().request_json(1);
  EXPECT_EQ(last_user_text(reply), "what colour is it?");
  blocks = reply.dump();
  std::size_t sent = 0;
  for (auto at = blocks.find(base64); at != std::string::npos; at = blocks.find(base64, at + 1)) ++sent;
  EXPECT_EQ(sent, 1u) << blocks.substr(0, 4000);
  EXPECT_EQ(state(id)["promptImages"].size(), 1u) << "the job keeps its image";

  // Attached: the turn that runs here sends it, and the job keeps it too.
  pane->paste(shot.string());
  ASSERT_TRUE(pane->wait_for("[Image #1]")) << pane->screen();
  pane->raw("\x1b[13;2u");
  ASSERT_TRUE(pane->wait_for("a picture seen here")) << pane->screen();
  std::smatch m;
  std::string screen = pane->screen();
  ASSERT_TRUE(std::regex_search(screen, m, std::regex("Attached background job (bg-[0-9a-f]+)"))) << screen;
  const json attached = state(m[1]);
  ASSERT_EQ(attached["promptImages"].size(), 1u) << attached.dump(2);
  EXPECT_EQ(attached["promptImages"][0]["data"], base64);
  ASSERT_EQ(world_->server().requests().size(), 3u);
  blocks = world_->server().request_json(2).dump();
  EXPECT_NE(blocks.find(base64), std::string::npos) << blocks.substr(0, 4000);
}

// A prompt the dispatch rewrites (its first word chose the agent, its double space is rejoined)
// still names the image pasted into it: the job keeps the image and its worker sends it.
TEST_F(TuiAgentView, AnImageStaysWithAPromptWhoseFirstWordChoseTheAgent) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("explored the picture"));
  const auto shot = world_->work() / "shot.png";
  std::ofstream(shot, std::ios::binary) << "\x89PNG\r\n\x1a\nagent-view-image";
  const std::string base64 = "iVBORw0KGgphZ2VudC12aWV3LWltYWdl";
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->type("@Explore look at ");
  ASSERT_TRUE(pane->wait_for("@Explore look at")) << pane->screen();
  pane->paste(shot.string());
  ASSERT_TRUE(pane->wait_for("@Explore look at [Image #1]")) << pane->screen();
  pane->type("  closely");
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  json s = state(id);
  EXPECT_EQ(s["prompt"], "look at [Image #1] closely");
  EXPECT_EQ(s["agentType"], "Explore");
  ASSERT_EQ(s["promptImages"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["promptImages"][0]["data"], base64);
  ASSERT_EQ(world_->server().requests().size(), 1u);
  const std::string body = world_->server().request_json(0).dump();
  EXPECT_NE(body.find(base64), std::string::npos) << body.substr(0, 4000);
}

// A picture pasted into the dispatch line and sent with no words is work enough: Enter queues a
// job with it, Shift+Enter runs it here, and either way the model gets the picture, not an empty
// text beside it.
TEST_F(TuiAgentView, AnImageDispatchedWithNoWordsGoesWithItsJobByEitherKey) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("a picture queued alone"));
  world_->server().push(text_response("a picture seen alone"));
  const auto shot = world_->work() / "shot.png";
  std::ofstream(shot, std::ios::binary) << "\x89PNG\r\n\x1a\nagent-view-image";
  const std::string base64 = "iVBORw0KGgphZ2VudC12aWV3LWltYWdl";
  // The picture is all the user message holds: no text block at all, an empty one least of all.
  auto expect_picture_alone = [&](std::size_t request) {
    const json body = world_->server().request_json(request);
    const json messages = messages_without_tail_context(body);
    ASSERT_FALSE(messages.empty()) << body.dump(2).substr(0, 4000);
    const json& last = messages.back();
    ASSERT_TRUE(last["content"].is_array()) << last.dump(2).substr(0, 4000);
    for (const auto& block : last["content"]) EXPECT_NE(block.value("type", ""), "text") << last.dump(2).substr(0, 4000);
    EXPECT_NE(last.dump().find(base64), std::string::npos) << last.dump(2).substr(0, 4000);
  };
  auto paste_picture_alone = [&](TmuxPane& pane) {
    pane.paste(shot.string());
    ASSERT_TRUE(pane.wait_for("[Image #1]")) << pane.screen();
    for (int i = 0; i < 10; ++i) pane.keys({"BSpace"});
    ASSERT_TRUE(pane.wait_gone("[Image #1]")) << pane.screen();
  };
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();

  paste_picture_alone(*pane);
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  const json queued = state(id);
  EXPECT_EQ(queued["prompt"], "");
  EXPECT_EQ(queued["name"], "background job");
  ASSERT_EQ(queued["promptImages"].size(), 1u) << queued.dump(2);
  EXPECT_EQ(queued["promptImages"][0]["data"], base64);
  ASSERT_EQ(world_->server().requests().size(), 1u);
  expect_picture_alone(0);

  paste_picture_alone(*pane);
  pane->raw("\x1b[13;2u");
  ASSERT_TRUE(pane->wait_for("a picture seen alone")) << pane->screen();
  EXPECT_EQ(pane->screen().find("background prompt is too short"), std::string::npos) << pane->screen();
  std::smatch m;
  const std::string screen = pane->screen();
  ASSERT_TRUE(std::regex_search(screen, m, std::regex("Attached background job (bg-[0-9a-f]+)"))) << screen;
  const json attached = state(m[1]);
  ASSERT_EQ(attached["promptImages"].size(), 1u) << attached.dump(2);
  EXPECT_EQ(attached["promptImages"][0]["data"], base64);
  ASSERT_EQ(world_->server().requests().size(), 2u);
  expect_picture_alone(1);
}

// Esc before the first answer of a Shift+Enter dispatch gives the dispatch line back in the
// composer as it was written, its lines kept apart and a pasted image behind its marker, and Enter
// sends it so: the text whole and the picture with it.
TEST_F(TuiAgentView, EscBeforeTheAnswerOfAnAttachedDispatchGivesTheLineBackWithItsImages) {
  const auto shot_of = [](const std::filesystem::path& work) {
    const auto shot = work / "shot.png";
    std::ofstream(shot, std::ios::binary) << "\x89PNG\r\n\x1a\nagent-view-image";
    return shot;
  };
  const std::string base64 = "iVBORw0KGgphZ2VudC12aWV3LWltYWdl";
  struct Case {
    const char* name;
    bool image;
    std::string composer_first_line;  // as the composer shows it
    std::string sent_again;           // the text of the prompt Enter sends afterwards
  };
  const Case cases[] = {
      {"with an image", true, "> [Image #1] describe it", "[Image #1] describe it\nand the second line"},
      {"text alone", false, "> describe it", "describe it\nand the second line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto go = std::make_shared<std::atomic<bool>>(false);
    ScriptedResponse held = text_response("late answer never shown");
    held.hold_while = [go] { return !go->load(); };
    Script script;
    script.responses = {held, text_response("answered the line again")};
    if (world_) end_processes_under(world_->config_dir());
    world_ = std::make_unique<TuiWorld>(script);
    const auto shot = shot_of(world_->work());
    auto pane = world_->start("agents", 120, 30);
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    if (c.image) {
      pane->paste(shot.string());
      ASSERT_TRUE(pane->wait_for("[Image #1]")) << pane->screen();
      pane->type(" ");
    }
    pane->paste("describe it\nand the second line");
    ASSERT_TRUE(pane->wait_for("and the second line")) << pane->screen();
    pane->raw("\x1b[13;2u");
    ASSERT_TRUE(pane->wait_for("Attached background job")) << pane->screen();
    ASSERT_TRUE(world_->server().wait_for_requests(1, 30s));

    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(c.composer_first_line)) << pane->screen();
    const std::string screen = pane->screen();
    const std::size_t first = screen.find(c.composer_first_line);
    const std::size_t second = screen.find("and the second line", first);
    ASSERT_NE(second, std::string::npos) << screen;
    EXPECT_NE(screen.substr(first, second - first).find('\n'), std::string::npos) << "a line of its own\n" << screen;
    go->store(true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pane->screen().find("late answer"), std::string::npos) << pane->screen();

    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("answered the line again")) << pane->screen();
    ASSERT_EQ(world_->server().requests().size(), 2u);
    const json again = world_->server().request_json(1);
    EXPECT_EQ(last_user_text(again), c.sent_again);
    EXPECT_EQ(again.dump().find(base64) != std::string::npos, c.image) << again.dump().substr(0, 4000);
  }
}

// The screen line holding `text`, or -1.
int line_with(const std::string& screen, const std::string& text) {
  int row = 0;
  for (std::size_t start = 0; start <= screen.size(); ++row) {
    const std::size_t nl = std::min(screen.find('\n', start), screen.size());
    if (screen.substr(start, nl - start).find(text) != std::string::npos) return row;
    start = nl + 1;
  }
  return -1;
}

// The screen once two reads 400 ms apart agree: a click aimed at a row read from an earlier
// frame could land on its neighbour if a refresh moved the rows in between.
std::string settled_screen(const TmuxPane& pane) {
  std::string last = pane.screen();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::string now = pane.screen();
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

// A left-button press and release at a cell, as an SGR mouse report (1-based on the wire).
std::string left_click(int column, int row) {
  const std::string at = std::to_string(column + 1) + ";" + std::to_string(row + 1);
  return "\x1b[<0;" + at + "M" + "\x1b[<0;" + at + "m";
}

// One click on a group's header folds or unfolds the group, and one click on a job's row
// attaches that job, as Enter would.
TEST_F(TuiAgentView, AClickFoldsAGroupAndAttachesTheJobClicked) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("the job's own answer"));
  const std::string id = submit_bg("answer briefly");
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);

  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for("[job] answer briefly")) << pane->screen();
  const int header = line_with(settled_screen(*pane), "\u25be Completed");
  ASSERT_GE(header, 0) << pane->screen();
  pane->raw(left_click(6, header));
  ASSERT_TRUE(pane->wait_for("\u25b8 Completed")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("[job] answer briefly")) << pane->screen();
  // The fold's message now stands above the rows, and the header below it.
  ASSERT_TRUE(pane->wait_for("collapsed Completed")) << pane->screen();
  const int folded = line_with(settled_screen(*pane), "\u25b8 Completed");
  ASSERT_GE(folded, 0) << pane->screen();
  pane->raw(left_click(6, folded));
  ASSERT_TRUE(pane->wait_for("[job] answer briefly")) << pane->screen();

  const int row = line_with(settled_screen(*pane), "[job] answer briefly");
  ASSERT_GE(row, 0) << pane->screen();
  pane->raw(left_click(0, row));  // on the frame, outside the list: nothing happens
  pane->raw(left_click(20, row));
  ASSERT_TRUE(pane->wait_for("Attached background job " + id)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("the job's own answer")) << pane->screen();
}

// A wheel tick as an SGR mouse report at a cell (1-based on the wire).
std::string wheel(bool down, int column, int row) {
  return "\x1b[<" + std::string(down ? "65;" : "64;") + std::to_string(column + 1) + ";" + std::to_string(row + 1) +
         "M";
}

// The screen line of the Agent View's selected row, or -1.
int selected_line(const std::string& screen) { return line_with(screen, "\u2502>"); }

// The wheel moves the selection only over the list of rows: ticks over the header, the frame,
// the input line and its legend leave it, and the one tick over the list then moves it one row.
TEST_F(TuiAgentView, TheWheelMovesTheSelectionOnlyOverTheList) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  write_job("bg-wheelone", {{"name", "the first wheel job"}, {"updatedAtMs", 2}});
  write_job("bg-wheeltwo", {{"name", "the second wheel job"}, {"updatedAtMs", 1}});
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for("the second wheel job")) << pane->screen();
  ASSERT_TRUE(select_row(*pane, "the first wheel job")) << pane->screen();
  const std::string screen = settled_screen(*pane);
  const int selected = selected_line(screen);
  const int header = line_with(screen, " Agent View ");
  const int input = line_with(screen, "Type a task to dispatch");
  const int legend = line_with(screen, "keys: type to dispatch");
  ASSERT_GE(selected, 0) << screen;
  ASSERT_GE(header, 0) << screen;
  ASSERT_GE(input, 0) << screen;
  ASSERT_GE(legend, 0) << screen;
  ASSERT_LT(header, selected) << screen;
  ASSERT_GT(input, selected) << screen;
  // Four ticks outside the list; had they counted, the list of three rows (the group's header and
  // the two jobs) would have turned round to another row than the one below.
  pane->raw(wheel(true, 20, header) + wheel(true, 0, selected) + wheel(true, 20, input) + wheel(true, 20, legend));
  pane->raw(wheel(true, 20, selected));
  ASSERT_TRUE(pane->wait_until([&](const std::string& s) { return selected_line(s) != selected; })) << pane->screen();
  const std::string after = settled_screen(*pane);
  EXPECT_EQ(selected_line(after), selected + 1) << after;
  EXPECT_NE(line_with(after, "the second wheel job"), -1) << after;
  EXPECT_EQ(line_with(after, "the second wheel job"), selected_line(after)) << after;
}

// Ctrl+V in the Agent View reads the clipboard (here a stand-in xclip on PATH) as the composer
// does: its text goes into the line at the cursor, its image becomes a marker the job keeps and
// its worker sends to the model; Alt+V takes only an image.
TEST_F(TuiAgentView, CtrlVPastesTheClipboardIntoTheDispatchLine) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  world_->server().push(text_response("the clipboard's picture"));
  const auto bin = world_->root() / "bin";
  std::filesystem::create_directories(bin);
  const auto clip = world_->root() / "clip.png";
  const auto xclip = bin / "xclip";
  // Writes the stand-in whole, so a paste never runs half a script.
  const auto clipboard = [&](const std::string& body) {
    const auto next = bin / "xclip.next";
    std::ofstream(next) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(next, std::filesystem::perms::owner_all);
    std::filesystem::rename(next, xclip);
  };
  clipboard("case \"$*\" in *image/png*) exit 1;; esac\nprintf 'fix the flaky test'\n");
  const char* path = std::getenv("PATH");
  const std::string env = "WAYLAND_DISPLAY= DISPLAY=:99 PATH=" +
                          shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  auto pane = world_->start("agents", 120, 30, env);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();

  pane->keys({"C-v"});
  ASSERT_TRUE(pane->wait_for("fix the flaky test")) << pane->screen();
  // Alt+V wants an image and the clipboard holds none: the line stays as it was.
  pane->keys({"M-v"});
  pane->type(" shown in ");
  ASSERT_TRUE(pane->wait_for("fix the flaky test shown in")) << pane->screen();
  EXPECT_EQ(pane->screen().find("fix the flaky testfix"), std::string::npos) << pane->screen();

  std::ofstream(clip, std::ios::binary) << "\x89PNG\r\n\x1a\nclipboard-in-agent-view";
  clipboard("case \"$*\" in *image/png*) exec cat " + shell_quote(clip.string()) + ";; esac\necho plain text\n");
  pane->keys({"C-v"});
  ASSERT_TRUE(pane->wait_for("pasted image into dispatch input")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("fix the flaky test shown in [Image #1]")) << pane->screen();
  pane->keys({"Enter"});
  const std::string id = started_job(*pane);
  ASSERT_FALSE(id.empty()) << pane->screen();
  ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
  const json s = state(id);
  EXPECT_EQ(s["prompt"], "fix the flaky test shown in [Image #1]");
  const std::string base64 = "iVBORw0KGgpjbGlwYm9hcmQtaW4tYWdlbnQtdmlldw==";
  ASSERT_EQ(s["promptImages"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["promptImages"][0]["data"], base64);
  EXPECT_EQ(s["promptImages"][0]["mediaType"], "image/png");
  ASSERT_EQ(world_->server().requests().size(), 1u);
  const std::string body = world_->server().request_json(0).dump();
  EXPECT_NE(body.find(base64), std::string::npos) << body.substr(0, 4000);
}

// With no per-user supervisor service registered (a stand-in systemctl answers "not-found") the
// interface says how to keep queued jobs moving, on the composer's border, whether or not a job
// waits, once the start-up update check has succeeded; a check that fails (the registry cannot be
// reached) brings no notice, nor does a registered service (the stand-in answers "enabled").
TEST_F(TuiAgentView, AnUnregisteredSupervisorServiceBringsTheInstallNotice) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  const auto bin = world_->root() / "bin";
  std::filesystem::create_directories(bin);
  const auto calls = world_->root() / "systemctl-calls";
  const char* path = std::getenv("PATH");
  const std::string path_env = "PATH=" + shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  Reply latest;
  latest.status = 200;
  latest.chunks = {R"({"name":"@morvatel/tavik","dist-tags":{"latest":"0.0.1","stable":"0.0.1"}})"};
  HttpServer registry(reply(latest));
  const std::string env = path_env + " TAVIK_UPDATE_REGISTRY_URL=" + registry.base_url() + "/";
  const auto stand_in = [&](const char* answer, int code) {
    std::ofstream(bin / "systemctl") << "#!/bin/sh\necho \"$*\" >> " << shell_quote(calls.string()) << "\necho "
                                     << answer << "\nexit " << code << "\n";
    std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
  };
  const auto asked = [&] {
    std::ifstream in(calls);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  stand_in("not-found", 1);
  {
    // The registry on the closed port: the check fails, and the notice waits for one that works.
    auto pane = world_->start("", 120, 30, path_env);
    ASSERT_TRUE(eventually([&] { return asked().find("is-enabled") != std::string::npos; })) << asked();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(pane->screen().find("Background supervisor not installed"), std::string::npos) << pane->screen();
    leave_cleanly(*pane);
  }
  std::filesystem::remove(calls);
  {
    auto pane = world_->start("", 120, 30, env);
    // The welcome box is narrower than the notice: its end is cut there.
    ASSERT_TRUE(pane->wait_for("\u2500 Background supervisor not installed. Run `tavik bg install` to keep queued jobs"))
        << pane->screen();
    EXPECT_NE(asked().find("--user is-enabled tavik-background-supervisor.timer"), std::string::npos) << asked();
    leave_cleanly(*pane);
  }

  stand_in("enabled", 0);
  std::filesystem::remove(calls);
  auto pane = world_->start("", 120, 30, env);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(eventually([&] { return asked().find("is-enabled") != std::string::npos; })) << asked();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("Background supervisor not installed"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// The screen's rows joined again without their borders, one space between rows: a note wrapped
// over several rows reads as one text.
std::string rows_joined(const std::string& screen) {
  std::string joined;
  std::istringstream rows(screen);
  for (std::string row; std::getline(rows, row);) {
    for (auto bar = row.find("\u2502"); bar != std::string::npos; bar = row.find("\u2502")) row.replace(bar, 3, " ");
    const auto first = row.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    joined += row.substr(first, row.find_last_not_of(' ') + 1 - first) + " ";
  }
  return joined;
}

// The screen's first row that holds `text`, without its trailing blanks; empty when none does.
std::string row_with(const std::string& screen, const std::string& text) {
  std::istringstream rows(screen);
  for (std::string row; std::getline(rows, row);)
    if (row.find(text) != std::string::npos) return row.substr(0, row.find_last_not_of(' ') + 1);
  return {};
}

// `tavik agents` with no per-user supervisor service registered (a stand-in systemctl answers
// "not-found") starts with its note on the supervisor. It stands whole, wrapped, above the list,
// below the dispatch hint, which is one line cut at the list's edge and an empty one; the input
// box holds the input line alone.
TEST_F(TuiAgentView, TheStartUpNoteOnTheSupervisorShowsWholeBelowTheOneLineDispatchHint) {
  world_ = std::make_unique<TuiWorld>(Script{});
  const auto bin = world_->root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "systemctl") << "#!/bin/sh\necho not-found\nexit 1\n";
  std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  auto pane = world_->start("agents", 100, 30, "PATH=" + shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin")));
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("tavik: background supervisor scheduler")) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(rows_joined(screen).find("tavik: background supervisor scheduler is not installed. Run `tavik bg install` "
                                     "to keep queued jobs moving after login or on the next scheduler tick."),
            std::string::npos)
      << screen;
  // The hint: the list's first row, cut at its edge (96 columns), then an empty row, then the note.
  std::istringstream rows(screen);
  std::vector<std::string> lines;
  for (std::string row; std::getline(rows, row);) lines.push_back(row);
  const auto hint = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& row) { return row.find("Sessions keep running") != std::string::npos; });
  ASSERT_NE(hint, lines.end()) << screen;
  EXPECT_EQ(*hint, "\u2502\u2502Sessions keep running even after you close the terminal. Try: paste a PR or issue URL "
                   "\u00b7 \"investi\u2502\u2502")
      << screen;
  ASSERT_LT(std::distance(lines.begin(), hint) + 2, static_cast<long>(lines.size()));
  EXPECT_EQ(hint[1], "\u2502\u2502" + std::string(96, ' ') + "\u2502\u2502") << screen;
  EXPECT_TRUE(hint[2].starts_with("\u2502\u2502tavik: background supervisor scheduler")) << screen;
  EXPECT_EQ(screen.find("address the review comments"), std::string::npos) << screen;
  // Told once, cut nowhere; the input box's two rows are its placeholder and the empty second.
  EXPECT_EQ(screen.find("tavik: background supervisor"), screen.rfind("tavik: background supervisor")) << screen;
  EXPECT_EQ(screen.find("\u2026"), std::string::npos) << screen;
  const auto box = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& row) { return row.find("\u250cinput") != std::string::npos; });
  ASSERT_GE(std::distance(box, lines.end()), 3) << screen;
  EXPECT_TRUE(box[1].starts_with("\u2502\u2502Type a task to dispatch a session alongside this one")) << screen;
  EXPECT_EQ(box[2], "\u2502\u2502" + std::string(96, ' ') + "\u2502\u2502") << screen;
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// Ctrl+C twice in `tavik agents` with nothing typed leaves it, also when a start-up note stands in
// the session (it holds no conversation): no job is made for the unused session, the program
// ends at the second press, and it offers no resume of a session that has nothing to resume.
TEST_F(TuiAgentView, CtrlCTwiceLeavesTheViewAndMakesNoJobOfASessionHoldingOnlyANote) {
  world_ = std::make_unique<TuiWorld>(Script{});
  write_job("bg-older", {{"name", "an older job"}});
  const auto bin = world_->root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "systemctl") << "#!/bin/sh\necho not-found\nexit 1\n";
  std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  auto pane = world_->start("agents", 100, 30, "PATH=" + shell_quote(bin.string() + ":" + (path ? path : "/usr/bin:/bin")));
  ASSERT_TRUE(pane->wait_for("[job] an older job")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("tavik: background supervisor scheduler")) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_for("press Ctrl+C again within 2s to exit Agent View")) << pane->screen();
  pane->keys({"C-c"});
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  EXPECT_EQ(pane->screen().find("backgrounded session as"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("EXIT=0"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("To resume this conversation"), std::string::npos) << pane->screen();
  std::vector<std::string> jobs;
  for (const auto& entry : std::filesystem::directory_iterator(world_->config_dir() / "jobs"))
    if (entry.is_directory() && entry.path().filename().string().starts_with("bg-"))
      jobs.push_back(entry.path().filename().string());
  EXPECT_EQ(jobs, std::vector<std::string>{"bg-older"});
}

// The key legend of the header names every key the input line takes; where the header is too
// narrow for it, it is clipped at the header's edge. Either way it is told only there. At 80 and
// 100 columns, with the dispatch line empty and with text.
TEST_F(TuiAgentView, AKeyLegendTooWideForTheHeaderIsClippedAtItsEdge) {
  const std::string empty_line =
      "keys: type to dispatch \u00b7 Enter attach selected \u00b7 \u2192 return \u00b7 \u2191/\u2193 select \u00b7 "
      "Space peek \u00b7 Ctrl+X stop/rm \u00b7 Esc close";
  const std::string typing =
      "keys: Enter dispatch \u00b7 Shift+Enter dispatch+attach \u00b7 Ctrl+G editor \u00b7 paste image/text \u00b7 "
      "Esc clear";
  struct Case {
    const char* name;
    int columns;
    std::string typed;
    const std::string& legend;
    std::string shown;  // what the header holds of it
  };
  const Case cases[] = {
      {"80 columns, nothing typed", 80, "", empty_line,
       "keys: type to dispatch \u00b7 Enter attach selected \u00b7 \u2192 return \u00b7 \u2191/\u2193 select \u00b7 "
       "Space"},
      {"80 columns, text typed", 80, "x", typing,
       "keys: Enter dispatch \u00b7 Shift+Enter dispatch+attach \u00b7 Ctrl+G editor \u00b7 paste ima"},
      {"100 columns, nothing typed", 100, "", empty_line,
       "keys: type to dispatch \u00b7 Enter attach selected \u00b7 \u2192 return \u00b7 \u2191/\u2193 select \u00b7 "
       "Space peek \u00b7 Ctrl+X stop/"},
      {"100 columns, text typed", 100, "x", typing, typing + " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = std::make_unique<TuiWorld>(Script{});
    auto pane = world_->start("agents", c.columns, 30);
    ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Type a task to dispatch")) << pane->screen();
    if (!c.typed.empty()) {
      pane->type(c.typed);
      ASSERT_TRUE(pane->wait_for("keys: Enter dispatch")) << pane->screen();
    }
    const std::string screen = pane->screen();
    const std::string start = c.legend.substr(0, 20);
    const std::string header = row_with(screen, start);
    ASSERT_FALSE(header.empty()) << screen;
    EXPECT_EQ(header, "\u2502" + c.shown + "\u2502") << screen;
    EXPECT_EQ(count_of(screen, start), 1u) << screen;
    pane->keys({"Escape"});
    if (!c.typed.empty()) pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
  }
}

// A prompt dispatched with a job's row selected runs in that job's directory, and carries the
// permission mode the view was started in.
TEST_F(TuiAgentView, ADispatchedJobRunsInTheSelectedJobsDirectoryInTheViewsPermissionMode) {
  Script script;
  script.fallback = text_response("looked around");
  world_ = std::make_unique<TuiWorld>(script);
  const auto elsewhere = world_->root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  write_job("bg-elsewhere1", {{"cwd", elsewhere.string()}, {"name", "an older job elsewhere"}});
  auto pane = world_->start("agents --permission-mode plan", 120, 30);
  ASSERT_TRUE(pane->wait_for("an older job elsewhere")) << pane->screen();
  ASSERT_TRUE(select_row(*pane, "an older job elsewhere")) << pane->screen();
  pane->type("look around there");
  pane->keys({"Enter"});
  const std::string id = started_job(*pane, {"bg-elsewhere1"});
  ASSERT_FALSE(id.empty()) << pane->screen();
  const json s = state(id);
  EXPECT_EQ(s.value("cwd", ""), elsewhere.string()) << s.dump(2);
  EXPECT_EQ(s["runtime"].value("permissionMode", ""), "plan") << s.dump(2);
}

// "@backend" chooses a git repository below the folder and leaves the prompt: with Enter and with
// Shift+Enter alike the job works there, and its worker's model hears of that folder. The
// interface's own session cannot work in another folder, so Shift+Enter says where to open it
// rather than attaching a job that would do the work in the wrong place.
TEST_F(TuiAgentView, ADispatchThatChoosesARepositoryRunsThereWithEitherKey) {
  Script script;
  script.fallback = text_response("built it");
  world_ = std::make_unique<TuiWorld>(script);
  const auto backend = world_->work() / "backend";
  std::filesystem::create_directories(backend);
  shell_output("git -C " + shell_quote(backend.string()) + " init -q");
  const std::string repository = std::filesystem::canonical(backend).string();
  auto pane = world_->start("agents", 200, 30);
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  std::vector<std::string> known;
  for (const std::string key : {"\r", "\x1b[13;2u"}) {
    pane->type("@backend fix the build");
    ASSERT_TRUE(pane->wait_for("@backend fix the build")) << pane->screen();
    pane->raw(key);
    const std::string id = started_job(*pane, known);
    ASSERT_FALSE(id.empty()) << pane->screen();
    known.push_back(id);
    if (key != "\r") {
      ASSERT_TRUE(pane->wait_for("in " + repository + "; run `tavik attach " + id + "` there to open it"))
          << pane->screen();
      EXPECT_EQ(pane->screen().find("Attached background job"), std::string::npos) << pane->screen();
    }
    ASSERT_TRUE(wait_for_status(id, "succeeded")) << state(id).dump(2);
    const json s = state(id);
    EXPECT_EQ(s.value("cwd", ""), repository) << s.dump(2);
    EXPECT_EQ(s.value("prompt", ""), "fix the build") << s.dump(2);
    const auto requests = world_->server().requests().size();
    ASSERT_EQ(requests, known.size());
    const json request = world_->server().request_json(requests - 1);
    EXPECT_EQ(last_user_text(request), "fix the build");
    EXPECT_NE(request.dump().find("Primary working directory: " + repository), std::string::npos)
        << request.dump().substr(0, 4000);
  }
}

// Space opens and closes the peek with Alt or Ctrl held too, and "?" with Alt shows the keys: a
// modifier still down from the last chord does not swallow the key.
TEST_F(TuiAgentView, SpaceAndQuestionMarkWorkWithAModifierHeld) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  write_job("bg-peekmods1", {{"name", "a job to peek at"}});
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for("a job to peek at")) << pane->screen();
  ASSERT_TRUE(select_row(*pane, "a job to peek at")) << pane->screen();
  pane->keys({"M-Space"});
  ASSERT_TRUE(pane->wait_for("peek panel shown")) << pane->screen();
  pane->keys({"C-Space"});
  ASSERT_TRUE(pane->wait_for("peek panel hidden")) << pane->screen();
  pane->keys({"M-?"});
  ASSERT_TRUE(pane->wait_for("keys: \u2191/\u2193 move")) << pane->screen();
  EXPECT_EQ(state("bg-peekmods1")["status"], "stopped");
}

// A job whose prompt pasted a picture carries "[Image #1]" in its name and summary: the view lists
// it as completed without a pull-request mark, while a job that names #7 has one.
TEST_F(TuiAgentView, AnImageMarkerInAJobIsNoPullRequest) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  write_job("bg-picture1", {{"name", "[Image #1] describe it"},
                            {"status", "succeeded"},
                            {"summary", "described [Image #1]: a cat"}});
  write_job("bg-pullreq1", {{"name", "fix the parser"}, {"status", "succeeded"}, {"summary", "opened #7"}});
  auto pane = world_->start("agents", 120, 30);
  ASSERT_TRUE(pane->wait_for("[job] [Image #1] describe it")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[job] fix the parser")) << pane->screen();
  const std::string screen = pane->screen();
  const auto line_of = [&](const std::string& text) {
    const auto at = screen.find(text);
    const auto start = screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  };
  EXPECT_EQ(line_of("[Image #1] describe it").find("PR \u25cf"), std::string::npos) << screen;
  EXPECT_NE(line_of("fix the parser").find("PR \u25cf"), std::string::npos) << screen;
  // Completed comes after Ready for review; the picture's job is under it.
  const auto completed = screen.find("\u25be Completed");
  ASSERT_NE(completed, std::string::npos) << screen;
  EXPECT_GT(screen.find("[Image #1] describe it"), completed) << screen;
  EXPECT_LT(screen.find("fix the parser"), completed) << screen;
}


// On an empty composer, Left twice within 400 ms opens the Agent View, also over a dialog; the
// first press shows the footer's hint while it counts. A second press after the hint ran out, or after another key,
// only starts a new wait.
TEST_F(TuiAgentView, TwoQuickLeftPressesOnAnEmptyComposerOpenTheAgentView) {
  Script script;
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("--ui-mode screen", 120, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::string hint = "press \u2190 again for agents view";

  pane->keys({"Left"});
  ASSERT_TRUE(pane->wait_for(hint)) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(hint)) << pane->screen();
  pane->keys({"Left"});
  ASSERT_TRUE(pane->wait_for(hint)) << "a late second press waits anew\n" << pane->screen();
  EXPECT_EQ(pane->screen().find(" Agent View "), std::string::npos) << pane->screen();
  ASSERT_TRUE(pane->wait_gone(hint)) << pane->screen();

  pane->keys({"Left", "Right", "Left"});
  ASSERT_TRUE(pane->wait_for(hint)) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Agent View "), std::string::npos) << "another key between" << pane->screen();
  ASSERT_TRUE(pane->wait_gone(hint)) << pane->screen();

  // With text in the composer Left only moves the cursor.
  pane->type("ab");
  pane->keys({"Left", "Left"});
  pane->type("X");
  ASSERT_TRUE(pane->wait_for("Xab")) << pane->screen();
  EXPECT_EQ(pane->screen().find(" Agent View "), std::string::npos) << pane->screen();
  pane->keys({"End", "BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(wait_until_idle(*pane)) << "the composer is empty again\n" << pane->screen();

  // Both presses in one write: two separate tmux calls can land further apart than the 400 ms
  // the program allows between them on a loaded machine.
  pane->burst({"Left", "Left"});
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();

  // An open dialog does not keep the two presses to itself.
  ask(*pane, "/config");
  ASSERT_TRUE(pane->wait_for(" Settings ")) << pane->screen();
  pane->burst({"Left", "Left"});
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

// A plain interactive session takes no client lease and starts no supervisor as it opens; its
// first prompt takes the lease and a supervisor runs for it, and a later prompt renews it.
TEST_F(TuiAgentView, APlainSessionTakesAClientLeaseWithItsFirstPrompt) {
  Script script;
  script.responses = {text_response("hello back"), text_response("hello again")};
  world_ = std::make_unique<TuiWorld>(script);
  auto pane = world_->start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::filesystem::path lease =
      world_->config_dir() / "daemon" / "clients" / ("agent-view-" + std::to_string(world_->pid()) + ".json");
  const std::filesystem::path roster = world_->config_dir() / "daemon" / "roster.json";
  // The start-up's lease would be on disk before the first frame.
  EXPECT_FALSE(std::filesystem::exists(lease)) << lease;
  EXPECT_FALSE(std::filesystem::exists(roster)) << read_text_file(roster);

  ask(*pane, "hello interactive");
  ASSERT_TRUE(pane->wait_for("hello back")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(lease); })) << lease;
  const auto written = json::parse(read_text_file(lease));
  EXPECT_EQ(written["kind"], "agent-view");
  EXPECT_EQ(written["pid"], world_->pid());
  // The supervisor it started is ticking for it.
  ASSERT_TRUE(eventually([&] {
    if (!std::filesystem::exists(roster)) return false;
    const auto r = json::parse(read_text_file(roster), nullptr, false);
    return r.is_object() && r.value("supervisorPid", 0) > 0 && ::kill(r["supervisorPid"].get<pid_t>(), 0) == 0;
  })) << read_text_file(roster);

  // A prompt renews the lease.
  const auto first = written["updatedAtMs"].get<std::uint64_t>();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  std::this_thread::sleep_for(20ms);
  ask(*pane, "hello once more");
  ASSERT_TRUE(pane->wait_for("hello again")) << pane->screen();
  ASSERT_TRUE(eventually([&] {
    const auto now = json::parse(read_text_file(lease), nullptr, false);
    return now.is_object() && now.value("updatedAtMs", std::uint64_t{0}) > first;
  }));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing
