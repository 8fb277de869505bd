// Teams in the interactive interface: the real binary in tmux against one scripted model server
// that serves the lead and the teammate (told apart by the teammate's system prompt). The lead
// forms a team and spawns a teammate; the teammate's message reaches the lead's next request,
// the lead's question reaches the teammate, and its answer the lead's request after that. Messages
// between the lead and its own teammates are put to nobody: no permission question shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

bool eventually(const std::function<bool()>& check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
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
  ScriptRoute bob;
  bob.system_contains = "You are \"bob\"";
  bob.responses = {tool_use_response("b1", "SendMessage", {{"to", "team-lead"}, {"message", "hello from bob"}}),
                   text_response("Greeted."),
                   tool_use_response("b2", "SendMessage", {{"to", "team-lead"}, {"message", "the answer is 42"}}),
                   text_response("Answered.")};
  script.routes.push_back(std::move(bob));
  TuiWorld world(std::move(script));
  const auto inbox = world.config_dir() / "teams" / "tui-team" / "inboxes" / "team-lead.json";
  auto lead_requests = [&] {
    std::vector<std::string> out;
    for (const auto& r : world.server().requests()) {
      if (r.body.find(kBob) == std::string::npos) out.push_back(r.body);
    }
    return out;
  };

  auto pane = world.start("");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  submit(*pane, "form a team");
  ASSERT_TRUE(pane->wait_for("Team formed.")) << pane->screen();
  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("hello from bob") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("idle_notification") != std::string::npos; }));

  const std::size_t before = lead_requests().size();
  submit(*pane, "ask bob");
  ASSERT_TRUE(pane->wait_for("Asked bob.")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Permission required"), std::string::npos) << pane->screen();
  auto asked = lead_requests();
  ASSERT_GT(asked.size(), before);
  EXPECT_NE(asked[before].find("<teammate-message teammate_id=\\\"bob\\\""), std::string::npos) << asked[before];
  EXPECT_NE(asked[before].find("hello from bob</teammate-message>"), std::string::npos) << asked[before];

  ASSERT_TRUE(eventually([&] { return read_file(inbox).find("the answer is 42") != std::string::npos; }));
  const std::size_t third = lead_requests().size();
  submit(*pane, "what did bob say?");
  ASSERT_TRUE(pane->wait_for("Bob says 42.")) << pane->screen();
  auto last = lead_requests();
  ASSERT_GT(last.size(), third);
  EXPECT_NE(last[third].find("the answer is 42</teammate-message>"), std::string::npos) << last[third];
  leave(*pane);
  ASSERT_TRUE(pane->wait_for("STTY-DONE")) << pane->screen();
}

}  // namespace
}  // namespace tavik::testing
