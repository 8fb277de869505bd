// Sending the idle session to the background: where its failure is shown.
#include "tui/runner/background_detach.hpp"

#include <gtest/gtest.h>

#include "tui/runner/error_lines.hpp"

#include "local-session/local_session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

// The configuration folder is a file, so no job can be written. While an agent's conversation is
// shown the failure is shown under it, not in the session's transcript behind it; with none
// shown it is in the session's transcript. Either way the session stays.
TEST(BackgroundDetach, AFailureIsShownWhereTheUserLooks) {
  tavik::testing::TempDir home("background-detach");
  const tavik::testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", home.write("not-a-folder", "x"));
  for (const bool agent_shown : {false, true}) {
    SCOPED_TRACE(agent_shown ? "agent shown" : "main shown");
    local_session::LocalEngineSession session;
    session.session_id = "s-1";
    session.cwd = home.path().string();
    App app;
    if (agent_shown) {
      app.attached_agent = AttachedAgent{};
      app.attached_agent->id = "a1";
    }
    detach_idle_session(app, session, std::nullopt, nullptr);
    const std::vector<std::string> main = error_lines(app.transcript);
    const std::vector<std::string> shown = agent_shown ? error_lines(app.attached_agent->view) : main;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("Failed to background session: ")) << shown[0];
    if (agent_shown) {
      EXPECT_TRUE(main.empty());
      // Kept across the redraws of the agent's conversation.
      EXPECT_EQ(app.attached_agent->refusals, shown);
    }
    EXPECT_TRUE(app.transcript_follow);
    EXPECT_EQ(session.session_id, "s-1");
  }
}

}  // namespace
}  // namespace tavik::tui::runner
