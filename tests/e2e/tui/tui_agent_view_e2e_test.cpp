// The Agent View through the real binary: `tavik agents` lists the jobs a real supervisor and
// worker run, answers a job's waiting question by its number, dispatches a new job, filters,
// switches the grouping, stops and removes a job with Ctrl+X twice, and Esc leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "e2e/tui/tui_jobs.hpp"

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
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("started background job bg-")) << pane->screen();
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
  ASSERT_TRUE(pane->wait_for("stopped " + running + "; press Ctrl+X again within 2s to remove it")) << pane->screen();
  EXPECT_EQ(state(running).value("status", ""), "stopped");
  pane->keys({"C-x"});
  ASSERT_TRUE(pane->wait_for("removed " + running)) << pane->screen();
  EXPECT_FALSE(std::filesystem::exists(world_->config_dir() / "jobs" / running));
  EXPECT_TRUE(std::filesystem::exists(world_->config_dir() / "jobs" / asking));

  // Esc on an empty line leaves `tavik agents`.
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("EXIT=0", kPaneWait, true)) << pane->screen();
}

}  // namespace
}  // namespace tavik::testing
