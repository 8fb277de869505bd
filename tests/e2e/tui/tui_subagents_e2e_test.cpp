// Sub-agents in the interactive interface: the real binary in tmux against one scripted model
// server that serves the main conversation and the worker (told apart by the worker's system
// prompt). A worker's command that needs the user's approval is asked in the interface's modal,
// and the answer reaches the worker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {
namespace {

constexpr const char* kWorkerNotes = "Agent threads always have their cwd reset between bash calls";
constexpr const char* kCoordinatorPrompt = "orchestrates software engineering tasks across multiple workers";

// The requests of the main conversation and of the workers, apart, as parsed bodies.
struct SplitRequests {
  std::vector<nlohmann::json> main;
  std::vector<nlohmann::json> workers;
};
SplitRequests split_requests(const ModelServer& server) {
  SplitRequests out;
  for (const auto& r : server.requests()) {
    (r.body.find(kWorkerNotes) != std::string::npos ? out.workers : out.main).push_back(nlohmann::json::parse(r.body));
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The model starts a background "scan" agent, says it launched it, then answers its report; the
// worker answers "scan finished" `delay` after it asks.
Script background_scan_script(std::chrono::milliseconds delay) {
  Script script;
  script.responses = {tool_use_response("toolu_bg", "Agent",
                                        {{"description", "scan"}, {"prompt", "Scan it."}, {"run_in_background", true}}),
                      text_response("Launched the scan."), text_response("The scan reported back.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse late = text_response("scan finished");
  late.delay_before_head = delay;
  worker.responses = {late};
  script.routes.push_back(std::move(worker));
  return script;
}

class TuiSubAgentsE2e : public TmuxTest {};

// A foreground Agent call for each kind of agent type: a built-in one by its alias, a user's
// agent file, a project's file that wins over the user's of the same name, and a disabled type.
// Each worker asks with its own type's prompt and no more tools than its file names; the
// conversation's next request carries every result, and the disabled type is refused.
TEST_F(TuiSubAgentsE2e, ForegroundAgentsOfEveryKindRunWithTheirOwnPromptAndTools) {
  constexpr const char* kExplore = "file search specialist for Tavik";
  Script script;
  script.responses = {
      tool_use_response("toolu_explore", "Agent",
                        {{"description", "find"}, {"prompt", "Find the entry point."}, {"subagent_type", "explore"}}),
      tool_use_response("toolu_review", "Agent",
                        {{"description", "review"},
                         {"prompt", "Review it."},
                         {"subagent_type", "reviewer"},
                         {"allowed_tools", {"Read", "Bash"}}}),
      tool_use_response("toolu_shared", "Agent",
                        {{"description", "share"}, {"prompt", "Share it."}, {"subagent_type", "shared"}}),
      tool_use_response("toolu_retired", "Agent",
                        {{"description", "old"}, {"prompt", "The old way."}, {"subagent_type", "retired"}}),
      text_response("Every agent answered.")};
  auto route = [](std::string marker, std::string answer) {
    ScriptRoute r;
    r.system_contains = std::move(marker);
    r.responses = {text_response(std::move(answer))};
    return r;
  };
  script.routes = {route(kExplore, "explored the tree"), route("PROJECT-REVIEWER-PROMPT", "reviewed the change"),
                   route("PROJECT-SHARED-PROMPT", "shared by the project")};
  ScriptRoute stray;
  stray.system_contains = kWorkerNotes;
  stray.fallback = text_response("a worker with the wrong prompt");
  script.routes.push_back(std::move(stray));
  TuiWorld world(std::move(script));
  const auto user = world.config_dir() / "agents";
  const auto project = world.work() / ".tavik" / "agents";
  write_file(user / "shared.md", "---\nname: shared\ndescription: The user's one\n---\nUSER-SHARED-PROMPT\n");
  write_file(project / "shared.md", "---\nname: shared\ndescription: The project's one\n---\nPROJECT-SHARED-PROMPT\n");
  write_file(project / "reviewer.md",
             "---\nname: reviewer\ndescription: Reviews changes\ntools: Read, Grep\n---\nPROJECT-REVIEWER-PROMPT\n");
  write_file(project / "retired.md", "---\nname: retired\ndescription: disabled: replaced\n---\nRETIRED-PROMPT\n");
  write_file(project / "broken.md", "---\nname: broken\n---\nNo description.\n");
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "ask every kind of agent");
  ASSERT_TRUE(pane->wait_for("Every agent answered.")) << pane->screen();

  const SplitRequests requests = split_requests(world.server());
  ASSERT_EQ(requests.main.size(), 5u);
  ASSERT_EQ(requests.workers.size(), 3u);
  auto worker_with = [&](const std::string& marker) -> const nlohmann::json* {
    for (const auto& w : requests.workers) {
      if (w["system"].dump().find(marker) != std::string::npos) return &w;
    }
    return nullptr;
  };
  const nlohmann::json* explorer = worker_with(kExplore);
  const nlohmann::json* reviewer = worker_with("PROJECT-REVIEWER-PROMPT");
  ASSERT_TRUE(explorer && reviewer && worker_with("PROJECT-SHARED-PROMPT"));
  EXPECT_EQ(offered_tools(*explorer), (std::set<std::string>{"Glob", "Grep", "Read"}));
  // The call asked for Read and Bash, the file allows Read and Grep: only Read is left.
  EXPECT_EQ(offered_tools(*reviewer), (std::set<std::string>{"Read"}));
  EXPECT_TRUE(offered_tools(requests.main[0]).contains("Agent"));
  EXPECT_NE(requests.workers[0]["messages"].dump().find("Find the entry point."), std::string::npos);

  const nlohmann::json& last = requests.main.back();
  const auto result = [&](const std::string& id) { return nlohmann::json::parse(tool_result_text(last, id)); };
  EXPECT_EQ(result("toolu_explore")["final_text"], "explored the tree");
  EXPECT_EQ(result("toolu_explore")["agent_type"], "Explore");
  EXPECT_EQ(result("toolu_explore")["status"], "completed");
  EXPECT_EQ(result("toolu_review")["final_text"], "reviewed the change");
  EXPECT_EQ(result("toolu_shared")["final_text"], "shared by the project");
  EXPECT_NE(tool_result_text(last, "toolu_retired").find("agent type `retired` is disabled"), std::string::npos)
      << tool_result_text(last, "toolu_retired");
  // The Agent tool lists the enabled types only.
  std::string listing;
  for (const auto& t : requests.main[0]["tools"]) {
    if (t.value("name", "") == "Agent") listing = t.value("description", "");
  }
  EXPECT_NE(listing.find("- reviewer: Reviews changes"), std::string::npos) << listing;
  EXPECT_NE(listing.find("- shared: The project's one"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("retired"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("broken"), std::string::npos) << listing;
  leave_cleanly(*pane);
}

// Agents in worktrees of a real git repository: a run that changed nothing leaves neither its
// worktree nor its branch, two runs that changed a file each keep their own, and the user's
// checkout is untouched.
TEST_F(TuiSubAgentsE2e, AgentWorktreesAreRemovedWhenCleanAndKeptWithChanges) {
  Script script;
  script.responses = {
      tool_use_response("toolu_clean", "Agent",
                        {{"description", "look"}, {"prompt", "Only look."}, {"isolation", "worktree"}}),
      tool_use_response("toolu_a", "Agent",
                        {{"description", "edit a"}, {"prompt", "Make a file."}, {"isolation", "worktree"}}),
      tool_use_response("toolu_b", "Agent",
                        {{"description", "edit b"}, {"prompt", "Make a file too."}, {"isolation", "worktree"}}),
      text_response("Three worktree runs done.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {text_response("Nothing changed."),
                      tool_use_response("toolu_wa", "Bash", {{"command", "touch made-by-agent.txt"}}),
                      text_response("Made it."),
                      tool_use_response("toolu_wb", "Bash", {{"command", "touch made-by-agent.txt"}}),
                      text_response("Made it too.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  const std::string git = "git -C " + shell_quote(world.work().string()) + " ";
  write_file(world.work() / "README.md", "hello\n");
  // The stored rule lets the workers' command run without a question.
  write_file(world.work() / ".tavik" / "settings.json", R"json({"permissions":{"allow":["Bash(touch:*)"]}})json");
  shell_output(git + "add README.md && " + git + "-c user.email=t@t -c user.name=t commit -qm init");
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "work in worktrees");
  ASSERT_TRUE(pane->wait_for("Three worktree runs done.")) << pane->screen();

  const nlohmann::json last = split_requests(world.server()).main.back();
  const auto clean = nlohmann::json::parse(tool_result_text(last, "toolu_clean"));
  const auto a = nlohmann::json::parse(tool_result_text(last, "toolu_a"));
  const auto b = nlohmann::json::parse(tool_result_text(last, "toolu_b"));
  EXPECT_EQ(clean["status"], "completed") << clean.dump();
  EXPECT_TRUE(clean["worktree_path"].is_null()) << clean.dump();
  std::set<std::string> kept;
  for (const auto* r : {&a, &b}) {
    ASSERT_EQ((*r)["status"], "completed") << r->dump();
    ASSERT_TRUE((*r)["worktree_path"].is_string()) << r->dump();
    const std::filesystem::path tree = (*r)["worktree_path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(tree / "made-by-agent.txt")) << tree;
    kept.insert((*r)["worktree_branch"].get<std::string>());
  }
  EXPECT_NE(a["worktree_path"], b["worktree_path"]);
  EXPECT_FALSE(std::filesystem::exists(world.work() / "made-by-agent.txt")) << "the user's checkout is untouched";
  std::set<std::string> branches;
  std::istringstream listed(shell_output(git + "branch --list 'tavik/*' --format='%(refname:short)'"));
  for (std::string line; std::getline(listed, line);) {
    if (!line.empty()) branches.insert(line);
  }
  EXPECT_EQ(branches, kept) << "the clean run's branch is gone";
  EXPECT_EQ(count_of(shell_output(git + "worktree list --porcelain"), "worktree "), 3u);
  leave_cleanly(*pane);
}

// Two sub-agents one answer ran side by side keep their own rows once both have ended: a run of
// agent calls is no group.
TEST_F(TuiSubAgentsE2e, SideBySideAgentsKeepTheirOwnRowsOnceBothEnded) {
  Script script;
  ScriptedResponse both;
  both.blocks = {tool_use_block("toolu_p", "Agent", {{"description", "scan the parser"}, {"prompt", "Scan it."}}),
                 tool_use_block("toolu_t", "Agent", {{"description", "check the tests"}, {"prompt", "Check them."}})};
  script.responses = {std::move(both), text_response("Both agents ended.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {text_response("Looked."), text_response("Looked too.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ask(*pane, "run two agents");
  ASSERT_TRUE(pane->wait_for("Both agents ended.", std::chrono::seconds(60))) << pane->screen();
  EXPECT_TRUE(pane->wait_for("scan the parser")) << pane->screen();
  EXPECT_TRUE(pane->wait_for("check the tests")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Agent (2)"), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// The detailed view of a finished sub-agent is its report (the prompt, the response, what it
// used), never its result record printed whole; a continued session shows the same report.
TEST_F(TuiSubAgentsE2e, AFinishedAgentsDetailedViewIsItsReportLiveAndAfterContinue) {
  Script script;
  script.responses = {tool_use_response("toolu_a", "Agent", {{"description", "check calc"}, {"prompt", "Check the calc."}}),
                      text_response("The agent is done.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {text_response("The calc adds up.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  // The Agent row of the detailed view, up to the row after it.
  auto detailed_agent_row = [](TmuxPane& pane) {
    pane.keys({"C-o"});
    std::string row;
    pane.wait_until([&](const std::string& screen) {
      const std::size_t from = screen.find("\u25cf Agent(check calc)");
      const std::size_t to = screen.find("\u25cf The agent is done.", from == std::string::npos ? 0 : from);
      if (from == std::string::npos || to == std::string::npos) return false;
      row = screen.substr(from, to - from);
      return row.find("Done (") != std::string::npos;
    });
    pane.keys({"C-o"});
    return row;
  };
  std::string live;
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "check it");
    ASSERT_TRUE(pane->wait_for("The agent is done.", std::chrono::seconds(60))) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = detailed_agent_row(*pane);
    ASSERT_TRUE(pane->wait_for("Read 0 files")) << pane->screen();
    leave_cleanly(*pane);
  }
  EXPECT_NE(live.find("Prompt:\n    Check the calc.\n  Response:\n    The calc adds up.\n  Done (0 tools used \u00b7 15 tokens)"),
            std::string::npos)
      << live;
  EXPECT_EQ(live.find("final_text"), std::string::npos) << live;
  auto pane = world.start("--continue", 120, 40);
  ASSERT_TRUE(pane->wait_for("The agent is done.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(detailed_agent_row(*pane), live);
  leave_cleanly(*pane);
}

// Esc while a foreground worker waits for the model stops the turn and the worker with it: the
// worker asks nothing more, and the next prompt is the conversation's own.
TEST_F(TuiSubAgentsE2e, EscStopsTheTurnAndItsForegroundWorker) {
  Script script;
  script.responses = {
      tool_use_response("toolu_slow", "Agent", {{"description", "slow"}, {"prompt", "Think for a long time."}}),
      text_response("After the stop.")};
  // A worker that outlived the stop would get this call after a while and ask again.
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse late = tool_use_response("toolu_read", "Read", {{"file_path", "README.md"}});
  late.delay_before_head = std::chrono::milliseconds(2000);
  worker.responses = {late};
  worker.fallback = text_response("a worker that should have stopped");
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  write_file(world.work() / "README.md", "hello\n");
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "start slow work");
  ASSERT_TRUE(world.server().wait_for_requests(2, std::chrono::seconds(60)));
  // While the worker runs, the footer counts the time the work beside the conversation has taken.
  EXPECT_TRUE(pane->wait_for("total elapsed \u00b7 ")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("Interrupted by user")) << pane->screen();
  EXPECT_TRUE(pane->wait_gone("total elapsed")) << pane->screen();
  // Well past the moment the held call would have reached a worker still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  ask(*pane, "go on");
  ASSERT_TRUE(pane->wait_for("After the stop.")) << pane->screen();
  const SplitRequests requests = split_requests(world.server());
  EXPECT_EQ(requests.workers.size(), 1u) << "the stopped worker asked again";
  EXPECT_EQ(requests.main.size(), 2u);
  EXPECT_EQ(pane->screen(true).find("a worker that should have stopped"), std::string::npos);
  leave_cleanly(*pane);
}

TEST_F(TuiSubAgentsE2e, AWorkersQuestionIsAskedInTheModalAndItsAnswerReachesTheWorker) {
  Script script;
  script.responses = {tool_use_response("toolu_agent", "Agent", {{"description", "tidy"}, {"prompt", "Remove junk."}}),
                      text_response("The worker tidied up.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.responses = {tool_use_response("toolu_rm", "Bash", {{"command", "rm junk.txt"}}),
                      text_response("Removed junk.txt.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  { std::ofstream(world.work() / "junk.txt") << "junk\n"; }
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "tidy up");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  EXPECT_NE(pane->screen().find("rm junk.txt"), std::string::npos) << pane->screen();
  EXPECT_TRUE(std::filesystem::exists(world.work() / "junk.txt"));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("The worker tidied up.")) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world.work() / "junk.txt"));
  // The worker's second request carried its command's result.
  bool answered = false;
  for (const auto& r : world.server().requests()) {
    if (r.body.find(kWorkerNotes) != std::string::npos && r.body.find("\"tool_use_id\":\"toolu_rm\"") != std::string::npos)
      answered = true;
  }
  EXPECT_TRUE(answered);
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A background agent that ends while the interface waits is reported to the model in a turn of
// its own that carries the task notification and shows it in the transcript, as soon as it has
// ended: a turn that went well holds nothing back (only a failed one leaves a pause).
TEST_F(TuiSubAgentsE2e, ABackgroundAgentsEndReachesTheModelWhileTheInterfaceWaits) {
  TuiWorld world(background_scan_script(std::chrono::milliseconds(500)));
  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "scan in the background");
  ASSERT_TRUE(pane->wait_for("Launched the scan.")) << pane->screen();
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
  EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(8));
  // The turn's prompt is the program's own line, drawn as the notification's summary.
  {
    const std::string screen = pane->screen();
    const auto launched_at = screen.find("Launched the scan.");
    const auto notice_at = screen.find("\u276f Agent \"scan\" completed");
    ASSERT_NE(notice_at, std::string::npos) << screen;
    EXPECT_LT(launched_at, notice_at) << screen;
    EXPECT_LT(notice_at, screen.find("The scan reported back.")) << screen;
  }
  const SplitRequests requests = split_requests(world.server());
  ASSERT_EQ(requests.main.size(), 3u);
  const std::string launched_text = tool_result_text(requests.main[1], "toolu_bg");
  const auto launched = nlohmann::json::parse(launched_text);
  EXPECT_EQ(launched["status"], "async_launched") << launched_text;
  const std::string id = launched.value("agent_id", "");
  ASSERT_FALSE(id.empty()) << launched_text;
  // The notification block, byte for byte (only its duration is the run's own).
  std::string block;
  for (const auto& m : requests.main[2]["messages"]) {
    if (m["role"] != "user" || !m["content"].is_array()) continue;
    for (const auto& b : m["content"]) {
      const std::string text = b.value("text", "");
      if (text.starts_with("<task-notification>")) block = text;
    }
  }
  const auto at = block.find("<duration_ms>");
  ASSERT_NE(at, std::string::npos) << requests.main[2].dump();
  const std::string duration = block.substr(at + 13, block.find("</duration_ms>") - at - 13);
  EXPECT_FALSE(duration.empty());
  EXPECT_EQ(duration.find_first_not_of("0123456789"), std::string::npos) << duration;
  EXPECT_EQ(block, "<task-notification>\n<task-id>" + id +
                       "</task-id>\n<status>completed</status>\n<summary>Agent &quot;scan&quot; completed</summary>\n"
                       "<result>scan finished</result>\n<git></git>\n<usage><total_tokens>15</total_tokens><tool_uses>0</tool_uses>"
                       "<duration_ms>" + duration + "</duration_ms></usage>\n</task-notification>");
  // Once: the notification is not sent again.
  const std::string last = requests.main[2].dump();
  EXPECT_EQ(last.find("<task-notification>"), last.rfind("<task-notification>")) << last;
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// The prompt of the turn that reports a background agent's end is the program's own: it is stored
// as such, and the screen shows it as its summary (in the colour of its status), between the
// launch and the reply to it, live as after --continue.
TEST_F(TuiSubAgentsE2e, ABackgroundAgentsReportShowsAlikeLiveAndAfterContinue) {
  TuiWorld world(background_scan_script(std::chrono::milliseconds(500)));
  const std::string notice = "\u276f Agent \"scan\" completed";
  // The report's row where it belongs, and the escape its summary is drawn with.
  const auto report_row = [&](const TmuxPane& pane) {
    const std::string screen = pane.screen();
    const auto notice_at = screen.find(notice);
    EXPECT_NE(notice_at, std::string::npos) << screen;
    EXPECT_EQ(notice_at, screen.rfind(notice)) << screen;
    EXPECT_LT(screen.find("Launched the scan."), notice_at) << screen;
    EXPECT_LT(notice_at, screen.find("The scan reported back.")) << screen;
    EXPECT_EQ(screen.find("task-notification"), std::string::npos) << screen;
    const std::string styled = pane.styled_screen();
    const auto summary = styled.find("Agent \"scan\" completed");
    const auto sgr = styled.rfind("\x1b[", summary);
    return summary == std::string::npos || sgr == std::string::npos ? std::string()
                                                                     : styled.substr(sgr, summary - sgr);
  };
  std::string live;
  {
    auto pane = world.start("", 100, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "scan in the background");
    ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = report_row(*pane);
    leave_cleanly(*pane);
  }
  EXPECT_FALSE(live.empty());
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects"))
    if (entry.path().extension() == ".jsonl") file = entry.path();
  ASSERT_FALSE(file.empty());
  std::size_t reports = 0;
  std::istringstream stored(read_text_file(file));
  for (std::string line; std::getline(stored, line);) {
    if (line.find("<task-notification>") == std::string::npos) continue;
    const auto entry = nlohmann::json::parse(line);
    if (entry.value("type", "") != "user") continue;
    ++reports;
    EXPECT_EQ(entry.value("isMeta", false), true) << line;
    EXPECT_TRUE(entry.value("uuid", "").starts_with("u-internal-")) << line;
  }
  EXPECT_EQ(reports, 1u);
  auto pane = world.start("--continue", 100, 40);
  ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
  EXPECT_EQ(report_row(*pane), live) << pane->styled_screen();
  leave_cleanly(*pane);
}

// The rows of a background Agent call say how the agent ended and with how many tokens, after
// --continue as they did live: what the session file kept of the agent's report.
TEST_F(TuiSubAgentsE2e, ABackgroundAgentsRowsTellItsEndAlikeLiveAndAfterContinue) {
  TuiWorld world(background_scan_script(std::chrono::milliseconds(500)));
  // The call's title row and the notice under it.
  const auto call_rows = [](const std::string& screen) {
    const auto at = screen.find("\u25cf Agent: scan");
    const auto notice = screen.find("background agent ", at);
    if (at == std::string::npos || notice == std::string::npos) return std::string();
    return screen.substr(at, screen.find('\n', notice) - at);
  };
  std::string live;
  {
    auto pane = world.start("", 100, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "scan in the background");
    ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
    ASSERT_TRUE(pane->wait_for("background agent completed")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    live = call_rows(pane->screen());
    leave_cleanly(*pane);
  }
  EXPECT_TRUE(std::regex_search(live, std::regex("Agent: scan \u00b7 15 tokens *\n.*background agent completed$")))
      << live;
  auto pane = world.start("--continue", 100, 40);
  ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
  EXPECT_EQ(call_rows(pane->screen()), live) << pane->screen();
  leave_cleanly(*pane);
}

// The turn that reports a background agent's end fails (the provider refuses it): the report is
// not lost. After the pause that follows the failed turn it reaches the model again, in a turn of
// its own, and once that turn has run it is not sent a third time.
TEST_F(TuiSubAgentsE2e, ABackgroundAgentsReportThatAFailedTurnCarriedReachesTheModelAgain) {
  Script script = background_scan_script(std::chrono::milliseconds(500));
  const ScriptedResponse reported = script.responses.back();
  // A refusal the loop does not send again (a failure that may pass is retried while the
  // iteration limit allows).
  script.responses.back() = error_response(400, "upstream is down");
  script.responses.push_back(reported);
  script.responses.push_back(text_response("Nothing more to report."));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30, "TAVIK_MAX_RETRIES=0");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "scan in the background");
  ASSERT_TRUE(pane->wait_for("Launched the scan.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("upstream is down", std::chrono::seconds(30))) << pane->screen();
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(pane->wait_for("The scan reported back.", std::chrono::seconds(40))) << pane->screen();
  EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::seconds(9));
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "anything else?");
  ASSERT_TRUE(pane->wait_for("Nothing more to report.")) << pane->screen();

  const SplitRequests requests = split_requests(world.server());
  ASSERT_EQ(requests.main.size(), 5u);
  const auto launched = nlohmann::json::parse(tool_result_text(requests.main[1], "toolu_bg"));
  const std::string id = launched.value("agent_id", "");
  ASSERT_FALSE(id.empty()) << launched.dump();
  // The prompt of each request: its last user message.
  const auto prompt_of = [](const nlohmann::json& request) {
    for (auto m = request["messages"].rbegin(); m != request["messages"].rend(); ++m)
      if ((*m)["role"] == "user") return m->dump();
    return std::string();
  };
  const std::string task_id = "<task-id>" + id + "</task-id>";
  for (std::size_t i : {2u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_NE(prompt_of(requests.main[i]).find(task_id), std::string::npos) << requests.main[i].dump();
  }
  // The typed prompt after the delivering turn carries no report.
  EXPECT_EQ(prompt_of(requests.main[4]).find("<task-notification>"), std::string::npos) << requests.main[4].dump();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A provider switch while a background agent runs builds a new engine; the agent started before
// it still reports its end, which reaches the model through the new provider.
TEST_F(TuiSubAgentsE2e, ABackgroundAgentStillReportsAfterAProviderSwitch) {
  TuiWorld world(background_scan_script(std::chrono::milliseconds(8000)));
  auto pane = world.start("", 140, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "scan in the background");
  ASSERT_TRUE(pane->wait_for("Launched the scan.")) << pane->screen();
  ask(*pane, "/provider add local openai " + world.server().base_url() + "/v1 sk-e2e-0123456789 chat-model");
  ASSERT_TRUE(pane->wait_for("Provider \"local\" added and activated.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("The scan reported back.")) << pane->screen();
  const SplitRequests requests = split_requests(world.server());
  ASSERT_EQ(requests.main.size(), 3u);
  const std::string last = requests.main[2].dump();
  EXPECT_NE(last.find("<task-notification>"), std::string::npos) << last;
  EXPECT_NE(last.find("<result>scan finished</result>"), std::string::npos) << last;
  leave_cleanly(*pane);
}

// Coordinator mode: the interface shows the mode; a worker's escalated question reaches the model
// while the interface waits, in a turn of its own, the model's ResolveEscalation answers it and
// the answer reaches the worker.
TEST_F(TuiSubAgentsE2e, AWorkersEscalatedQuestionIsAnsweredByTheCoordinatorWhileIdle) {
  Script script;
  script.responses = {
      tool_use_response("toolu_w", "Agent",
                        {{"description", "paint"}, {"prompt", "Paint it."}, {"metadata", {{"agent_id", "w1"}}}}),
      text_response("A worker is on it."),
      tool_use_response("toolu_r", "ResolveEscalation",
                        {{"escalation_id", "esc-w1-1"}, {"agent_id", "w1"}, {"answer", "Blue"}, {"source", "coordinator"}}),
      text_response("Told the worker: blue."), text_response("The worker finished.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  // A coordinator's worker leaves its report where its brief says (the path is only known to the
  // run, so it is read back from the brief in the request).
  ScriptedResponse report = tool_use_response(
      "toolu_report", "Write",
      {{"file_path", "{{report}}"},
       {"content",
        "## Summary\nPainted the shed blue.\n\n## Files Changed / Inspected\nshed\n\n## Evidence\nit is blue\n\n"
        "## Verification / Tests\nlooked at it\n\n## Blockers / Assumptions\nnone\n\n## Final Status\ndone\n"}});
  report.captures = {{"report", "`(/[^`]*\\.report\\.md)`"}};
  worker.responses = {tool_use_response("toolu_ask", "EscalateQuestion", {{"question", "Which colour?"}}),
                      std::move(report), text_response("Painted it blue.")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  const auto report_file = world.config_dir() / "tasks" / "w1.report.md";
  auto pane = world.start("", 100, 30, "TAVIK_COORDINATOR_MODE=1");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  // The badge comes with the engine, which is wired after the composer is first drawn.
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();
  submit(*pane, "paint the shed");
  ASSERT_TRUE(pane->wait_for("Told the worker: blue.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("The worker finished.")) << pane->screen();
  std::vector<std::string> main;
  std::vector<std::string> workers;
  for (const auto& r : world.server().requests()) {
    (r.body.find(kWorkerNotes) != std::string::npos ? workers : main).push_back(r.body);
  }
  ASSERT_EQ(main.size(), 5u);
  ASSERT_EQ(workers.size(), 3u);
  // Every tool the coordinator is told its workers have is one a worker's request offers.
  const std::string said = "Workers spawned via the Agent tool have access to these tools: ";
  const std::size_t list_at = main[0].find(said);
  ASSERT_NE(list_at, std::string::npos) << main[0];
  const std::size_t list_from = list_at + said.size();
  const std::string list = main[0].substr(list_from, main[0].find_first_of("\\\"", list_from) - list_from);
  EXPECT_NE(list.find("Bash"), std::string::npos) << list;
  for (std::size_t from = 0; from < list.size();) {
    const std::size_t comma = list.find(", ", from);
    const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    EXPECT_NE(workers[0].find("\"name\":\"" + name + "\""), std::string::npos) << name << " in " << list;
    from = comma == std::string::npos ? list.size() : comma + 2;
  }
  // The question went as a turn of its own, once (the coordinator's prompt names the element too,
  // so the block is found by its first two lines).
  const std::string block = "<question-escalation>\\n<escalation-id>esc-w1-1</escalation-id>";
  EXPECT_NE(main[2].find(block), std::string::npos) << main[2];
  EXPECT_EQ(main[4].find(block), main[4].rfind(block)) << main[4];
  EXPECT_NE(workers[1].find("esc-w1-1"), std::string::npos) << workers[1];
  EXPECT_NE(workers[1].find("Blue"), std::string::npos) << workers[1];
  EXPECT_NE(read_text_file(report_file).find("Painted the shed blue."), std::string::npos);
  EXPECT_NE(main[4].find("<output-file>" + report_file.string() + "</output-file>"), std::string::npos) << main[4];
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// /ceo switches coordinator mode while the interface runs, both ways: the badge, the prompt and
// the tools of the conversation's next request, the tools of a worker it starts, and the mode
// stored for the session. "/ceo <task>" switches it on and sends the task alone.
TEST_F(TuiSubAgentsE2e, SlashCeoSwitchesCoordinatorModeBothWays) {
  Script script;
  script.responses = {tool_use_response("toolu_w", "Agent", {{"description", "count"}, {"prompt", "Count the files."}}),
                      text_response("Handed to a worker."), text_response("The worker reported."),
                      text_response("Did it myself."), text_response("Refactoring through workers.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse late = text_response("three files");
  late.delay_before_head = std::chrono::milliseconds(500);
  worker.responses = {late, text_response("three files")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "/ceo ");  // named whole with its space: sent without an argument
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();
  ask(*pane, "count the files");
  ASSERT_TRUE(pane->wait_for("The worker reported.")) << pane->screen();

  ask(*pane, "/ceo off");
  ASSERT_TRUE(pane->wait_gone("Coordinator Mode")) << pane->screen();
  ask(*pane, "do it yourself");
  ASSERT_TRUE(pane->wait_for("Did it myself.")) << pane->screen();

  ask(*pane, "/ceo Refactor the parser");
  ASSERT_TRUE(pane->wait_for("Refactoring through workers.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();

  std::vector<nlohmann::json> main;
  std::vector<nlohmann::json> workers;
  for (const auto& r : world.server().requests()) {
    (r.body.find(kWorkerNotes) != std::string::npos ? workers : main).push_back(nlohmann::json::parse(r.body));
  }
  ASSERT_EQ(main.size(), 5u);
  ASSERT_GE(workers.size(), 1u);
  // In the mode: the coordinator's prompt and tools; its worker has the tools the coordinator's
  // call gave it, never plan mode's.
  for (std::size_t i : {0u, 1u, 2u, 4u}) {
    EXPECT_NE(main[i].dump().find(kCoordinatorPrompt), std::string::npos) << i;
    EXPECT_TRUE(offered_tools(main[i]).contains("Agent")) << i;
    EXPECT_FALSE(offered_tools(main[i]).contains("Bash")) << i;
  }
  EXPECT_TRUE(offered_tools(workers[0]).contains("Bash"));
  EXPECT_FALSE(offered_tools(workers[0]).contains("ExitPlanMode"));
  EXPECT_FALSE(offered_tools(workers[0]).contains("Agent"));
  // Out of it: the session's own prompt and tools again.
  EXPECT_EQ(main[3].dump().find(kCoordinatorPrompt), std::string::npos);
  EXPECT_TRUE(offered_tools(main[3]).contains("Bash"));
  // The session's own turn has no coordinator above it to ask; it answers its workers' questions.
  EXPECT_FALSE(offered_tools(main[3]).contains("EscalateQuestion"));
  EXPECT_TRUE(offered_tools(main[3]).contains("ResolveEscalation"));
  EXPECT_NE(last_user_text(main[4]).find("Refactor the parser"), std::string::npos) << last_user_text(main[4]);
  EXPECT_EQ(last_user_text(main[4]).find("/ceo"), std::string::npos) << last_user_text(main[4]);
  EXPECT_EQ(pane->screen(true).find("not available yet"), std::string::npos);
  // The session's stored mode, which a resume reads back.
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.root())) {
    if (entry.path().string().ends_with(".meta.json")) stored = read_text_file(entry.path());
  }
  EXPECT_NE(stored.find("\"coordinator\""), std::string::npos) << stored;
  leave_cleanly(*pane);
}

// A stored session is opened again in the mode it was stored with: resumed at start-up, a
// coordinator session brings coordinator mode back (and says so); resumed from /resume, a normal
// session turns it off again (and says so). The model's next request follows each time.
TEST_F(TuiSubAgentsE2e, AResumedSessionRunsInTheModeItWasStoredWith) {
  Script script;
  script.responses = {text_response("A normal answer."), text_response("Planned through workers."),
                      text_response("Still coordinating."), text_response("Back to normal.")};
  TuiWorld world(std::move(script));
  auto sessions = [&] {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
      if (entry.path().extension() == ".jsonl") ids.insert(entry.path().stem().string());
    }
    return ids;
  };
  {
    auto pane = world.start("", 100, 30);
    ask(*pane, "a normal question");
    ASSERT_TRUE(pane->wait_for("A normal answer.")) << pane->screen();
    leave_cleanly(*pane);
  }
  const std::set<std::string> normal = sessions();
  ASSERT_EQ(normal.size(), 1u);
  {
    auto pane = world.start("", 100, 30);
    ask(*pane, "/ceo plan the work");
    ASSERT_TRUE(pane->wait_for("Planned through workers.")) << pane->screen();
    leave_cleanly(*pane);
  }
  std::string coordinated;
  for (const auto& id : sessions()) {
    if (!normal.contains(id)) coordinated = id;
  }
  ASSERT_FALSE(coordinated.empty());

  auto pane = world.start("--resume " + coordinated, 100, 30);
  ASSERT_TRUE(pane->wait_for("Entered coordinator mode to match resumed session.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Coordinator Mode")) << pane->screen();
  ask(*pane, "go on");
  ASSERT_TRUE(pane->wait_for("Still coordinating.")) << pane->screen();

  ask(*pane, "/resume");
  ASSERT_TRUE(pane->wait_for("(1/1 sessions)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Exited coordinator mode to match resumed session.")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("Coordinator Mode")) << pane->screen();
  ask(*pane, "and now?");
  ASSERT_TRUE(pane->wait_for("Back to normal.")) << pane->screen();

  const auto requests = world.server().requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body.find(kCoordinatorPrompt), std::string::npos);
  EXPECT_NE(requests[1].body.find(kCoordinatorPrompt), std::string::npos);
  EXPECT_NE(requests[2].body.find(kCoordinatorPrompt), std::string::npos);
  EXPECT_NE(requests[2].body.find("plan the work"), std::string::npos);
  EXPECT_EQ(requests[3].body.find(kCoordinatorPrompt), std::string::npos);
  EXPECT_NE(requests[3].body.find("a normal question"), std::string::npos);
  leave_cleanly(*pane);

  // The start-up that resumed the coordinator session wired it in the stored mode from the start:
  // the match is logged first, then the coordinator's tool filter and the workers' narrowing.
  std::vector<std::string> lines;
  std::istringstream log(read_text_file(world.root() / "tavik.log"));
  for (std::string line; std::getline(log, line);) {
    for (const char* text : {"tavik: matched coordinator mode for resumed session before wiring",
                             "tavik: loaded default tool filter (tui)",
                             "tavik: coordinator mode active \u2014 applying async_agent_filter to sub-agents (tui)"})
      if (line.find(text) != std::string::npos) lines.push_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tavik: matched coordinator mode for resumed session before wiring",
                       "tavik: loaded default tool filter (tui)",
                       "tavik: coordinator mode active \u2014 applying async_agent_filter to sub-agents (tui)"}));
}

// /agent hands its prompt to a sub-agent without asking the model: the worker gets the prompt and
// its task stands in the front, so the model hears nothing of it; sent to the background (x in the
// dialog), its result reaches the model in a turn of its own once it ends. An empty /agent starts
// nothing and says nothing.
TEST_F(TuiSubAgentsE2e, SlashAgentStartsASubAgentInTheFront) {
  Script script;
  script.responses = {text_response("The worker counted three files.")};
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse counted = text_response("three files");
  counted.delay_before_head = std::chrono::milliseconds(4000);
  worker.responses = {counted};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 30);
  ask(*pane, "/agent ");
  // The prompt goes as typed after the word, trailing blanks and all.
  ask(*pane, "/agent count the files  ");
  ASSERT_TRUE(pane->wait_for("general-purpose \u203a count the files")) << pane->screen();
  EXPECT_EQ(pane->screen().find("not available yet"), std::string::npos) << pane->screen();
  // In the front while it runs: x sends it to the background rather than stopping it.
  ASSERT_TRUE(pane->wait_for("x background")) << pane->screen();
  auto bodies = [&](bool of_worker) {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests())
      if ((r.body.find(kWorkerNotes) != std::string::npos) == of_worker) out.push_back(r.body);
    return out;
  };
  EXPECT_TRUE(bodies(false).empty()) << "the model is not asked to start it";
  pane->keys({"x"});
  ASSERT_TRUE(pane->wait_for("x stop")) << pane->screen();
  close_tasks_dialog(*pane);
  ASSERT_TRUE(pane->wait_for("The worker counted three files.")) << pane->screen();
  const auto worker_bodies = bodies(true);
  ASSERT_EQ(worker_bodies.size(), 1u);
  EXPECT_NE(worker_bodies[0].find("\"count the files  \""), std::string::npos) << worker_bodies[0];
  const auto main_bodies = bodies(false);
  ASSERT_EQ(main_bodies.size(), 1u) << "the model is asked only with the worker's result";
  EXPECT_NE(main_bodies[0].find("<task-notification>"), std::string::npos) << main_bodies[0];
  EXPECT_NE(main_bodies[0].find("<result>three files</result>"), std::string::npos) << main_bodies[0];
  // The task's description is the prompt's first line as typed, only its line ending left off.
  EXPECT_NE(main_bodies[0].find("Agent &quot;count the files  &quot; completed"), std::string::npos) << main_bodies[0];
  leave_cleanly(*pane);
}

// An /agent whose worker cannot be prepared (the session's tools name none the program has) says
// why on the spot and leaves no task behind; the model is asked nothing.
TEST_F(TuiSubAgentsE2e, SlashAgentWhoseWorkerCannotBePreparedSaysWhyAndLeavesNoTask) {
  Script script;
  script.fallback = text_response("Noted.");
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 30, "TAVIK_ALLOW_TOOLS=Nope");
  ask(*pane, "/agent count the files");
  ASSERT_TRUE(pane->wait_for(
      "worker spawn failed: worker spec lists tools but none are registered on the engine: [\"Nope\"]"))
      << pane->screen();
  EXPECT_EQ(pane->screen().find(" Background tasks \u2500"), std::string::npos) << pane->screen();
  submit(*pane, "/tasks");
  ASSERT_TRUE(pane->wait_for("(no background tasks \u2014 the registry is empty)")) << pane->screen();
  close_tasks_dialog(*pane);
  EXPECT_TRUE(world.server().requests().empty());
  leave_cleanly(*pane);
}

// A reply of "/interrupt <instruction>" from the Agent View to a running background agent starts
// an agent that continues its task with the new instruction, and only then stops the old one.
TEST_F(TuiSubAgentsE2e, AnInterruptFromTheAgentViewContinuesTheAgentWithTheNewInstruction) {
  Script script;
  script.fallback = text_response("Noted.");
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  ScriptedResponse slow = text_response("still auditing");
  slow.delay_before_head = std::chrono::milliseconds(60000);
  worker.responses = {slow, text_response("fixed the tests")};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto worker_bodies = [&] {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests())
      if (r.body.find(kWorkerNotes) != std::string::npos) out.push_back(r.body);
    return out;
  };
  auto pane = world.start("", 120, 36);
  ask(*pane, "/agent audit the parser");
  close_tasks_dialog(*pane);
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 1; })) << pane->screen();

  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("local_agent \u00b7 running")) << pane->screen();
  // Space opens the agent's row into the peek panel; there "r" starts a reply.
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("peek panel shown")) << pane->screen();
  pane->keys({"r"});
  ASSERT_TRUE(pane->wait_for("reply to selected in-process agent")) << pane->screen();
  pane->type("/interrupt   ");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  // The message stands above the rows, wrapped in the list's column beside the peek.
  ASSERT_TRUE(pane->wait_for("`/interrupt` requires a new instruction for the replacement")) << pane->screen();
  EXPECT_EQ(worker_bodies().size(), 1u);

  pane->keys({"r"});
  ASSERT_TRUE(pane->wait_for("reply to selected in-process agent")) << pane->screen();
  pane->type("/interrupt fix the tests instead");
  ASSERT_TRUE(pane->wait_for("fix the tests instead")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("; continued as")) << pane->screen();
  EXPECT_NE(pane->screen().find("-cont-0"), std::string::npos) << pane->screen();
  ASSERT_TRUE(eventually([&] { return worker_bodies().size() == 2; })) << pane->screen();
  const std::string continued = worker_bodies()[1];
  for (const char* part : {"You are continuing an interrupted local agent task.", "Original status at interruption: running",
                           "audit the parser", "New user instruction:", "fix the tests instead"}) {
    EXPECT_NE(continued.find(part), std::string::npos) << part << "\n" << continued.substr(0, 4000);
  }
  // The interrupted agent is stopped; the replacement runs to its end.
  ASSERT_TRUE(pane->wait_for("local_agent \u00b7 completed")) << pane->screen();
  EXPECT_EQ(pane->screen().find("local_agent \u00b7 running"), std::string::npos) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  leave_cleanly(*pane);
}

// Two background agents started in one answer are drawn as one tree under a header that counts
// them; each agent's row follows its live record, and the header says they ran once both ended.
TEST_F(TuiSubAgentsE2e, TwoBackgroundAgentsAreDrawnAsOneTreeThatFollowsTheirState) {
  Script script;
  ScriptedResponse both = tool_use_response("toolu_scan", "Agent",
                                            {{"description", "scan"}, {"prompt", "Scan it."}, {"run_in_background", true}});
  ScriptedResponse second = tool_use_response(
      "toolu_test", "Agent", {{"description", "test"}, {"prompt", "Test it."}, {"run_in_background", true}});
  both.blocks.insert(both.blocks.end(), second.blocks.begin(), second.blocks.end());
  script.responses = {both, text_response("Launched both.")};
  script.fallback = text_response("Noted the report.");
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  // Long enough for the tree to be seen running on a loaded machine.
  ScriptedResponse late = text_response("worker finished");
  late.delay_before_head = std::chrono::milliseconds(8000);
  worker.responses = {late, late};
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "start two agents");
  ASSERT_TRUE(pane->wait_for("Launched both.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Running 2 agents\u2026 (Ctrl+O to expand)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u251c Agent(scan)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("\u2514 Agent(test)")) << pane->screen();
  // Both workers answer; their records say so and the header turns to the past.
  ASSERT_TRUE(pane->wait_for("Ran 2 agents\u2026 (Ctrl+O to expand)", std::chrono::seconds(60))) << pane->screen();
  const std::string screen = pane->screen();
  EXPECT_NE(screen.find("\u2502 \u23bf  Done"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  \u23bf  Done"), std::string::npos) << screen;
  leave_cleanly(*pane);
}

// Background agents that end while a turn runs wait for it with the queued prompts: four of them
// show as the first two and one line for the rest, and the footer counts what is shown. Once the
// turn ends they reach the model in a turn of their own and leave the queue.
TEST_F(TuiSubAgentsE2e, NotificationsThatWaitForTheRunningTurnAreQueuedAndALongRunFolds) {
  Script script;
  ScriptedResponse launches;
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
    auto one = tool_use_response(std::string("toolu_") + name, "Agent",
                                 {{"description", name}, {"prompt", "Look."}, {"run_in_background", true}});
    launches.blocks.insert(launches.blocks.end(), one.blocks.begin(), one.blocks.end());
  }
  // The command holds the turn until the test has seen the four reports wait for it (a minute at
  // most, so a test that fails first leaves nothing running).
  TempDir gates("tavik-tui-gate");
  const std::string gate = (gates.path() / "go").string();
  const std::string hold = "for i in $(seq 1200); do [ -e " + shell_quote(gate) + " ] && break; sleep 0.05; done";
  script.responses = {launches, tool_use_response("toolu_sleep", "Bash", {{"command", hold}}), text_response("Slept.")};
  script.fallback = text_response("Noted the reports.");
  ScriptRoute worker;
  worker.system_contains = kWorkerNotes;
  worker.fallback = text_response("looked");
  script.routes.push_back(std::move(worker));
  TuiWorld world(std::move(script));
  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "look around while you wait");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  // Three reports alone also make three queued messages, each named: only the fold shows that
  // the fourth has come in too.
  ASSERT_TRUE(pane->wait_for("+2 more tasks completed")) << pane->screen();
  const std::string queued = pane->screen();
  // The agents started side by side: any two of them are named, in the order they started.
  int named = 0;
  for (const char* name : {"alpha", "beta", "gamma", "delta"})
    named += queued.find(std::string("Agent \"") + name + "\" completed") != std::string::npos ? 1 : 0;
  EXPECT_EQ(named, 2) << queued;
  EXPECT_NE(queued.find("3 queued messages"), std::string::npos) << queued;
  EXPECT_NE(queued.find(" queue: 3 "), std::string::npos) << queued;
  std::ofstream(gate) << "go";
  // The turn ends well; the notices go to the model at once and leave the queue.
  ASSERT_TRUE(pane->wait_for("Slept.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Noted the reports.", std::chrono::seconds(8))) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("queued message")) << pane->screen();
  const SplitRequests requests = split_requests(world.server());
  ASSERT_GE(requests.main.size(), 4u);
  const std::string last = requests.main.back().dump();
  for (const char* name : {"alpha", "beta", "gamma", "delta"})
    EXPECT_NE(last.find(std::string("Agent &quot;") + name + "&quot; completed"), std::string::npos) << name << last;
  leave_cleanly(*pane);
}

}  // namespace
}  // namespace tavik::testing

