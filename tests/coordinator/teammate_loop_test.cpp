// A teammate's run loop against the scripted model server: every turn starts afresh from one
// user message, the lead hears of each turn through an idle notification (the teammate has no
// SendMessage of its own), a shutdown lets the work in hand finish first, a plan approval's mode
// rules the turn it starts, a message that reaches the inbox during a turn goes with the turn's
// next request, and a stream cut short is a failed turn that keeps what it saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/task_control.hpp"
#include "coordinator/team_manager.hpp"
#include "coordinator/teammate_intake.hpp"
#include "coordinator/teammate_loop.hpp"
#include "coordinator/teammate_tasks.hpp"
#include "coordinator/teammate_turn.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/environment.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "tool/filter_rules.hpp"
#include "tool/tool_context.hpp"
#include "tools-plan/exit_plan_mode_tool.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;
using namespace std::chrono_literals;
namespace sfs = std::filesystem;

// Answers with the permission mode the teammate's turn carries on its context.
class ModeTool final : public tool::Tool {
 public:
  std::string name() const override { return "Mode"; }
  std::string_view description() const override { return "Says the mode."; }
  std::string_view prompt() const override { return "Says the mode."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext& context) const override {
    co_return json::Value(context.teammate && context.teammate->permission_mode ? *context.teammate->permission_mode
                                                                                 : std::string("none"));
  }
};

// Stands in for the tools a teammate must not be offered.
class NamedTool final : public tool::Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string_view description() const override { return "A tool."; }
  std::string_view prompt() const override { return "A tool."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("ran");
  }

 private:
  std::string name_;
};

async::Task<bool> eventually(std::function<bool()> done, int tries = 1000) {
  for (int i = 0; i < tries && !done(); ++i) co_await async::sleep(10ms);
  co_return done();
}

class TeammateLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str());
    tasks::TeamFile team;
    team.name = "red";
    team.lead_agent_id = "team-lead@red";
    tasks::TeamMember lead;
    lead.agent_id = "team-lead@red";
    lead.name = "team-lead";
    team.members.push_back(lead);
    ASSERT_TRUE(tasks::write_team_file("red", team).ok());
  }
  void TearDown() override { env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }

  std::shared_ptr<CoordinatorTeamManager> manager(ts::ModelServer& server) {
    auto tools = std::make_shared<tool::ToolRegistry>();
    tools->add(std::make_shared<ModeTool>());
    tools->add(std::make_shared<tools_plan::ExitPlanModeTool>());
    for (const auto& name : teammate_denied_tools()) tools->add(std::make_shared<NamedTool>(name));
    tools->add(std::make_shared<NamedTool>("Edit"));
    return std::make_shared<CoordinatorTeamManager>(ts::scripted_worker_engine(server.base_url(), tools), registry_);
  }

  tool::TeammateSpawnRequest request(std::string prompt, std::optional<std::string> mode = std::nullopt) {
    tool::TeammateSpawnRequest r;
    r.team_name = "red";
    r.name = "ann";
    r.prompt = std::move(prompt);
    r.mode = std::move(mode);
    r.lead_mode = [] { return std::string("bypassPermissions"); };
    return r;
  }

  // The texts of the lead's inbox, oldest first.
  static std::vector<std::string> lead_texts() {
    std::vector<std::string> out;
    auto messages = tasks::read_inbox_file(*tasks::inbox_path("red", "team-lead"));
    if (messages) {
      for (const auto& m : *messages) out.push_back(m.text);
    }
    return out;
  }
  static std::vector<json::Value> idle_notices() {
    std::vector<json::Value> out;
    for (const auto& text : lead_texts()) {
      auto doc = json::Value::parse(text, nullptr, false);
      if (doc.is_object() && doc.value("type", "") == "idle_notification") out.push_back(doc);
    }
    return out;
  }
  static bool terminated() {
    for (const auto& text : lead_texts()) {
      if (text == R"({"message":"ann has shut down.","type":"teammate_terminated"})") return true;
    }
    return false;
  }

  ts::TempDir config_{"tavik-teammate-loop"};
  SharedTaskRegistry registry_ = new_task_registry();
};

// The user messages of recorded request `i`, each as its text blocks joined.
std::vector<std::string> user_texts(const ts::ModelServer& server, std::size_t i) {
  std::vector<std::string> out;
  const auto body = server.request_json(i);
  for (const auto& m : body["messages"]) {
    if (m["role"] != "user") continue;
    std::string text;
    if (m["content"].is_string()) {
      text = m["content"];
    } else {
      for (const auto& b : m["content"]) text += b.value("text", b.value("type", "") == "tool_result" ? "<result>" : "");
    }
    out.push_back(text);
  }
  return out;
}

// The text of the tool result that answers `id` in recorded request `i`.
std::string result_text(const ts::ModelServer& server, std::size_t i, const std::string& id) {
  const auto body = server.request_json(i);
  for (const auto& m : body["messages"]) {
    if (!m["content"].is_array()) continue;
    for (const auto& b : m["content"]) {
      if (b.value("type", "") != "tool_result" || b.value("tool_use_id", "") != id) continue;
      if (b["content"].is_string()) return b["content"];
      std::string text;
      for (const auto& part : b["content"]) text += part.value("text", "");
      return text;
    }
  }
  return {};
}

std::vector<std::string> offered(const ts::ModelServer& server, std::size_t i) {
  std::vector<std::string> names;
  const auto body = server.request_json(i);
  for (const auto& t : body["tools"]) names.push_back(t["name"]);
  return names;
}

TEST_F(TeammateLoopTest, EveryTurnStartsAfreshAndEndsInAnIdleNoticeToTheLead) {
  ts::ModelServer server({ts::text_response("Parser built."), ts::text_response("   "),
                          ts::text_response("It handles comments.")});
  auto team = manager(server);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Build the parser."));
    EXPECT_TRUE(spawned.ok());
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 1; }));
    EXPECT_TRUE((co_await team->message_teammate("red", "ann", "Anything left?")).ok());
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 2; }));
    EXPECT_TRUE((co_await team->message_teammate("red", "ann", "Comments too?")).ok());
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 3; }));
    EXPECT_TRUE((co_await team->request_shutdown("red", "ann", std::nullopt)).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());

  ASSERT_EQ(server.requests().size(), 3u);
  // Each turn is told its own text and nothing of the turns before it.
  EXPECT_EQ(user_texts(server, 0), std::vector<std::string>{"Build the parser."});
  EXPECT_EQ(user_texts(server, 1), std::vector<std::string>{"Anything left?"});
  EXPECT_EQ(user_texts(server, 2), std::vector<std::string>{"Comments too?"});
  const auto tools = offered(server, 0);
  for (const auto& denied : teammate_denied_tools())
    EXPECT_EQ(std::find(tools.begin(), tools.end(), denied), tools.end()) << denied;
  EXPECT_NE(std::find(tools.begin(), tools.end(), "Edit"), tools.end());
  EXPECT_NE(ts::request_system_text(server.requests()[0].body).find("You are \"ann\""), std::string::npos);

  // What the lead hears: each turn's final text as its summary (a blank one keeps the last), then
  // the shutdown's own notice and the termination message.
  const auto notices = idle_notices();
  ASSERT_EQ(notices.size(), 4u);
  const std::vector<std::string> summaries{"Parser built.", "Parser built.", "It handles comments.",
                                           "It handles comments."};
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i]["idleReason"], "available") << i;
    EXPECT_EQ(notices[i]["summary"], summaries[i]) << i;
    EXPECT_TRUE(notices[i]["failureReason"].is_null()) << i;
  }
  EXPECT_TRUE(lead_texts().back().find("teammate_terminated") != std::string::npos) << lead_texts().back();
  auto task = registry_->list_task_snapshots().front();
  EXPECT_EQ(task.status, TaskStatus::Completed);
  EXPECT_EQ(task.summary, std::optional<std::string>("It handles comments."));
  auto file = tasks::read_team_file("red");
  ASSERT_TRUE(file.ok() && file->has_value());
  EXPECT_EQ((*file)->members.size(), 1u) << "ann left the team file";
}

TEST_F(TeammateLoopTest, AShutdownAskedDuringATurnWaitsForTheTurnAndItsOwnNotice) {
  ts::ScriptedResponse slow = ts::text_response("Done with it.");
  std::atomic<bool> asked = false;
  slow.hold_while = [&asked] { return !asked.load(); };
  ts::ModelServer server({slow});
  auto team = manager(server);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Do the one thing."));
    EXPECT_TRUE(spawned.ok());
    // The turn is under way when the shutdown is asked.
    EXPECT_TRUE(co_await eventually([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE((co_await team->request_shutdown("red", "ann", std::nullopt)).ok());
    asked = true;
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  const auto notices = idle_notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["summary"], "Done with it.");
  EXPECT_EQ(notices[1]["summary"], "Done with it.");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(registry_->list_task_snapshots().front().status, TaskStatus::Completed);
}

TEST_F(TeammateLoopTest, AKillDuringATurnEndsTheLoopWithoutRecordingTheTurnButTheLeadIsStillTold) {
  ts::ScriptedResponse hanging = ts::text_response("Working on it");
  hanging.omit_message_stop = true;
  hanging.hang = true;
  ts::ModelServer server({hanging});
  auto team = manager(server);
  RegistryTaskControl control(registry_);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Take your time."));
    EXPECT_TRUE(spawned.ok());
    EXPECT_TRUE(co_await eventually([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(control.stop_task(spawned->task_id).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  EXPECT_TRUE(idle_notices().empty()) << lead_texts().size();
  const auto task = registry_->list_task_snapshots().front();
  EXPECT_EQ(task.status, TaskStatus::Killed);
  EXPECT_EQ(task.summary, std::nullopt);
  auto file = tasks::read_team_file("red");
  ASSERT_TRUE(file.ok() && file->has_value());
  EXPECT_EQ((*file)->members.size(), 1u) << "ann left the team file";
}

// A teammate stopped while it works on a task it claimed from its team's list hands the task
// back: pending and without an owner, for another teammate to take. A task someone else holds
// stays theirs.
TEST_F(TeammateLoopTest, AStoppedTeammateHandsBackTheTaskItClaimed) {
  ASSERT_TRUE(tasks::create_task("red", tasks::NewTask{.subject = "fix the bug", .description = "in a.cpp"}).ok());
  ASSERT_TRUE(tasks::create_task("red", tasks::NewTask{.subject = "bob's", .description = "", .owner = "bob",
                                                        .status = tasks::TaskListStatus::InProgress})
                  .ok());
  ts::ScriptedResponse hanging = ts::text_response("Fixing");
  hanging.omit_message_stop = true;
  hanging.hang = true;
  ts::ModelServer server({ts::text_response("Ready."), hanging});
  auto team = manager(server);
  RegistryTaskControl control(registry_);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Join the team."));
    EXPECT_TRUE(spawned.ok());
    if (!spawned.ok()) co_return;
    EXPECT_TRUE(co_await eventually([&] { return server.requests().size() == 2; }));
    const auto claimed = tasks::list_tasks("red").value();
    EXPECT_EQ(claimed[0].status, tasks::TaskListStatus::InProgress);
    EXPECT_EQ(claimed[0].owner, "ann");
    EXPECT_TRUE(control.stop_task(spawned->task_id).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  const auto listed = tasks::list_tasks("red").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].status, tasks::TaskListStatus::Pending);
  EXPECT_EQ(listed[0].owner, std::nullopt);
  EXPECT_EQ(listed[1].status, tasks::TaskListStatus::InProgress);
  EXPECT_EQ(listed[1].owner, "bob");
}

TEST_F(TeammateLoopTest, AnApprovedPlanRunsTheTurnItStartsInTheModeTheApprovalNames) {
  ts::ModelServer server({ts::tool_use_response("m1", "Mode", json::Value::object()), ts::text_response("Planned."),
                          ts::tool_use_response("m2", "Mode", json::Value::object()), ts::text_response("Built.")});
  auto team = manager(server);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Design the cache.", "plan"));
    EXPECT_TRUE(spawned.ok());
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 1; }));
    EXPECT_TRUE((co_await team->request_plan_approval("red", "ann", "1. Add a cache.")).ok());
    // Waiting, she claims nothing of the team's list; the lead's answer is what she takes next.
    auto task = registry_->get_task_snapshot(spawned->task_id);
    const std::string request_id = *teammates::outstanding_plan_request(*task);
    EXPECT_TRUE(tasks::append_to_inbox("red", "ann",
                                       tasks::new_mailbox_message(
                                           "team-lead",
                                           teammates::plan_approval_response_text(true, "", "acceptEdits", request_id),
                                           "plan approved"))
                    .ok());
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 2; }));
    EXPECT_TRUE((co_await team->request_shutdown("red", "ann", std::nullopt)).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  ASSERT_EQ(server.requests().size(), 4u);
  const auto planning = user_texts(server, 0);
  const auto planning_tools = offered(server, 0);
  ASSERT_FALSE(planning.empty());
  EXPECT_EQ(planning[0], std::string(kPlanModeSentence) + "Design the cache.");
  EXPECT_EQ(result_text(server, 1, "m1"), "\"plan\"");
  EXPECT_EQ(std::find(planning_tools.begin(), planning_tools.end(), "Edit"), planning_tools.end());
  const auto building = user_texts(server, 2);
  ASSERT_FALSE(building.empty());
  EXPECT_TRUE(building[0].starts_with("Your plan approval request ")) << building[0];
  EXPECT_EQ(result_text(server, 3, "m2"), "\"acceptEdits\"");
}

// A teammate that joined in the default mode works in plan mode once its lead has gone down to
// plan mode (it never works above its lead), so its turn offers ExitPlanMode although its own
// recorded mode is still "default"; the plan it sends reaches the lead and it waits for the answer.
TEST_F(TeammateLoopTest, ATeammateWhoseLeadWentDownToPlanModeSendsItsPlanToTheLead) {
  ts::ModelServer server({ts::tool_use_response("p1", "ExitPlanMode", json::Value{{"plan", "1. Add a cache."}}),
                          ts::text_response("Waiting for the lead.")});
  auto team = manager(server);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto planning = std::make_shared<std::atomic<bool>>(false);
    tool::TeammateSpawnRequest r = request("Design the cache.");
    r.lead_mode = [planning] { return std::string(*planning ? "plan" : "default"); };
    auto spawned = co_await team->spawn_teammate(std::move(r));
    EXPECT_TRUE(spawned.ok());
    if (!spawned.ok()) co_return;
    *planning = true;
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 1; }));
    const auto task = registry_->get_task_snapshot(spawned->task_id);
    const auto* detail = task ? std::get_if<TeammateTaskDetail>(&task->detail) : nullptr;
    EXPECT_TRUE(detail && detail->permission_mode == "default");
    EXPECT_TRUE(detail && detail->awaiting_plan_approval);
    EXPECT_TRUE((co_await team->request_shutdown("red", "ann", std::nullopt)).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  ASSERT_EQ(server.requests().size(), 2u);
  const auto offered_tools = offered(server, 0);
  EXPECT_NE(std::find(offered_tools.begin(), offered_tools.end(), "ExitPlanMode"), offered_tools.end());
  const std::string result = result_text(server, 1, "p1");
  EXPECT_NE(result.find("\"awaitingLeaderApproval\":true"), std::string::npos) << result;
  std::vector<json::Value> requests;
  for (const auto& text : lead_texts()) {
    auto doc = json::Value::parse(text, nullptr, false);
    if (doc.is_object() && doc.value("type", "") == "plan_approval_request") requests.push_back(doc);
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["from"], "ann");
  EXPECT_EQ(requests[0]["planContent"], "1. Add a cache.");
  EXPECT_TRUE(requests[0].value("requestId", "").starts_with("plan-approval-ann-")) << requests[0].dump();
}

TEST_F(TeammateLoopTest, AMessageThatReachesTheInboxDuringATurnGoesWithItsNextRequestAndIsNotTakenAgain) {
  // The first request is held until the message is in the inbox, so it arrives mid-turn.
  ts::ScriptedResponse call = ts::tool_use_response("m1", "Mode", json::Value::object());
  std::atomic<bool> sent = false;
  call.hold_while = [&sent] { return !sent.load(); };
  ts::ModelServer server({call, ts::text_response("Lexer checked too.")});
  auto team = manager(server);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    auto spawned = co_await team->spawn_teammate(request("Build the parser."));
    EXPECT_TRUE(spawned.ok());
    EXPECT_TRUE(co_await eventually([&] { return server.requests().size() == 1; }));
    tasks::MailboxMessage note = tasks::new_mailbox_message("team-lead", "Check the <lexer> too.", std::nullopt);
    note.timestamp = "7";
    EXPECT_TRUE(tasks::append_to_inbox("red", "ann", note).ok());
    // The teammates' protocol is not the model's: it stays for the idle cycle that acts on it.
    EXPECT_TRUE(tasks::append_to_inbox("red", "ann",
                                       tasks::new_mailbox_message(
                                           "team-lead", teammates::plan_approval_response_text(true, "", "default", "x"),
                                           "plan approved"))
                    .ok());
    sent = true;
    EXPECT_TRUE(co_await eventually([&] { return idle_notices().size() == 1; }));
    EXPECT_TRUE((co_await team->request_shutdown("red", "ann", std::nullopt)).ok());
    EXPECT_TRUE(co_await eventually(terminated));
  }());
  // One turn: the message went with its follow-up request and no idle cycle took it as a prompt.
  ASSERT_EQ(server.requests().size(), 2u);
  const auto follow_up = user_texts(server, 1);
  ASSERT_FALSE(follow_up.empty());
  EXPECT_EQ(follow_up.back(),
            "<system-reminder>\nYou have received the following message(s) from your teammate(s). Read them, and respond if needed "
            "\u2014 you can use the SendMessage tool to reply or forward. Do not mention this reminder.\n\n"
            "<teammate-message teammate_id=\"team-lead\" timestamp=\"7\">Check the &lt;lexer&gt; too.</teammate-message>\n</system-reminder>");
  auto inbox = tasks::read_inbox_file(*tasks::inbox_path("red", "ann"));
  ASSERT_TRUE(inbox.ok());
  ASSERT_EQ(inbox->size(), 2u);
  EXPECT_TRUE((*inbox)[0].read);
}

// What a spawn takes from the model's request is checked before the teammate joins. Its mode
// (any text) is a known mode no higher than the lead's, in the member record and in the task; its
// team name is turned into the team's key, so the agent id splits at its one "@" and the team's
// deletion guard sees the running teammate; a route the session cannot serve is the spawn's
// answer, with no member written and no task registered.
TEST_F(TeammateLoopTest, ASpawnTakesTheTeamsKeyAModeNoHigherThanTheLeadsAndRefusesAnUnservableRoute) {
  {
    tasks::TeamFile rd;
    rd.name = "r-d";
    rd.lead_agent_id = "team-lead@r-d";
    ASSERT_TRUE(tasks::write_team_file("r-d", rd).ok());
  }
  struct Case {
    std::string team, name;
    std::optional<std::string> mode;
    std::string lead;
    std::string want_team, want_id, want_mode;
  };
  const std::vector<Case> cases = {
      {"red", "m1", "bypassPermissions", "default", "red", "m1@red", "default"},
      {"red", "m2", "Plan", "bypassPermissions", "red", "m2@red", "default"},
      {"red", "m3", "plan", "default", "red", "m3@red", "plan"},
      {"red", "m4", "acceptEdits", "plan", "red", "m4@red", "plan"},
      {"red", "m5", "root", "acceptEdits", "red", "m5@red", "default"},
      {"red", "m6", "bubble", "bypassPermissions", "red", "m6@red", "default"},
      {"red", "m7", std::nullopt, "dontAsk", "red", "m7@red", "dontAsk"},
      {"Red", "bob", "acceptEdits", "bypassPermissions", "red", "bob@red", "acceptEdits"},
      {"R@D", "ann@x", std::nullopt, "default", "r-d", "ann-x@r-d", "default"},
  };
  std::vector<ts::ScriptedResponse> script;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ts::ScriptedResponse hanging = ts::text_response("Working");
    hanging.omit_message_stop = true;
    hanging.hang = true;
    script.push_back(hanging);
  }
  ts::ModelServer server(script);
  auto team = manager(server);
  RegistryTaskControl control(registry_);
  async::Runtime rt;
  rt.block_on([&]() -> async::Task<void> {
    std::vector<std::string> started;
    for (const Case& c : cases) {
      const std::string at = c.team + "/" + c.name;  // no SCOPED_TRACE: the coroutine may move threads
      tool::TeammateSpawnRequest r = request("Work.", c.mode);
      r.team_name = c.team;
      r.name = c.name;
      r.lead_mode = [lead = c.lead] { return lead; };
      auto spawned = co_await team->spawn_teammate(std::move(r));
      EXPECT_TRUE(spawned.ok()) << at << ": " << (spawned.ok() ? "" : spawned.error().message());
      if (!spawned.ok()) continue;
      started.push_back(spawned->task_id);
      EXPECT_EQ(spawned->team_name, c.want_team) << at;
      EXPECT_EQ(spawned->agent_id, c.want_id) << at;
      auto file = tasks::read_team_file(c.want_team);
      EXPECT_TRUE(file.ok() && file->has_value());
      if (!file.ok() || !file->has_value()) continue;
      const auto& members = (*file)->members;
      const auto member = std::find_if(members.begin(), members.end(),
                                       [&](const tasks::TeamMember& m) { return m.agent_id == c.want_id; });
      EXPECT_NE(member, members.end()) << at;
      if (member == members.end()) continue;
      EXPECT_EQ(member->mode, std::optional<std::string>(c.want_mode)) << at;
      EXPECT_EQ(member->plan_mode_required, std::optional<bool>(c.want_mode == "plan")) << at;
      const auto task = registry_->get_task_snapshot(spawned->task_id);
      const auto* detail = task ? std::get_if<TeammateTaskDetail>(&task->detail) : nullptr;
      EXPECT_TRUE(detail);
      if (!detail) continue;
      EXPECT_EQ(detail->permission_mode, c.want_mode) << at;
      EXPECT_EQ(detail->team_name, c.want_team) << at;
    }
    // The teammate spawned under "R@D" is found by the guard of its team's deletion.
    auto refused = co_await team->delete_team("r-d");
    EXPECT_FALSE(refused.ok());
    if (!refused.ok())
      EXPECT_TRUE(refused.error().message().starts_with("cannot delete team `r-d` while teammates are still active"))
          << refused.error().message();
    EXPECT_TRUE(sfs::exists(tasks::team_dir("r-d")));
    // Named in the spelling it was spawned under, the team is still guarded: deleting it would
    // take the running teammate's files away.
    auto respelled = co_await team->delete_team("R@D");
    EXPECT_FALSE(respelled.ok());
    EXPECT_TRUE(sfs::exists(tasks::team_dir("r-d")));

    // A provider the session does not have: refused before anything is written or registered.
    const std::size_t tasks_before = registry_->list_task_snapshots().size();
    const std::size_t members_before = (*tasks::read_team_file("red").value()).members.size();
    tool::TeammateSpawnRequest elsewhere = request("Work.");
    elsewhere.name = "zed";
    elsewhere.provider = "nowhere";
    auto unserved = co_await team->spawn_teammate(std::move(elsewhere));
    EXPECT_FALSE(unserved.ok());
    if (!unserved.ok())
      EXPECT_TRUE(unserved.error().message().starts_with(kTeammateRoutingFailed)) << unserved.error().message();
    EXPECT_EQ(registry_->list_task_snapshots().size(), tasks_before);
    EXPECT_EQ((*tasks::read_team_file("red").value()).members.size(), members_before);

    for (const auto& id : started) EXPECT_TRUE(control.stop_task(id).ok());
    EXPECT_TRUE(co_await eventually([&] {
      const auto all = registry_->list_task_snapshots();
      return std::all_of(all.begin(), all.end(), [](const TaskSnapshot& t) { return is_terminal(t.status); });
    }));
  }());
}

TEST(TeammateTurnResult, AStreamClosedBeforeItsEndIsAFailedTurnThatKeepsWhatItSaw) {
  TeammateTurnResult result;
  result.take(worker_event::AssistantMessage{"Looking.", 1, {}});
  result.take(worker_event::ToolCallStarted{"c1", "Read", json::Value::object()});
  result.take(worker_event::ToolCallStarted{"c2", "Read", json::Value::object()});
  result.take(worker_event::ToolCallFinished{"c1", "Read", engine::ToolOutcome::success(json::Value("x"))});
  result.take(worker_event::AssistantMessage{"Read one file.", 2, {}});
  ASSERT_FALSE(result.finished());
  const WorkerOutcome cut = result.outcome();
  EXPECT_EQ(cut.status, WorkerStatus::Failed);
  EXPECT_EQ(cut.final_text, "Read one file.");
  ASSERT_EQ(cut.tool_calls.size(), 1u);
  EXPECT_EQ(cut.tool_calls[0].id, "c1");
  EXPECT_EQ(teammate_turn_summary(cut, "before"),
            std::optional<std::string>("error: worker event stream closed unexpectedly"));
  EXPECT_EQ(teammate_idle_reason(cut.status), "failed");

  WorkerOutcome done;
  done.status = WorkerStatus::Completed;
  done.final_text = "All read.";
  result.take(worker_event::Finished{done});
  ASSERT_TRUE(result.finished());
  EXPECT_EQ(result.outcome().status, WorkerStatus::Completed);
  EXPECT_EQ(result.outcome().final_text, "All read.");
}

// A teammate never gets more than the session has (its calls run unasked), nor the team and agent
// tools, nor one that could only fail in its turn; one that plans loses what edits or runs
// commands too.
TEST(TeammateTurn, TheToolFilterKeepsTheSessionsLimitsAndTheTeammateDenials) {
  tool::ToolFilter session;
  session.denied.insert("Bash");
  tool::ToolFilter narrowed = tool::filter::allow_only(std::vector<std::string>{"Read", "Grep"});
  const struct {
    const char* name;
    std::optional<tool::ToolFilter> session;
    std::string mode;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
    tool::RunCapabilities run{};  // what the teammate has of what some tools need
  } rows[] = {
      {"no session filter", std::nullopt, "default", {"Read", "Bash", "Edit", "TaskList"},
       {"Agent", "TeamCreate", "TeamDelete", "SendMessage", "TaskStop"}},
      // Nothing in a teammate's turn serves these: no person answers, no escalation road, no
      // workflow launcher, skill registry or run state, nothing deferred to search; the plan-mode
      // and cron tools refuse teammates, and ExitPlanMode one that is not planning.
      {"what only fails in a teammate's turn", std::nullopt, "acceptEdits",
       {"Read", "Edit", "Bash", "TaskCreate", "TaskGet", "TaskList", "TaskUpdate", "SaveMemory", "Sleep"},
       {"AskUserQuestion", "ResolveEscalation", "EscalateQuestion", "Workflow", "RunWorkflow", "Skill", "PlanLedger",
        "ToolSearch", "EnterPlanMode", "ExitPlanMode", "CronCreate", "CronList", "CronDelete"}},
      // Without a search service, an MCP client or `pwsh`, each of these could only fail.
      {"what the turn cannot run", std::nullopt, "default", {"Read", "Bash"}, {"WebSearch", "Mcp", "PowerShell"}},
      {"what it can", std::nullopt, "default", {"WebSearch", "Mcp", "PowerShell"}, {}, {true, true, true}},
      {"a tool the session denies", session, "default", {"Read", "Edit"}, {"Bash", "Agent", "SendMessage"}},
      {"a session allow list", narrowed, "default", {"Read", "Grep"}, {"Edit", "Bash", "TaskStop"}},
      // A planning teammate hands its plan to the lead through ExitPlanMode.
      {"planning", std::nullopt, "plan", {"Read", "Grep", "ExitPlanMode"},
       {"Edit", "Write", "NotebookEdit", "Bash", "PowerShell", "EnterPlanMode"}, {.powershell = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const tool::ToolFilter f = teammate_tool_filter(row.session, row.mode, row.run);
    for (const auto& name : row.allowed) EXPECT_TRUE(f.allows(name)) << name;
    for (const auto& name : row.refused) EXPECT_FALSE(f.allows(name)) << name;
  }
}

TEST(TeammateTurn, SummaryReasonAndTokens) {
  struct Case {
    std::string final_text;
    std::optional<std::string> error;
    std::optional<std::string> before;
    std::optional<std::string> summary;
  };
  for (const Case& c : {
           Case{"Done.", std::nullopt, "old", "Done."},
           Case{"  Done. \n", std::nullopt, "old", "  Done. \n"},  // kept as it is, untrimmed
           Case{" \n\t", std::nullopt, "old", "old"},
           Case{"", std::nullopt, std::nullopt, std::nullopt},
           Case{"Half done.", "rate limited", "old", "error: rate limited"},
       }) {
    WorkerOutcome outcome;
    outcome.final_text = c.final_text;
    outcome.error = c.error;
    EXPECT_EQ(teammate_turn_summary(outcome, c.before), c.summary) << c.final_text;
  }
  EXPECT_EQ(teammate_idle_reason(WorkerStatus::Completed), "available");
  EXPECT_EQ(teammate_idle_reason(WorkerStatus::Cancelled), "interrupted");
  EXPECT_EQ(teammate_idle_reason(WorkerStatus::Failed), "failed");
  EXPECT_EQ(teammate_turn_text("plan", "Go."), std::string(kPlanModeSentence) + "Go.");
  EXPECT_EQ(teammate_turn_text("acceptEdits", "Go."), "Go.");

  struct Usage {
    api::RawUsage usage;
    std::uint64_t total;
  };
  for (const Usage& u : {
           Usage{{10, 3, 2, 5, 0, 0}, 20},
           Usage{{0, 3, 0, 0, 4, 6}, 13},
           Usage{{7, 3, 0, 0, 4, 0}, 10},
       }) {
    EXPECT_EQ(total_tokens(u.usage), u.total);
  }
}

TEST(TeammateTurn, TheRouteAsksForTheSpawnsModelElseTheTasksUnlessItIsTheSessionsOwn) {
  tool::TeammateSpawnRequest spawn;
  spawn.model_profile = "spawn-profile";
  EXPECT_EQ(teammate_route_request(spawn, "other", std::nullopt, "main").model, std::optional<std::string>("other"));
  EXPECT_EQ(teammate_route_request(spawn, "main", std::nullopt, "main").model, std::nullopt);
  EXPECT_EQ(teammate_route_request(spawn, "main", "task-profile", "main").model_profile,
            std::optional<std::string>("task-profile"));
  EXPECT_EQ(teammate_route_request(spawn, std::nullopt, std::nullopt, "main").model_profile,
            std::optional<std::string>("spawn-profile"));
  spawn.model = "asked";
  EXPECT_EQ(teammate_route_request(spawn, "other", std::nullopt, "main").model, std::optional<std::string>("asked"));
}

}  // namespace
