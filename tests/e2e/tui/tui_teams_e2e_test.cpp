// Teams in the interactive interface: the real binary in tmux against one scripted model server
// that serves the lead and the teammate (told apart by the teammate's system prompt). The lead
// forms a team and spawns a teammate; the teammate's report (the end of its turn, which its idle
// notice carries: a teammate has no SendMessage) reaches the lead, the lead's question is the whole
// of the teammate's next turn (each starts afresh), and its answer reaches the lead again. What
// comes to the lead's inbox while its turn runs goes with the turn's next request as the loop's
// reminder, stored as the turn's meta entry and drawn as no row; what comes while the lead is idle
// is read at once, shown as the teammate's rows and answered in a lead turn of its own (a plan
// approval request approved first). Messages between the lead and its own teammates are put to
// nobody: no permission question shows. The teammate's rows show again when the session is resumed
// (two read at one look, two rows live, are the one prompt the model read, each message on lines of
// its own); a plan request's
// row shows the plan it asks to approve, live and resumed. Plan approval
// comes only from the lead for the request the teammate waits on, the team goes only once nobody
// runs in it, and two teammates claim each task of one list once.
//
// A lead turn started by teammates' messages comes whenever they do, so its requests are answered
// by a route of their own (lead_reads_team_mail) and never take from the main script. Where a test
// needs the lead busy while its teammates write, the lead's turn waits in a shell step until the
// test lets it go.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::testing {
namespace {

constexpr const char* kBob = "You are \\\"bob\\\"";  // as the request body holds it

class TuiTeamsE2e : public TmuxTest {};

ScriptedResponse invoke(std::string id, std::string tool, nlohmann::json arguments) {
  return tool_use_response(std::move(id), "InvokeDeferredTool", {{"tool_name", std::move(tool)}, {"arguments", std::move(arguments)}});
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of the tool result that answers `id`, from whichever recorded request carries it.
std::string result_of(const ModelServer& server, const std::string& id) {
  for (std::size_t i = 0; i < server.requests().size(); ++i) {
    std::string text = tool_result_text(server.request_json(i), id);
    if (!text.empty()) return text;
  }
  return {};
}

// The names of the tools a recorded request offers.
std::vector<std::string> offered_tools(const std::string& body) {
  std::vector<std::string> names;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.contains("tools")) return names;
  for (const auto& tool : json["tools"]) names.push_back(tool.value("name", ""));
  return names;
}

bool offers(const std::string& body, const std::string& tool) {
  const auto names = offered_tools(body);
  return std::find(names.begin(), names.end(), tool) != names.end();
}

// The lead's answer to the turns it starts by itself with what its teammates sent while it was
// idle, whenever they come; pushed after the teammates' routes, which take their own turns first.
ScriptRoute lead_reads_team_mail() {
  ScriptRoute route;
  route.prompt_starts_with = "<teammate-message";
  route.fallback = text_response("Noted the team's mail.");
  return route;
}

// A shell step of the lead's that lasts until the test creates the file `gate_for` names (at most
// five minutes, so a failed test leaves nothing running for long): while it runs the lead's turn
// is busy, and what its teammates send waits for the turn's next request.
ScriptedResponse wait_at_gate(const std::string& id) {
  return tool_use_response(id, "Bash", {{"command", "sh gate-" + id + ".sh"}, {"timeout", 300000}});
}

std::filesystem::path gate_for(TuiWorld& world, const std::string& id) {
  const auto go = world.root() / ("go-" + id);
  std::ofstream(world.work() / ("gate-" + id + ".sh")) << "i=0; while [ ! -e " << shell_quote(go.string())
                                                      << " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n";
  return go;
}

void open_gate(const std::filesystem::path& go) { std::ofstream(go) << ""; }

// The lead's requests (no teammate's system text).
std::vector<std::string> lead_requests(const ModelServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.body.find("You are \\\"") == std::string::npos) out.push_back(r.body);
  }
  return out;
}

// How many of the lead inbox's messages the lead has not read yet.
std::size_t unread_in(const std::filesystem::path& inbox) {
  const auto messages = nlohmann::json::parse(read_file(inbox), nullptr, false);
  if (!messages.is_array()) return 0;
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(), [](const auto& m) { return !m.value("read", false); }));
}

// The bodies of the requests whose system text names `who` ("You are \"ann\"" as the body holds it).
std::vector<std::string> requests_of(const ModelServer& server, const std::string& who) {
  const std::string marker = "You are \\\"" + who + "\\\"";
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    if (r.body.find(marker) != std::string::npos) out.push_back(r.body);
  }
  return out;
}

// The lead forms team "crew" and spawns bob to "Wait for work."; bob's model answers `bob_says`.
Script crew_with_bob(std::vector<ScriptedResponse> bob_says) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "crew"}}),
      tool_use_response("spawn", "Agent", {{"name", "bob"}, {"prompt", "Wait for work."}}),
      text_response("Team formed."),
  };
  ScriptRoute bob;
  bob.system_contains = "You are \"bob\"";
  bob.responses = std::move(bob_says);
  script.routes.push_back(std::move(bob));
  script.routes.push_back(lead_reads_team_mail());
  return script;
}

// Asks the lead to form the crew and waits until bob has finished his first turn and the lead has
// answered his idle notice. The turn that formed the team does not read the inbox (there was no
// team when it began), so the idle lead reads the notice and answers it in a turn of its own: its
// row shows with that turn running, and nothing more comes once it has ended.
void form_crew(TuiWorld& world, TmuxPane& pane) {
  const auto lead_inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
  submit(pane, "form a team");
  ASSERT_TRUE(pane.wait_for("Team formed.")) << pane.screen();
  ASSERT_TRUE(eventually([&] { return read_file(lead_inbox).find("idle_notification") != std::string::npos; }));
  ASSERT_TRUE(pane.wait_for("@bob\u276F bob idle")) << pane.screen();
  ASSERT_TRUE(wait_until_idle(pane)) << pane.screen();
}

// Adds `messages` to the lead's inbox in one write under the inbox's lock, as teammates in other
// processes deliver: the idle lead finds them together at its next look.
void deliver_together(const std::filesystem::path& inbox, const std::vector<nlohmann::json>& messages) {
  const int lock = ::open((inbox.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto all = nlohmann::json::parse(read_file(inbox), nullptr, false);
  if (!all.is_array()) all = nlohmann::json::array();
  for (const auto& m : messages) all.push_back(m);
  const auto temp = inbox.string() + ".test-tmp";
  std::ofstream(temp) << all.dump(2);
  std::filesystem::rename(temp, inbox);
  ::close(lock);
}

nlohmann::json mail_from(const std::string& from, const std::string& summary, const std::string& text) {
  return {{"from", from}, {"text", text}, {"timestamp", "1767000000000"}, {"read", false}, {"summary", summary}};
}

TEST_F(TuiTeamsE2e, TheLeadAndATeammateTalkThroughTheirInboxes) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "tui team"}}),
      tool_use_response("spawn", "Agent", {{"name", "bob"}, {"prompt", "Greet the lead."}}),
      text_response("Team formed."),
      tool_use_response("s3", "ToolSearch", {{"query", "select:SendMessage"}}),
      invoke("ask", "SendMessage", {{"to", "bob"}, {"message", "What is the answer?"}}),
      text_response("Asked bob."),
      text_response("Bob says 42."),
  };
  // A teammate reports by ending its turn: its final text is its idle notice's summary.
  ScriptRoute bob;
  bob.system_contains = "You are \"bob\"";
  bob.responses = {text_response("hello from bob"), text_response("the answer is 42")};
  script.routes.push_back(std::move(bob));
  script.routes.push_back(lead_reads_team_mail());
  TuiWorld world(std::move(script));
  const auto inbox = world.config_dir() / "teams" / "tui-team" / "inboxes" / "team-lead.json";

  auto pane = world.start("", 120, 40);  // room for the footer's exit hint beside the team's pills
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form a team");
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("hello from bob") != std::string::npos; }));
  // The user sees bob's idle notice as his row, with what his turn ended on; neither the tags nor
  // the notice's JSON the model reads. Whichever lead turn took it has ended once the row shows
  // and the lead is idle.
  ASSERT_TRUE(pane->wait_for("@bob\u276F bob idle \u00b7 hello from bob")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("teammate-message"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("idle_notification"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("idleReason"), std::string::npos) << pane->screen();

  // The lead's next request carries what bob sent (in the conversation or in its reminder).
  const std::size_t before = lead_requests(world.server()).size();
  submit(*pane, "ask bob");
  ASSERT_TRUE(pane->wait_for("Asked bob.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Tab: append text"), std::string::npos) << pane->screen();
  auto asked = lead_requests(world.server());
  ASSERT_GT(asked.size(), before);
  EXPECT_NE(asked[before].find("<teammate-message teammate_id=\\\"bob\\\""), std::string::npos) << asked[before];
  EXPECT_NE(asked[before].find("\\\"summary\\\":\\\"hello from bob\\\""), std::string::npos) << asked[before];

  // The question is the whole of bob's next turn: every turn of his starts afresh.
  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("the answer is 42") != std::string::npos; }));
  const auto bobs = requests_of(world.server(), "bob");
  ASSERT_EQ(bobs.size(), 2u);
  const auto question = turn_prompt_texts(bobs[1]);
  ASSERT_TRUE(question) << bobs[1];
  EXPECT_EQ(*question, std::vector<std::string>{"What is the answer?"}) << bobs[1];
  EXPECT_EQ(bobs[1].find("hello from bob"), std::string::npos) << bobs[1];
  ASSERT_TRUE(pane->wait_for("@bob\u276F bob idle \u00b7 the answer is 42")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const std::size_t third = lead_requests(world.server()).size();
  submit(*pane, "what did bob say?");
  ASSERT_TRUE(pane->wait_for("Bob says 42.")) << pane->screen();
  auto last = lead_requests(world.server());
  ASSERT_GT(last.size(), third);
  EXPECT_NE(last[third].find("\\\"summary\\\":\\\"the answer is 42\\\""), std::string::npos) << last[third];
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();

  // Resumed, the session shows bob's rows again, and the model reads his messages again.
  std::string session_id;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
    if (entry.path().extension() == ".jsonl") session_id = entry.path().stem().string();
  }
  ASSERT_FALSE(session_id.empty());
  world.server().push(text_response("Still 42."));
  auto resumed = world.start("--resume " + session_id, 120, 40);
  ASSERT_TRUE(resumed->wait_for("@bob\u276F bob idle \u00b7 the answer is 42")) << resumed->screen();
  submit(*resumed, "remind me");
  ASSERT_TRUE(resumed->wait_for("Still 42.")) << resumed->screen();
  const auto after_resume = lead_requests(world.server());
  EXPECT_NE(after_resume.back().find("\\\"summary\\\":\\\"hello from bob\\\""), std::string::npos)
      << after_resume.back();
  EXPECT_NE(after_resume.back().find("\\\"summary\\\":\\\"the answer is 42\\\""), std::string::npos)
      << after_resume.back();
  leave(*resumed);
  ASSERT_TRUE(resumed->wait_for("STTY-DONE")) << resumed->screen();
}

// What a teammate sends while the lead is idle is read at once: each message shows as her row, her
// plan approval request is approved in her inbox (she goes on with the plan), and the messages
// start a lead turn of their own, whose one prompt block holds their <teammate-message> elements,
// without the user typing. The session continued later shows her rows again. (What comes while a
// lead turn runs goes with that turn's next request instead, and the model answers it.)
TEST_F(TuiTeamsE2e, AnIdleLeadShowsATeammatesMessagesApprovesHerPlanAndAnswersThemInATurnOfItsOwn) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "crew"}}),
      tool_use_response("spawn", "Agent", {{"name", "ann"}, {"prompt", "Design the cache."}, {"mode", "plan"}}),
      text_response("Team formed."),
  };
  ScriptRoute ann;
  ann.system_contains = "You are \"ann\"";
  // Each time she speaks only once the lead has sent the last request of the turn that was running
  // (a turn of the lead's takes what comes before then itself): her plan once the spawn's result
  // went out, the end of her implementation turn (her notes, in its idle notice) once her first
  // idle notice did. Both reach an idle lead.
  ScriptedResponse plan = tool_use_response("plan", "ExitPlanMode", {{"plan", "1. Add an LRU cache."}});
  plan.after_request_containing = "\"tool_use_id\":\"spawn\"";
  ScriptedResponse notes = text_response("Implemented: keep <64> entries & evict the oldest");
  notes.after_request_containing = "idle_notification";
  ann.responses = {plan, text_response("Plan sent."), notes};
  ann.fallback = text_response("Done.");
  script.routes.push_back(std::move(ann));
  script.routes.push_back(lead_reads_team_mail());
  TuiWorld world(std::move(script));
  const auto inboxes = world.config_dir() / "teams" / "crew" / "inboxes";
  const auto minutes = std::chrono::seconds(120);

  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form a team");
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[Plan Approval Request from ann]", minutes)) << pane->screen();
  // Approved, she implements her plan and ends her turn on her notes.
  ASSERT_TRUE(pane->wait_for("@ann\u276F ann idle \u00b7 Implemented: keep <64> entries & evict the oldest", minutes))
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Noted the team's mail.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("teammate-message"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("scripted model server"), std::string::npos) << pane->screen();
  EXPECT_EQ(world.server().remaining(), 0u);

  // The lead read every message; its answer to her request names the request.
  const auto lead_inbox = nlohmann::json::parse(read_file(inboxes / "team-lead.json"));
  std::string request_id;
  for (const auto& m : lead_inbox) {
    EXPECT_TRUE(m.value("read", false)) << m.dump();
    const auto text = nlohmann::json::parse(m.value("text", ""), nullptr, false);
    if (text.is_object() && text.value("type", "") == "plan_approval_request") request_id = text.value("requestId", "");
  }
  ASSERT_FALSE(request_id.empty()) << lead_inbox.dump(2);
  std::string answer;
  for (const auto& m : nlohmann::json::parse(read_file(inboxes / "ann.json"))) {
    if (m.value("from", "") == "team-lead" && m.value("summary", "") == "plan approved") answer = m.value("text", "");
  }
  EXPECT_EQ(answer.rfind("{\"approved\":true,\"permissionMode\":\"default\",\"requestId\":\"" + request_id +
                             "\",\"timestamp\":\"",
                         0),
            0u)
      << answer;
  EXPECT_TRUE(answer.ends_with("\",\"type\":\"plan_approval_response\"}")) << answer;
  bool proceeded = false;
  for (const std::string& body : requests_of(world.server(), "ann"))
    proceeded |= body.find("Your plan approval request " + request_id + " was approved. Proceed with implementation.") !=
                 std::string::npos;
  EXPECT_TRUE(proceeded) << "ann goes on with the approved plan";

  // The turns the messages started carry each as its element, in one block.
  std::string delivered;
  for (const std::string& body : lead_requests(world.server())) {
    const auto texts = turn_prompt_texts(body);
    if (!texts || texts->empty() || !texts->front().starts_with("<teammate-message")) continue;
    EXPECT_EQ(texts->size(), 1u) << body;
    if (delivered.find(texts->front()) == std::string::npos) delivered += texts->front() + "\n";
  }
  EXPECT_NE(delivered.find("<teammate-message teammate_id=\"ann\" summary=\"ann idle \u00b7 Implemented: keep &lt;64&gt; "
                           "entries &amp; evict the oldest\">{\"failureReason\":null,\"from\":\"ann\",\"idleReason\":"
                           "\"available\",\"summary\":\"Implemented: keep &lt;64&gt; entries &amp; evict the oldest\","),
            std::string::npos)
      << delivered;
  EXPECT_NE(delivered.find("<teammate-message teammate_id=\"ann\" summary=\"plan approval request\">{\"from\":\"ann\","),
            std::string::npos)
      << delivered;
  EXPECT_NE(delivered.find(request_id), std::string::npos) << delivered;
  leave_cleanly(*pane);

  auto continued = world.start("--continue", 120, 40);
  ASSERT_TRUE(continued->wait_for("[Plan Approval Request from ann]")) << continued->screen();
  ASSERT_TRUE(continued->wait_for("@ann\u276F ann idle \u00b7 Implemented: keep <64> entries & evict the oldest"))
      << continued->screen();
  EXPECT_EQ(continued->screen().find("teammate-message"), std::string::npos) << continued->screen();
  leave_cleanly(*continued);
}

// /teams: the lead's teammate from this session and one a team file names with a tmux pane of its
// own (a window of the terminal the program runs in). The dialog lists both, shows one in detail,
// parks the tmux pane in the hidden session and kills it, and asks the live teammate to shut down;
// once nobody is left the dialog closes.
TEST_F(TuiTeamsE2e, TheTeamsDialogShowsTheTeamAndActsOnItsTeammates) {
  TuiWorld world(crew_with_bob({text_response("Ready.")}));
  const auto team_file = world.config_dir() / "teams" / "crew" / "config.json";
  auto pane = world.start("", 120, 36);
  ASSERT_NO_FATAL_FAILURE(form_crew(world, *pane));
  ASSERT_TRUE(pane->wait_for("1 teammate")) << pane->screen();

  // amy runs in a tmux pane of the same server, recorded in the team file by its own process.
  const std::string amy_pane = pane->server("new-window -d -P -F '#{pane_id}' 'sleep 600'");
  const std::string amy = amy_pane.substr(0, amy_pane.find_first_of("\r\n"));
  ASSERT_EQ(amy.rfind('%', 0), 0u) << amy_pane;
  {
    auto team = nlohmann::json::parse(read_file(team_file));
    nlohmann::json member = team["members"][1];
    member["agentId"] = "amy@crew";
    member["name"] = "amy";
    member["backendType"] = "tmux";
    member["tmuxPaneId"] = amy;
    member["isActive"] = false;
    member["model"] = "amy-model";
    team["members"].push_back(member);
    std::ofstream(team_file) << team.dump(2);
  }

  submit(*pane, "/teams");
  ASSERT_TRUE(pane->wait_for("Team crew")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.find("\u25b8 [idle] @amy (amy-model)") != std::string::npos && s.find("  [idle] @bob") != std::string::npos;
  })) << pane->screen();
  EXPECT_NE(pane->screen().find(" 2 teammates"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("p prune idle \u00b7 h hide/show \u00b7 H hide/show all \u00b7 Esc close"), std::string::npos)
      << pane->screen();
  EXPECT_EQ(pane->screen().find("1 teammate"), std::string::npos) << pane->screen();  // the dialog says it all

  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for(" Teammate: @bob \u00b7 idle")) << pane->screen();
  EXPECT_NE(pane->screen().find("  Wait for work."), std::string::npos) << pane->screen();
  // bob runs in this session: Enter closes the teams dialog and opens bob's task in the Background
  // tasks dialog; Esc goes back from its details, and again closes it.
  ASSERT_TRUE(pane->wait_for("\u2190 back \u00b7 Enter view output \u00b7 k kill")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("Team crew")) << pane->screen();
  ASSERT_TRUE(pane->wait_for(" Background tasks \u2500")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Teammate details")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Teammate details")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Background tasks \u2500")) << pane->screen();
  submit(*pane, "/teams");
  ASSERT_TRUE(pane->wait_for("\u25b8 [idle] @amy")) << pane->screen();
  pane->keys({"Down", "Enter"});
  ASSERT_TRUE(pane->wait_for(" Teammate: @bob")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone(" Teammate: @bob")) << pane->screen();

  // amy's pane is parked in the hidden session, and the team file remembers it.
  pane->keys({"Up", "h"});
  ASSERT_TRUE(pane->wait_for("[idle] @amy [hidden] (amy-model)")) << pane->screen();
  EXPECT_NE(pane->server("list-panes -s -t verado-hidden -F '#{pane_id}'").find(amy), std::string::npos);
  EXPECT_NE(read_file(team_file).find("\"hiddenPaneIds\": [\n    \"" + amy + "\""), std::string::npos)
      << read_file(team_file);

  // Killing amy kills its pane and takes it off the team.
  pane->keys({"k"});
  ASSERT_TRUE(pane->wait_gone("[idle] @amy")) << pane->screen();
  EXPECT_EQ(pane->server("list-panes -a -F '#{pane_id}'").find(amy), std::string::npos);
  EXPECT_EQ(read_file(team_file).find("\"amy\""), std::string::npos) << read_file(team_file);

  // bob is asked to shut down: it leaves the team, and with nobody left the dialog closes. His
  // last idle notice, sent before he left, reaches the idle lead as a row of its own.
  pane->keys({"s"});
  ASSERT_TRUE(pane->wait_gone("Team crew")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return read_file(team_file).find("\"bob\"") == std::string::npos; }))
      << read_file(team_file);
  ASSERT_TRUE(pane->wait_gone("1 teammate")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([](const std::string& s) { return count_of(s, "@bob\u276F bob idle") >= 2; }))
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// While a teammate runs the footer has two segments: the session rows and the teammates pill.
// Right moves the focus from the rows to the pill (drawn reversed), Up back, and Enter on the
// pill opens the teams dialog.
TEST_F(TuiTeamsE2e, TheFootersTeammatesPillTakesTheFocusSidewaysAndOpensTheTeamsDialog) {
  TuiWorld world(crew_with_bob({text_response("Ready.")}));
  auto pane = world.start("", 120, 36);
  ASSERT_NO_FATAL_FAILURE(form_crew(world, *pane));
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.find(" 1 teammate ") != std::string::npos && s.find("@Main  ") != std::string::npos;
  })) << pane->screen();
  EXPECT_FALSE(drawn_reversed(pane->styled_screen(), " 1 teammate ")) << pane->styled_screen();

  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> @Main")) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone("> @Main")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return drawn_reversed(pane->styled_screen(), " 1 teammate "); }))
      << pane->styled_screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> @Main")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return !drawn_reversed(pane->styled_screen(), " 1 teammate "); }))
      << pane->styled_screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone("> @Main")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Team crew")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[idle] @bob")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Team crew")) << pane->screen();

  // Enter gave the keys back: what is typed now goes into the composer.
  pane->type("still here");
  ASSERT_TRUE(pane->wait_for("> still here")) << pane->screen();
  pane->keys(std::vector<std::string>(10, "BSpace"));
  ASSERT_TRUE(pane->wait_gone("> still here")) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// The Agent View lists the lead's teammate beside the background jobs: Enter on its row shows its
// conversation in the interface (the footer lists Main and bob, and the arrows and Enter there
// switch between them), Space opens the peek panel with its facts, a reply reaches the teammate's next
// turn, and Ctrl+X, which stops and removes background jobs, says so and leaves the teammate be.
TEST_F(TuiTeamsE2e, TheAgentViewListsATeammateThatTakesAReply) {
  TuiWorld world(crew_with_bob({text_response("Ready."), text_response("On it.")}));
  auto bob_requests = [&] {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests()) {
      if (r.body.find(kBob) != std::string::npos) out.push_back(r.body);
    }
    return out;
  };

  auto pane = world.start("", 120, 36);
  ASSERT_NO_FATAL_FAILURE(form_crew(world, *pane));

  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[task] bob")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("in_process_teammate \u00b7 running")) << pane->screen();
  // While bob runs, the footer under the status line lists the sessions to talk to.
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("bob \u00b7 running")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.find("@Main  idle") != std::string::npos && s.find("@bob  ") != std::string::npos;
  })) << pane->screen();
  // The footer is the way back: Down puts its focus on bob's row, Up on Main's, Enter shows it.
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> @bob")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> @Main")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("bob \u00b7 running")) << pane->screen();
  // Down on the empty composer moves into the footer: Enter on bob's row shows its conversation
  // again, and Enter on Main's row brings the lead's back.
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> @Main")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> @bob")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("bob \u00b7 running")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("> @bob")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> @bob")) << pane->screen();
  pane->keys({"Up"});
  ASSERT_TRUE(pane->wait_for("> @Main")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_gone("bob \u00b7 running")) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("> @Main")) << pane->screen();

  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("in_process_teammate \u00b7 running")) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("label: @bob: Wait for work.")) << pane->screen();

  const std::size_t before = bob_requests().size();
  pane->keys({"r"});
  ASSERT_TRUE(pane->wait_for("reply to selected in-process agent")) << pane->screen();
  pane->type("hi bob");
  ASSERT_TRUE(pane->wait_for("hi bob")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("sent reply to ")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return bob_requests().size() > before; }));
  EXPECT_NE(bob_requests()[before].find("hi bob"), std::string::npos) << bob_requests()[before];
  // His answer ends the turn: his idle notice is what the lead reads next.
  const auto lead_inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
  ASSERT_TRUE(eventually([&] { return read_file(lead_inbox).find("bob idle \u00b7 On it.") != std::string::npos; }));

  pane->keys({"C-x"});
  ASSERT_TRUE(pane->wait_for("stop is only implemented for job-backed rows")) << pane->screen();
  EXPECT_NE(pane->screen().find("in_process_teammate \u00b7 running"), std::string::npos) << pane->screen();
  EXPECT_EQ(pane->screen().find("killed"), std::string::npos) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("@bob\u276F bob idle \u00b7 On it.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// Spawning a teammate writes its member entry whole: an entry of the same agent id the team file
// held (here written by hand before the lead spawns bob, while the lead's shell step waits for
// its permission) is replaced, its colour with it, and the agent footer draws "@bob" like Main.
TEST_F(TuiTeamsE2e, SpawningATeammateReplacesItsOldMemberEntryWhole) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "crew"}}),
      tool_use_response("wait", "Bash", {{"command", "sh wait-go.sh"}}),
      tool_use_response("spawn", "Agent", {{"name", "bob"}, {"prompt", "Wait for work."}}),
      text_response("Team formed."),
  };
  ScriptRoute bob;
  bob.system_contains = "You are \"bob\"";
  ScriptedResponse working = text_response("Working on it");
  working.omit_message_stop = true;
  working.hang = true;
  bob.responses = {working};
  script.routes.push_back(std::move(bob));
  TuiWorld world(std::move(script));
  const auto go = world.root() / "go";
  // At most a minute, so a failed test leaves nothing running for long.
  std::ofstream(world.work() / "wait-go.sh") << "i=0; while [ ! -e " << shell_quote(go.string())
                                             << " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";

  auto pane = world.start("", 120, 36);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form a team");
  const auto team_file = world.config_dir() / "teams" / "crew" / "config.json";
  // The team is made and its file stays as it is until bob joins, which waits for the shell step.
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  nlohmann::json team = nlohmann::json::parse(read_file(team_file));
  team["members"].push_back({{"agentId", "bob@crew"}, {"name", "bob"}, {"color", "success"}, {"joinedAt", 1},
                             {"tmuxPaneId", ""}, {"cwd", world.work().string()}, {"subscriptions", nlohmann::json::array()}});
  {
    const auto next = team_file.string() + ".next";
    std::ofstream(next) << team.dump(2);
    std::filesystem::rename(next, team_file);
  }
  std::ofstream(go) << "";
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(pane->wait_until([](const std::string& s) {
    return s.find("@Main  ") != std::string::npos && s.find("@bob  ") != std::string::npos;
  })) << pane->screen();
  // The style set just before the name: not the theme's success colour, for bob as for Main.
  const auto style_before = [](const std::string& styled, const std::string& name) {
    const auto at = styled.find(name);
    if (at == std::string::npos) return std::string();
    const auto from = styled.rfind("\x1b[", at);
    return from == std::string::npos ? std::string() : styled.substr(from, at + 1 - from);
  };
  const std::string styled = pane->styled_screen();
  EXPECT_EQ(style_before(styled, "m@bob").find("78;186;101"), std::string::npos) << styled;
  EXPECT_EQ(style_before(styled, "m@Main").find("78;186;101"), std::string::npos) << styled;
  const nlohmann::json members = nlohmann::json::parse(read_file(team_file))["members"];
  std::size_t bobs = 0;
  for (const auto& m : members) bobs += m["agentId"] == "bob@crew" ? 1 : 0;
  EXPECT_EQ(bobs, 1u) << members.dump(2);
  EXPECT_EQ(members.back()["agentId"], "bob@crew");
  EXPECT_FALSE(members.back().contains("color")) << members.dump(2);
  EXPECT_EQ(members.back()["backendType"], "in-process");
  leave_cleanly(*pane);
}

// A teammate's message that comes while the lead's turn runs waits in the queue above the
// composer, counted in the footer, until the turn's next request takes it; the idle notice that
// ends a teammate's turn is not listed. Taken, it is the model's reminder: the session stores it as
// a meta entry of the turn, and the transcript draws no row of it. (A teammate of this session
// reports only through its idle notices; the message is one a teammate in a process of its own
// writes to the lead's inbox.)
TEST_F(TuiTeamsE2e, ATeammatesMessageWaitsInTheQueueUntilTheRunningTurnTakesIt) {
  Script script = crew_with_bob({text_response("Ready."), text_response("Reported.")});
  // One answer asks bob and then waits, so no request of the lead's comes between bob's reply
  // and the moment the test lets the lead go on.
  ScriptedResponse ask_then_wait = invoke("ask", "SendMessage", {{"to", "bob"}, {"message", "Report, please."}});
  const ScriptedResponse wait = wait_at_gate("nap");
  ask_then_wait.blocks.insert(ask_then_wait.blocks.end(), wait.blocks.begin(), wait.blocks.end());
  script.responses.push_back(tool_use_response("s3", "ToolSearch", {{"query", "select:SendMessage"}}));
  script.responses.push_back(std::move(ask_then_wait));
  script.responses.push_back(text_response("Heard from bob."));
  TuiWorld world(std::move(script));
  const auto inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
  const auto go = gate_for(world, "nap");
  auto pane = world.start("", 120, 40);
  ASSERT_NO_FATAL_FAILURE(form_crew(world, *pane));

  submit(*pane, "ask bob for a report");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  // bob's turn on the question ends in an idle notice; then the other process's message comes.
  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("bob idle \u00b7 Reported.") != std::string::npos; },
                         std::chrono::seconds(30)));
  ASSERT_NO_FATAL_FAILURE(deliver_together(inbox, {mail_from("amy", "the report", "all tests pass")}));
  ASSERT_TRUE(pane->wait_for("\u23BF @amy\u276F the report")) << pane->screen();
  // bob's idle notice never joins the list (one message).
  const std::string queued = pane->screen();
  EXPECT_NE(queued.find("1 queued message"), std::string::npos) << queued;
  EXPECT_NE(queued.find(" queue: 1 "), std::string::npos) << queued;
  EXPECT_EQ(queued.find("\u23BF @bob"), std::string::npos) << queued;

  // The wait ends; the next request carries the message and the queue empties.
  open_gate(go);
  ASSERT_TRUE(pane->wait_for("Heard from bob.", std::chrono::seconds(60))) << pane->screen();
  ASSERT_TRUE(pane->wait_gone("queued message")) << pane->screen();
  const auto lead = [&] {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests())
      if (r.body.find(kBob) == std::string::npos) out.push_back(r.body);
    return out;
  }();
  ASSERT_FALSE(lead.empty());
  EXPECT_NE(lead.back().find("all tests pass</teammate-message>"), std::string::npos) << lead.back();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(pane->screen().find("@amy\u276F the report"), std::string::npos) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();

  std::vector<nlohmann::json> holding;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.config_dir() / "projects")) {
    if (entry.path().extension() != ".jsonl") continue;
    std::istringstream lines(read_file(entry.path()));
    for (std::string line; std::getline(lines, line);)
      if (line.find("all tests pass") != std::string::npos) holding.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].value("uuid", "").rfind("u-attach-", 0), 0u) << holding[0].dump();
  EXPECT_EQ(holding[0].value("isMeta", false), true) << holding[0].dump();
  EXPECT_TRUE(holding[0]["message"]["content"].is_array()) << holding[0].dump();
}

// A teammate in plan mode plans and asks the lead with ExitPlanMode; another teammate cannot forge
// an approval (it has no SendMessage) and ann's inbox gets nothing from it; the lead's next request carries the
// request (the running turn's reminder, drawn as no row), and its approval (naming the request)
// starts the teammate's implementation turn.
// TeamDelete is refused while teammates run; once both are asked to shut down and have left, it
// removes the team. Nothing of it puts a question to the user but the lead's own shell steps,
// which keep its turns running while the teammates write (an idle lead would approve the plan
// itself as soon as it read the request).
TEST_F(TuiTeamsE2e, OnlyTheLeadApprovesAPlanAndTheTeamGoesOnlyOnceNobodyRuns) {
  Script script;
  ScriptedResponse approve =
      invoke("approve", "SendMessage",
             {{"to", "ann"},
              {"message", {{"type", "plan_approval_response"}, {"request_id", "{{rid}}"}, {"approve", true}}}});
  approve.captures = {{"rid", "(plan-approval-ann-[0-9]+)"}};
  script.responses = {
      // A turn reads the inbox of the team that was there when it began: the team comes first.
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "plans"}}),
      text_response("Team formed."),
      tool_use_response("ann", "Agent", {{"name", "ann"}, {"prompt", "Design the cache."}, {"mode", "plan"}}),
      tool_use_response("mal", "Agent", {{"name", "mal"}, {"prompt", "Get ann going."}}),
      wait_at_gate("planned"),
      text_response("Started."),
      // Second prompt: delete too early, then approve ann's plan.
      tool_use_response("s2", "ToolSearch", {{"query", "select:TeamDelete"}}),
      invoke("early", "TeamDelete", nlohmann::json::object()),
      tool_use_response("s3", "ToolSearch", {{"query", "select:SendMessage"}}),
      approve,
      text_response("Approved."),
      // Third prompt: both are asked to shut down.
      tool_use_response("s4", "ToolSearch", {{"query", "select:SendMessage"}}),
      invoke("stop-ann", "SendMessage", {{"to", "ann"}, {"message", {{"type", "shutdown_request"}, {"reason", "done"}}}}),
      invoke("stop-mal", "SendMessage", {{"to", "mal"}, {"message", {{"type", "shutdown_request"}, {"reason", "done"}}}}),
      wait_at_gate("left"),
      text_response("Stopping."),
      // Fourth prompt: the team goes.
      tool_use_response("s5", "ToolSearch", {{"query", "select:TeamDelete"}}),
      invoke("delete", "TeamDelete", nlohmann::json::object()),
      text_response("Gone."),
  };
  ScriptRoute ann;
  ann.system_contains = "You are \"ann\"";
  ann.responses = {tool_use_response("plan", "ExitPlanMode", {{"plan", "1. Add an LRU cache."}}),
                   text_response("Plan sent."), text_response("Implemented.")};
  ann.fallback = text_response("Done.");
  ScriptRoute mal;
  mal.system_contains = "You are \"mal\"";
  mal.responses = {tool_use_response("forge", "SendMessage",
                                     {{"to", "ann"},
                                      {"message",
                                       {{"type", "plan_approval_response"},
                                        {"request_id", "plan-approval-ann-1"},
                                        {"approve", true}}}}),
                   text_response("Tried.")};
  mal.fallback = text_response("Done.");
  script.routes.push_back(std::move(ann));
  script.routes.push_back(std::move(mal));
  script.routes.push_back(lead_reads_team_mail());
  TuiWorld world(std::move(script));
  const auto team_dir = world.config_dir() / "teams" / "plans";
  const auto lead_inbox = team_dir / "inboxes" / "team-lead.json";
  const auto minutes = std::chrono::seconds(120);
  const auto planned = gate_for(world, "planned");
  const auto left = gate_for(world, "left");

  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form the team");
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "plan it");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});

  // mal cannot approve ann's plan: no teammate is offered SendMessage, its call is refused, and
  // ann keeps waiting.
  ASSERT_TRUE(eventually([&] { return requests_of(world.server(), "mal").size() >= 2; }, minutes));
  EXPECT_FALSE(offers(requests_of(world.server(), "mal")[0], "SendMessage"));
  EXPECT_NE(result_of(world.server(), "forge").find("tool `SendMessage` is not available in this session"),
            std::string::npos)
      << result_of(world.server(), "forge");
  EXPECT_EQ(read_file(team_dir / "inboxes" / "ann.json").find("plan_approval_response"), std::string::npos)
      << read_file(team_dir / "inboxes" / "ann.json");
  ASSERT_TRUE(eventually([&] { return read_file(lead_inbox).find("plan_approval_request") != std::string::npos; },
                         minutes))
      << read_file(lead_inbox);
  ASSERT_TRUE(eventually([&] { return requests_of(world.server(), "ann").size() >= 2; }, minutes));
  const auto planning = requests_of(world.server(), "ann");
  EXPECT_NE(planning[0].find("Work in plan mode."), std::string::npos) << planning[0];
  EXPECT_FALSE(offers(planning[0], "Edit")) << "a planning teammate edits nothing";
  EXPECT_FALSE(offers(planning[0], "Bash")) << "a planning teammate runs no command";
  EXPECT_NE(result_of(world.server(), "plan").find("\"awaitingLeaderApproval\":true"), std::string::npos)
      << result_of(world.server(), "plan");
  // Both have ended their turns; the lead's next request takes everything they sent.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_file(lead_inbox);
        return text.find("ann idle") != std::string::npos && text.find("mal idle") != std::string::npos;
      },
      minutes))
      << read_file(lead_inbox);
  const std::size_t before = world.server().requests().size();
  open_gate(planned);
  ASSERT_TRUE(pane->wait_for("Started.", minutes)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(unread_in(lead_inbox), 0u) << read_file(lead_inbox);

  // A request of the lead's carries the request; TeamDelete is refused while both run.
  submit(*pane, "review");
  ASSERT_TRUE(pane->wait_for("Approved.", minutes)) << pane->screen();
  EXPECT_EQ(pane->screen().find("[Plan Approval Request from ann]"), std::string::npos) << pane->screen();
  bool carried = false;
  const auto recorded = world.server().requests();
  for (std::size_t i = before; i < recorded.size(); ++i) {
    const std::string& body = recorded[i].body;
    if (body.find("You are \\\"") == std::string::npos && body.find("plan_approval_request") != std::string::npos)
      carried = true;
  }
  EXPECT_TRUE(carried) << "the lead's request carries ann's plan approval request";
  const std::string early = result_of(world.server(), "early");
  EXPECT_NE(early.find("cannot delete team `plans` while teammates are still active: "), std::string::npos) << early;
  EXPECT_NE(early.find("ann"), std::string::npos) << early;
  EXPECT_NE(early.find("mal"), std::string::npos) << early;
  EXPECT_TRUE(std::filesystem::exists(team_dir / "config.json"));
  EXPECT_EQ(result_of(world.server(), "approve"), "{\"message\":\"Message sent to ann\",\"success\":true,\"target\":\"ann\"}");

  // The approval starts ann's implementation turn, with the edit tools back.
  ASSERT_TRUE(eventually([&] { return requests_of(world.server(), "ann").size() >= 3; }, minutes));
  const std::string implement = requests_of(world.server(), "ann")[2];
  EXPECT_NE(implement.find("was approved. Proceed with implementation.\\n\\nOriginal task:\\nDesign the cache."),
            std::string::npos)
      << implement;
  EXPECT_TRUE(offers(implement, "Edit")) << "an approved teammate may edit";
  // Her idle notice after it reaches the lead in the review's last request or in a turn of its own.
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(lead_inbox).find("ann idle \u00b7 Implemented.") != std::string::npos &&
               unread_in(lead_inbox) == 0;
      },
      minutes))
      << read_file(lead_inbox);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // Both are asked to shut down, leave the team file, and the team can go.
  submit(*pane, "wrap up");
  ASSERT_TRUE(pane->wait_for("Allow Bash?", minutes)) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(eventually(
      [&] {
        const std::string team = read_file(team_dir / "config.json");
        return team.find("\"ann\"") == std::string::npos && team.find("\"mal\"") == std::string::npos;
      },
      minutes))
      << read_file(team_dir / "config.json");
  open_gate(left);
  ASSERT_TRUE(pane->wait_for("Stopping.", minutes)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "delete the team");
  ASSERT_TRUE(pane->wait_for("Gone.", minutes)) << pane->screen();
  EXPECT_EQ(result_of(world.server(), "delete"),
            "{\"message\":\"Deleted team `plans`\",\"success\":true,\"team_name\":\"plans\"}");
  EXPECT_FALSE(std::filesystem::exists(team_dir));
  EXPECT_EQ(pane->screen().find("Tab: append text"), std::string::npos) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// A teammate's plan waiting for approval is answered from the Agent View by number, as its peek
// says: 2 asks for changes, 1 approves it, and the teammate goes on with the answer each time. A
// reply starting with "!" is a command for the agent, which a teammate refuses. The lead's turn
// waits in a shell step meanwhile: an idle lead would approve the plan itself as soon as it read
// the request.
TEST_F(TuiTeamsE2e, TheAgentViewAnswersATeammatesPlanByNumber) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "plans"}}),
      text_response("Team formed."),
      tool_use_response("ann", "Agent", {{"name", "ann"}, {"prompt", "Design the cache."}, {"mode", "plan"}}),
      wait_at_gate("answered"),
      text_response("Done waiting."),
  };
  ScriptRoute ann;
  ann.system_contains = "You are \"ann\"";
  ann.responses = {tool_use_response("plan", "ExitPlanMode", {{"plan", "1. Add an LRU cache."}}),
                   text_response("Plan sent."),
                   tool_use_response("plan2", "ExitPlanMode", {{"plan", "1. Add an LRU cache with a size cap."}}),
                   text_response("Plan sent again."), text_response("Implemented.")};
  ann.fallback = text_response("Done.");
  script.routes.push_back(std::move(ann));
  script.routes.push_back(lead_reads_team_mail());
  TuiWorld world(std::move(script));
  const auto minutes = std::chrono::seconds(120);
  auto ann_requests = [&] { return requests_of(world.server(), "ann"); };
  const auto answered = gate_for(world, "answered");
  const auto lead_inbox = world.config_dir() / "teams" / "plans" / "inboxes" / "team-lead.json";

  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form the team");
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "plan it");
  ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return ann_requests().size() >= 2; }, minutes));

  submit(*pane, "/agent-view");
  ASSERT_TRUE(pane->wait_for(" Agent View ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Needs input", minutes)) << pane->screen();
  // Her peek says what the digits answer.
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("2. reject / request changes")) << pane->screen();
  EXPECT_NE(pane->screen().find("1. approve plan"), std::string::npos) << pane->screen();
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("peek panel hidden")) << pane->screen();
  pane->keys({"2"});
  ASSERT_TRUE(pane->wait_for("answered task option 2 for ")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return ann_requests().size() >= 3; }, minutes));
  EXPECT_NE(ann_requests()[2].find("was rejected. Revise the plan and call ExitPlanMode again.\\n\\nFeedback: "
                                   "Please revise the plan."),
            std::string::npos)
      << ann_requests()[2];

  // She plans again; this time 1 approves.
  ASSERT_TRUE(eventually([&] { return ann_requests().size() >= 4; }, minutes));
  ASSERT_TRUE(pane->wait_for("Needs input", minutes)) << pane->screen();
  pane->keys({"1"});
  ASSERT_TRUE(pane->wait_for("answered task option 1 for ")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return ann_requests().size() >= 5; }, minutes));
  EXPECT_NE(ann_requests()[4].find("was approved. Proceed with implementation."), std::string::npos)
      << ann_requests()[4];
  EXPECT_TRUE(offers(ann_requests()[4], "Edit")) << "an approved teammate may edit";

  // "!" and a command: a teammate takes no command this way, and says why.
  pane->keys({"Space"});
  ASSERT_TRUE(pane->wait_for("peek panel shown")) << pane->screen();
  pane->keys({"r"});
  ASSERT_TRUE(pane->wait_for("reply to selected in-process agent")) << pane->screen();
  pane->type("!ls");
  ASSERT_TRUE(pane->wait_for("!ls")) << pane->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("failed to run bash in ")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("in_process_teammate task, not a local Agent worker")) << pane->screen();
  pane->keys({"Right"});
  ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
  // Once her implementation turn has ended the lead goes on; its last request takes what she sent.
  ASSERT_TRUE(eventually([&] { return read_file(lead_inbox).find("ann idle \u00b7 Implemented.") != std::string::npos; },
                         minutes));
  open_gate(answered);
  ASSERT_TRUE(pane->wait_for("Done waiting.", minutes)) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(unread_in(lead_inbox), 0u) << read_file(lead_inbox);
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// Two teammates work the team's one task list: each of the five tasks the lead creates is claimed
// once, by one of them, and the panel above the composer shows them all taken. The lead's turn
// waits until both have ended every turn (the first and five claims, an idle notice each), so its
// last request takes their notices and nothing comes after it.
TEST_F(TuiTeamsE2e, TwoTeammatesClaimEveryTaskOfTheListOnce) {
  Script script;
  script.responses = {
      tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
      invoke("create", "TeamCreate", {{"team_name", "crew"}}),
      text_response("Crew formed."),
  };
  for (const char* subject : {"one", "two", "three", "four", "five"}) {
    script.responses.push_back(
        tool_use_response(std::string("c-") + subject, "TaskCreate", {{"subject", subject}, {"description", ""}}));
  }
  script.responses.push_back(tool_use_response("x", "Agent", {{"name", "x"}, {"prompt", "Take tasks."}}));
  script.responses.push_back(tool_use_response("y", "Agent", {{"name", "y"}, {"prompt", "Take tasks."}}));
  script.responses.push_back(wait_at_gate("claimed"));
  script.responses.push_back(text_response("Crew working."));
  for (const char* who : {"x", "y"}) {
    ScriptRoute route;
    route.system_contains = std::string("You are \"") + who + "\"";
    route.fallback = text_response("Done.");
    script.routes.push_back(std::move(route));
  }
  script.routes.push_back(lead_reads_team_mail());
  TuiWorld world(std::move(script));
  const auto list_dir = world.config_dir() / "tasks" / "crew";
  const auto lead_inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
  const auto claimed_all = gate_for(world, "claimed");
  auto owners = [&] {
    std::vector<std::string> out;
    for (int id = 1; id <= 5; ++id) {
      const std::string text = read_file(list_dir / (std::to_string(id) + ".json"));
      auto task = nlohmann::json::parse(text, nullptr, false);
      if (task.is_discarded() || task.value("status", "") != "in_progress") return std::vector<std::string>{};
      out.push_back(task.value("owner", ""));
    }
    return out;
  };

  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form a crew");
  ASSERT_TRUE(pane->wait_for("Crew formed.")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "split the work");
  ASSERT_TRUE(pane->wait_for("Allow Bash?", std::chrono::seconds(120))) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(eventually([&] { return owners().size() == 5; }, std::chrono::seconds(120)));
  for (const std::string& owner : owners()) EXPECT_TRUE(owner == "x" || owner == "y") << owner;

  // Each task was handed out once: five claim turns in all, one per task.
  std::vector<std::string> claimed;
  auto count_claims = [&] {
    claimed.clear();
    for (const char* who : {"x", "y"}) {
      for (const std::string& body : requests_of(world.server(), who)) {
        const std::string prompt = last_user_text(nlohmann::json::parse(body));
        if (!prompt.starts_with("Complete all open tasks.")) continue;
        const auto hash = prompt.find('#');
        if (hash != std::string::npos) claimed.push_back(prompt.substr(hash + 1, 1));
      }
    }
    return claimed.size() >= 5;
  };
  ASSERT_TRUE(eventually(count_claims, std::chrono::seconds(120)));
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  ASSERT_TRUE(eventually([&] { return count_of(read_file(lead_inbox), "idle_notification") >= 7; },
                         std::chrono::seconds(120)))
      << read_file(lead_inbox);
  open_gate(claimed_all);
  ASSERT_TRUE(pane->wait_for("Crew working.", std::chrono::seconds(120))) << pane->screen();
  ASSERT_TRUE(pane->wait_for("5 tasks (0 done, 5 in progress, 0 open)")) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

// The rows from the one that holds `heading` up to the next row of the transcript (a prompt, an
// answer, another teammate row or the composer), each trimmed, the heading's row from the heading
// on, the blank lines between rows dropped.
std::vector<std::string> rows_from(const std::string& screen, const std::string& heading) {
  std::vector<std::string> out;
  std::istringstream lines(screen);
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(' ');
    const std::string trimmed =
        first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(' ') - first + 1);
    if (!in) {
      if (const auto at = line.find(heading); at != std::string::npos) {
        in = true;
        out.push_back(line.substr(at, line.find_last_not_of(' ') + 1 - at));
      }
      continue;
    }
    if (trimmed.starts_with("\u25CF") || trimmed.starts_with("\u250C") || trimmed.find("\u276F") != std::string::npos)
      break;
    out.push_back(trimmed);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A teammate's plan request is what the lead (and the user, who can answer it in the Agent View)
// is asked to approve: its row shows the plan whole under the request's heading, with the file it
// names, whether the lead was idle when it came or busy (it waits in the queue meanwhile: the turn
// that formed the team does not read its inbox, and the idle interface reads it once that turn has
// ended), in the transcript view, and after --continue; while it waits, the Agent View's peek
// shows the plan its digits would answer.
TEST_F(TuiTeamsE2e, APlanRequestRowShowsThePlanItAsksToApprove) {
  const std::string plan = "1. Cache `Map<K, V>` lookups & keep \"64\" entries.\n\n2. Evict the oldest entry.";
  const std::string heading = "[Plan Approval Request from ann]";
  const std::vector<std::string> rows = {heading, "1. Cache `Map<K, V>` lookups & keep \"64\" entries.", "",
                                         "2. Evict the oldest entry.", "Plan file: <inline-plan>"};
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "taken by a running turn" : "read by the idle interface");
    Script script;
    script.responses = {
        tool_use_response("s1", "ToolSearch", {{"query", "select:TeamCreate"}}),
        invoke("create", "TeamCreate", {{"team_name", "crew"}}),
        tool_use_response("spawn", "Agent", {{"name", "ann"}, {"prompt", "Design the cache."}, {"mode", "plan"}}),
    };
    if (busy) script.responses.push_back(wait_at_gate("planned"));
    script.responses.push_back(text_response("Team formed."));
    ScriptRoute ann;
    ann.system_contains = "You are \"ann\"";
    ScriptedResponse asks = tool_use_response("plan", "ExitPlanMode", {{"plan", plan}});
    // An idle lead: she asks once the turn that spawned her has sent its last request.
    if (!busy) asks.after_request_containing = "\"tool_use_id\":\"spawn\"";
    ann.responses = {asks, text_response("Plan sent.")};
    ann.fallback = text_response("Done.");
    script.routes.push_back(std::move(ann));
    script.routes.push_back(lead_reads_team_mail());
    TuiWorld world(std::move(script));
    const auto lead_inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
    const auto minutes = std::chrono::seconds(120);
    std::filesystem::path go;
    if (busy) go = gate_for(world, "planned");

    auto pane = world.start("", 120, 40);
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    submit(*pane, "form a team");
    if (busy) {
      ASSERT_TRUE(pane->wait_for("Allow Bash?")) << pane->screen();
      pane->keys({"Enter"});
      ASSERT_TRUE(eventually(
          [&] { return read_file(lead_inbox).find("plan_approval_request") != std::string::npos; }, minutes));
      // While it waits, its one queued row says what it is, and the Agent View, whose digits answer
      // it, shows the plan whole beside them, wrapped at the peek's edge.
      ASSERT_TRUE(pane->wait_for("\u23BF " + heading)) << pane->screen();
      submit(*pane, "/agent-view");
      ASSERT_TRUE(pane->wait_for("Needs input", minutes)) << pane->screen();
      pane->keys({"Space"});
      ASSERT_TRUE(pane->wait_for("1. approve plan")) << pane->screen();
      for (const char* piece : {"plan:", "1. Cache `Map<K, V>` lookups & keep", "entries.", "2. Evict the oldest entry."})
        EXPECT_NE(pane->screen().find(piece), std::string::npos) << piece << "\n" << pane->screen();
      pane->keys({"Space"});
      ASSERT_TRUE(pane->wait_for("peek panel hidden")) << pane->screen();
      pane->keys({"Right"});
      ASSERT_TRUE(pane->wait_gone(" Agent View ")) << pane->screen();
      open_gate(go);
    }
    ASSERT_TRUE(pane->wait_for("Team formed.", minutes)) << pane->screen();
    ASSERT_TRUE(pane->wait_for("Plan file: <inline-plan>", minutes)) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(rows_from(pane->screen(), heading), rows) << pane->screen();
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_for("Agent(ann)")) << pane->screen();
    EXPECT_EQ(rows_from(pane->screen(), heading), rows) << pane->screen();
    pane->keys({"C-o"});
    ASSERT_TRUE(pane->wait_gone("Agent(ann)")) << pane->screen();
    leave(*pane);
    ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();

    auto continued = world.start("--continue", 120, 40);
    ASSERT_TRUE(continued->wait_for("Plan file: <inline-plan>")) << continued->screen();
    EXPECT_EQ(rows_from(continued->screen(), heading), rows) << continued->screen();
    EXPECT_EQ(continued->screen().find("planContent"), std::string::npos) << continued->screen();
    leave(*continued);
    ASSERT_TRUE(continued->wait_for("STTY-DONE")) << continued->screen();
  }
}

// The screen's rows from the one holding `first` to the one holding `last`, trailing blanks cut.
std::vector<std::string> rows_between(const std::string& screen, const std::string& first, const std::string& last) {
  std::vector<std::string> out;
  std::istringstream lines(screen);
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (!in && line.find(first) == std::string::npos) continue;
    in = true;
    out.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    if (line.find(last) != std::string::npos) return out;
  }
  return {};
}

// Two teammates' messages the idle lead reads at one look show as two rows, and go to the model
// together, as the one block of a turn of their own. Continued, the session draws that one stored
// prompt, each message on lines of its own under its sender, in the prompt view and in the
// transcript view.
TEST_F(TuiTeamsE2e, TwoMessagesReadAtOneLookShowAsTheirRowsLiveAndContinued) {
  TuiWorld world(crew_with_bob({text_response("Ready.")}));
  const auto lead_inbox = world.config_dir() / "teams" / "crew" / "inboxes" / "team-lead.json";
  const std::string first = "@bob\u276F first finding", answer = "Noted the team's mail.";
  auto pane = world.start("", 120, 40);
  ASSERT_NO_FATAL_FAILURE(form_crew(world, *pane));
  const std::size_t before = lead_requests(world.server()).size();
  ASSERT_NO_FATAL_FAILURE(
      deliver_together(lead_inbox, {mail_from("bob", "first finding", "the cache misses"),
                                    mail_from("amy", "second finding", "the index is <stale> & slow")}));
  ASSERT_TRUE(pane->wait_until([&](const std::string& s) { return !rows_between(s, first, answer).empty(); }))
      << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  const auto live = rows_between(pane->screen(), first, answer);
  EXPECT_EQ(live, (std::vector<std::string>{"\u276F " + first, "", "\u276F @amy\u276F second finding", "",
                                            "\u25CF " + answer}))
      << pane->screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_for("  the index is <stale> & slow")) << pane->screen();
  EXPECT_EQ(rows_between(pane->screen(), first, answer),
            (std::vector<std::string>{"\u276F " + first, "    the cache misses", "", "\u276F @amy\u276F second finding",
                                      "    the index is <stale> & slow", "", "\u25CF " + answer}))
      << pane->screen();
  pane->keys({"C-o"});
  ASSERT_TRUE(pane->wait_gone("  the index is <stale> & slow")) << pane->screen();
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();

  // The model read both in the one block it reads today.
  const auto asked = lead_requests(world.server());
  ASSERT_GT(asked.size(), before);
  const auto texts = turn_prompt_texts(asked[before]);
  ASSERT_TRUE(texts) << asked[before];
  EXPECT_EQ(*texts, (std::vector<std::string>{
                        "<teammate-message teammate_id=\"bob\" summary=\"first finding\">the cache "
                        "misses</teammate-message>\n\n<teammate-message teammate_id=\"amy\" summary=\"second "
                        "finding\">the index is &lt;stale&gt; &amp; slow</teammate-message>"}))
      << asked[before];

  auto continued = world.start("--continue", 120, 40);
  ASSERT_TRUE(continued->wait_for("@amy\u276F second finding")) << continued->screen();
  EXPECT_EQ(rows_between(continued->screen(), first, answer),
            (std::vector<std::string>{"\u276F " + first, "  @amy\u276F second finding", "", "\u25CF " + answer}))
      << continued->screen();
  continued->keys({"C-o"});
  ASSERT_TRUE(continued->wait_for("  the index is <stale> & slow")) << continued->screen();
  EXPECT_EQ(rows_between(continued->screen(), first, answer),
            (std::vector<std::string>{"\u276F " + first, "    the cache misses", "  @amy\u276F second finding",
                                      "    the index is <stale> & slow", "", "\u25CF " + answer}))
      << continued->screen();
  continued->keys({"C-o"});
  ASSERT_TRUE(continued->wait_gone("  the index is <stale> & slow")) << continued->screen();
  leave(*continued);
  ASSERT_TRUE(continued->wait_for("STTY-DONE")) << continued->screen();
}

}  // namespace
}  // namespace tavik::testing
