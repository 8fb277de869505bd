// TeamCreate, TeamDelete and SendMessage on their own against a real configuration folder: what
// each refuses and with which words, the files TeamCreate writes, who may send what to whom, and
// the documents the structured replies leave in an inbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "coordinator/task_control.hpp"
#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"
#include "tool/tool_context.hpp"
#include "tools-teams/send_message_tool.hpp"
#include "tools-teams/team_create_tool.hpp"
#include "tools-teams/team_delete_tool.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tools_teams {
namespace {

namespace sfs = std::filesystem;

class TeamToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik::env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str());
    tasks::clear_current_team();
  }
  void TearDown() override {
    tasks::clear_current_team();
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  }
  std::string run(const tool::Tool& tool, std::string_view input, tool::ToolContext context = {}) {
    const json::Value value = json::Value::parse(input);
    auto checked = rt_.block_on(tool.validate_input(value));
    if (!checked.ok()) return checked.error().display();
    if (!checked.value().result) return "invalid: " + checked.value().message.value_or("");
    auto out = rt_.block_on(tool.call(value, context));
    return out.ok() ? out.value().dump() : out.error().display();
  }
  static tool::ToolContext as_teammate(std::string name, std::string team) {
    return tool::ToolContext{}.with_teammate(tool::TeammateIdentity{std::move(name), std::move(team), "", {}, std::nullopt});
  }
  std::vector<tasks::MailboxMessage> inbox(const std::string& member) {
    return tasks::read_inbox("alpha", member).value();
  }

  async::Runtime rt_;
  testing::TempDir config_{"tavik-team-tools"};
  TeamCreateTool create_;
  TeamDeleteTool delete_;
  SendMessageTool send_;
};

TEST_F(TeamToolsTest, BadInputsAreRefusedWithTheirOwnMessage) {
  const struct {
    const tool::Tool& tool;
    const char* input;
    const char* message;
  } cases[] = {
      {create_, "[]", "TeamCreate input must be an object"},
      {create_, R"({"team_name":"   "})", "TeamCreate input requires a non-empty string `team_name`"},
      {create_, R"({"team_name":5})", "TeamCreate input requires a non-empty string `team_name`"},
      {create_, R"({"team_name":"a","description":3})", "`description` must be a string when provided"},
      {create_, R"({"team_name":"a","agent_type":[]})", "`agent_type` must be a string when provided"},
      {send_, "[]", "SendMessage input must be an object"},
      {send_, R"({"to":"  ","message":"x"})", "SendMessage requires a non-empty string `to`"},
      {send_, R"({"to":"a","summary":5,"message":"x"})", "`summary` must be a string when provided"},
      {send_, R"({"to":"a","message":null})", "SendMessage requires `message` as a string or supported structured object"},
      {send_, R"({"to":"a","message":[1]})", "SendMessage requires `message` as a string or supported structured object"},
      {send_, R"({"to":"a","message":{}})", "unsupported structured SendMessage payload"},
      {send_, R"({"to":"a","message":{"type":"ping"}})", "unsupported structured SendMessage payload"},
      {send_, R"({"to":"a","message":{"type":"shutdown_response","request_id":"   ","approve":true}})",
       "`message.request_id` is required for shutdown_response"},
      {send_, R"({"to":"a","message":{"type":"shutdown_response","request_id":"r","approve":"yes"}})",
       "`message.approve` must be a boolean for shutdown_response"},
      {send_, R"({"to":"a","message":{"type":"shutdown_response","request_id":"r","approve":false,"reason":" "}})",
       "`reason` is required when rejecting a shutdown_request"},
      {send_, R"({"to":"a","message":{"type":"plan_approval_response","request_id":"r"}})",
       "`message.approve` must be a boolean for plan_approval_response"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, c.input), std::string("invalid: ") + c.message) << c.input;
  }
}

TEST_F(TeamToolsTest, TeamCreateWritesTheTeamAndMakesItCurrentOnce) {
  EXPECT_EQ(run(delete_, "{}"), R"({"message":"No active team to delete","success":true})");
  const std::string file = (config_.path() / "teams" / "alpha-team" / "config.json").string();
  EXPECT_EQ(run(create_, R"({"team_name":"  Alpha Team  ","agent_type":"reviewer"})"),
            R"({"lead_agent_id":"team-lead@alpha-team","team_file_path":")" + file + R"(","team_name":"alpha-team"})");
  EXPECT_EQ(tasks::current_team_name(), "alpha-team");
  EXPECT_TRUE(sfs::is_directory(config_.path() / "tasks" / "alpha-team"));
  auto team = tasks::read_team_file("alpha-team").value();
  ASSERT_TRUE(team);
  EXPECT_EQ(team->description, std::nullopt);
  ASSERT_EQ(team->members.size(), 1u);
  EXPECT_EQ(team->members[0].agent_type, "reviewer");
  EXPECT_EQ(team->members[0].mode, "default");

  EXPECT_EQ(run(create_, R"({"team_name":"other"})"),
            "tool `TeamCreate` execution failed: already leading team `alpha-team`; only one active team is supported per session");
  EXPECT_FALSE(sfs::exists(config_.path() / "teams" / "other"));
  // Deletion needs the team manager; without one the team stays current.
  EXPECT_EQ(run(delete_, "{}"), "tool `TeamDelete` execution failed: TeamDelete requires a TeamManager");
  EXPECT_EQ(tasks::current_team_name(), "alpha-team");

  tasks::clear_current_team();
  // The same name again gets the next free key.
  EXPECT_NE(run(create_, R"({"team_name":"Alpha-Team"})").find("\"team_name\":\"alpha-team-2\""), std::string::npos);
}

TEST_F(TeamToolsTest, WhoMaySendWhatToWhom) {
  tasks::set_current_team("alpha");
  const struct {
    const char* what;
    tool::ToolContext context;
    const char* input;
    const char* answer;
  } cases[] = {
      {"structured broadcast", {}, R"({"to":" * ","message":{"type":"shutdown_request"}})",
       R"(invalid input for tool `SendMessage`: structured messages cannot be broadcast (to: "*"))"},
      {"shutdown response to a teammate", as_teammate("ann", "alpha"),
       R"({"to":"bob","message":{"type":"shutdown_response","request_id":"r","approve":true}})",
       R"(invalid input for tool `SendMessage`: shutdown_response must be sent to "team-lead")"},
      {"shutdown response from the lead", {},
       R"({"to":"team-lead","message":{"type":"shutdown_response","request_id":"r","approve":true}})",
       "invalid input for tool `SendMessage`: team-lead cannot send a shutdown_response (only teammates reply)"},
      {"a teammate approving a plan", as_teammate("ann", "alpha"),
       R"({"to":"bob","message":{"type":"plan_approval_response","request_id":"r","approve":true}})",
       "invalid input for tool `SendMessage`: only team-lead can send a plan_approval_response"},
      {"shutdown request without a team manager", {}, R"({"to":"ann","message":{"type":"shutdown_request"}})",
       "tool `SendMessage` execution failed: shutdown_request requires a TeamManager"},
      {"shutdown request to the lead", as_teammate("ann", "alpha"),
       R"({"to":"TEAM-LEAD","message":{"type":"shutdown_request"}})",
       "tool `SendMessage` execution failed: shutdown_request must target a teammate, not team-lead"},
      {"broadcast without a team file", {}, R"({"to":"*","message":"hi"})",
       "tool `SendMessage` execution failed: team `alpha` does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(send_, c.input, c.context), c.answer) << c.what;
  EXPECT_FALSE(sfs::exists(config_.path() / "teams"));

  tasks::clear_current_team();
  EXPECT_EQ(run(send_, R"({"to":"task-7","message":"hi"})"), "tool `SendMessage` execution failed: SendMessage requires an active team context");
  EXPECT_EQ(run(send_, R"({"to":"task-7","message":{"type":"shutdown_request"}})"),
            "tool `SendMessage` execution failed: SendMessage requires an active team context for structured messages");

  // Outside a team the session's task control queues the text for the agent task it names.
  auto registry = coordinator::new_task_registry();
  coordinator::TaskSnapshot agent;
  agent.kind = coordinator::TaskKind::LocalAgent;
  agent.status = coordinator::TaskStatus::Running;
  agent.detail = coordinator::AgentTaskDetail{};
  registry->register_task("a7", agent, async::InterruptSignal{});
  const tool::ToolContext with_control =
      tool::ToolContext{}.with_task_control(std::make_shared<coordinator::RegistryTaskControl>(registry));
  EXPECT_EQ(run(send_, R"({"to":"a7","message":"also the docs"})", with_control),
            R"({"message":"Message queued for task a7","mode":"runtime","success":true,"target":"a7"})");
  const auto queued = registry->take_agent_messages("a7");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, "also the docs");
  EXPECT_TRUE(run(send_, R"({"to":"nope","message":"hi"})", with_control)
                  .starts_with("tool `SendMessage` execution failed: Agent \"nope\" has no active task."));
  EXPECT_EQ(run(send_, R"({"to":"a7","message":{"type":"shutdown_request"}})", with_control),
            "tool `SendMessage` execution failed: SendMessage requires an active team context for structured messages");
}

TEST_F(TeamToolsTest, MessagesLandInTheRecipientsInbox) {
  tasks::set_current_team("alpha");
  EXPECT_EQ(run(send_, R"({"to":" ann ","summary":"","message":"start on #1"})"),
            R"({"message":"Message sent to ann","success":true,"target":"ann"})");
  auto ann = inbox("ann");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].from, "team-lead");
  EXPECT_EQ(ann[0].text, "start on #1");
  EXPECT_EQ(ann[0].summary, "");
  EXPECT_FALSE(ann[0].read);

  // A teammate's reply speaks as the teammate, whatever the process's current team says.
  tasks::set_current_team("elsewhere");
  EXPECT_EQ(run(send_, R"({"to":"Team-Lead","message":{"type":"shutdown_response","request_id":" r1 ","approve":false,"reason":" busy "}})",
                as_teammate("ann", "alpha")),
            R"({"message":"Message sent to Team-Lead","success":true,"target":"Team-Lead"})");
  auto reply = tasks::read_inbox("alpha", "Team-Lead").value();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].from, "ann");
  EXPECT_EQ(reply[0].summary, "ann rejects shutdown");
  auto doc = json::Value::parse(reply[0].text);
  EXPECT_EQ(reply[0].text, R"({"from":"ann","reason":" busy ","request_id":" r1 ","timestamp":")" +
                               doc["timestamp"].get<std::string>() + R"(","type":"shutdown_rejected"})");

  tasks::set_current_team("alpha");
  EXPECT_EQ(run(send_, R"({"to":"ann","message":{"type":"plan_approval_response","request_id":"p","approve":false}})"),
            R"({"message":"Message sent to ann","success":true,"target":"ann"})");
  ann = inbox("ann");
  ASSERT_EQ(ann.size(), 2u);
  EXPECT_EQ(ann[1].summary, "plan rejected");
  doc = json::Value::parse(ann[1].text);
  EXPECT_EQ(ann[1].text, R"({"approved":false,"feedback":null,"permissionMode":null,"requestId":"p","timestamp":")" +
                             doc["timestamp"].get<std::string>() + R"(","type":"plan_approval_response"})");
}

TEST_F(TeamToolsTest, ABroadcastReachesEveryOtherMemberInFileOrder) {
  tasks::TeamFile team;
  team.name = "alpha";
  team.lead_agent_id = "team-lead@alpha";
  for (const char* name : {"team-lead", "ann", "BOB", "cy"}) {
    tasks::TeamMember m;
    m.name = name;
    m.agent_id = std::string(name) + "@alpha";
    team.members.push_back(m);
  }
  ASSERT_TRUE(tasks::write_team_file("alpha", team).ok());
  EXPECT_EQ(run(send_, R"({"to":"*","message":"standup"})", as_teammate("bob", "alpha")),
            R"j({"message":"Message broadcast to 3 teammate(s)","recipients":["team-lead","ann","cy"],"success":true})j");
  EXPECT_TRUE(tasks::read_inbox("alpha", "BOB").value().empty());
  EXPECT_EQ(inbox("cy").at(0).from, "bob");
}

}  // namespace
}  // namespace tavik::tools_teams
