// An interactive session handed to the background with /bg, continued there by a reply, and
// opened again in the terminal with `tavik attach`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "e2e/tui/tui_jobs.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using TuiBackground = TuiJobsTest;

// One prompt answered in a fresh session, then /bg: the session goes to a job and the interface
// ends. The job's id, with the screen the interface left (empty when something failed).
std::pair<std::string, std::string> answer_then_background(TuiWorld& world) {
  auto pane = world.start("");
  ask(*pane, "hello there");
  if (!pane->wait_for("first answer from the model") || !wait_until_idle(*pane)) return {};
  submit(*pane, "/bg");
  if (!pane->wait_for("EXIT=0", kPaneWait, true)) return {};
  std::smatch m;
  const std::string screen = pane->screen();
  if (!std::regex_search(screen, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)"))) return {};
  return {m[1], screen};
}

TEST_F(TuiBackground, SlashBgHandsTheSessionToAJobThatAReplyContinuesAndAttachOpensAgain) {
  Script script;
  script.responses = {text_response("first answer from the model"), text_response("answer to the reply"),
                      text_response("answer after attaching")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(screen.find("tavik attach " + id), std::string::npos) << screen;
  json s = state(id);
  EXPECT_EQ(s["status"], "idle");
  ASSERT_TRUE(s.contains("sessionId"));
  const std::string session = s["sessionId"];
  EXPECT_NE(events(id).find("\"kind\":\"session_adopted\""), std::string::npos);

  // A reply continues the same session in a background worker.
  auto reply = tavik({"reply", id, "keep going please"});
  EXPECT_EQ(reply.exit_code, 0) << reply.err;
  ASSERT_TRUE(wait_for_state(id, [](const json& j) { return j.value("status", "") == "succeeded"; }))
      << state(id).dump(2);
  EXPECT_EQ(state(id)["sessionId"], session);
  ASSERT_TRUE(world_->server().wait_for_requests(2, 10s));
  // The worker's request carries the earlier conversation.
  EXPECT_NE(world_->server().request_json(1).dump().find("first answer from the model"), std::string::npos);
  const pid_t worker = state(id)["pid"].get<pid_t>();

  // Attach: the lingering worker is ended, the session opens in the terminal with its history.
  auto attached = world_->start("attach " + id);
  ASSERT_TRUE(attached->wait_for("answer to the reply")) << attached->screen();
  EXPECT_NE(events(id).find("\"kind\":\"attach_cleared_lingering_process\""), std::string::npos);
  EXPECT_FALSE(state(id).contains("pid"));
  for (int i = 0; i < 50 && ::kill(worker, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  ask(*attached, "one more thing");
  ASSERT_TRUE(attached->wait_for("answer after attaching")) << attached->screen();
  ASSERT_TRUE(wait_until_idle(*attached)) << attached->screen();
  submit(*attached, "/bg");
  ASSERT_TRUE(attached->wait_for("EXIT=0", kPaneWait, true)) << attached->screen();
  EXPECT_NE(attached->screen().find("backgrounded \u00b7 " + id), std::string::npos) << attached->screen();
  EXPECT_EQ(state(id)["status"], "idle");
  EXPECT_NE(events(id).find("\"kind\":\"session_backgrounded_idle\""), std::string::npos);
}

// /stop in a terminal that took a job over stops that job and shows the Agent View; in one that
// took none over it says what it is for.
TEST_F(TuiBackground, SlashStopStopsTheAttachedJobAndOpensTheAgentView) {
  Script script;
  script.responses = {text_response("first answer from the model")};
  world_ = std::make_unique<TuiWorld>(script);
  const auto [id, screen] = answer_then_background(*world_);
  ASSERT_FALSE(id.empty());

  auto attached = world_->start("attach " + id);
  ASSERT_TRUE(attached->wait_for("first answer from the model")) << attached->screen();
  ask(*attached, "/stop");
  ASSERT_TRUE(attached->wait_for(" Agent View ")) << attached->screen();
  ASSERT_TRUE(attached->wait_for("stopped " + id)) << attached->screen();
  EXPECT_EQ(state(id)["status"], "stopped");
  // Back in the session, nothing is attached any more.
  attached->keys({"Escape"});
  ASSERT_TRUE(attached->wait_gone(" Agent View ")) << attached->screen();
  ask(*attached, "/stop");
  ASSERT_TRUE(attached->wait_for("Cannot stop session: /stop only stops an attached background job"))
      << attached->screen();
  EXPECT_EQ(world_->server().requests().size(), 1u);
}

}  // namespace
}  // namespace tavik::testing
