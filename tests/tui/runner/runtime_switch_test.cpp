// The reply of /model or /provider: where it is shown.
#include "tui/runner/runtime_switch.hpp"

#include <gtest/gtest.h>

#include "tui/runner/error_lines.hpp"

namespace tavik::tui::runner {
namespace {

// A refused command typed while an agent's conversation is shown is answered under it, where the
// user looks, and kept across its redraws; with the session shown the reply stands in its
// transcript as before. A refusal starts no switch either way.
TEST(RuntimeSwitch, ARefusedCommandIsAnsweredWhereTheUserLooks) {
  const std::string refusal = "Provider \"nosuchthing\" not found. Use /provider list to see available providers.";
  for (const bool agent_shown : {false, true}) {
    SCOPED_TRACE(agent_shown ? "agent shown" : "main shown");
    local_session::LocalEngineSession session;
    App app;
    if (agent_shown) show_an_agent(app);
    run_config_command(app, session, async::LoopHandle{},
                       [&] { return commands::ProviderCommandResult{refusal, true, std::nullopt}; }, "provider");
    if (agent_shown) {
      expect_answered_in_the_agents_view(app, refusal);
    } else {
      EXPECT_EQ(error_lines(app.transcript), std::vector<std::string>{refusal});
    }
    EXPECT_FALSE(app.runtime_switch);
    EXPECT_TRUE(app.transcript_follow);
  }
}

}  // namespace
}  // namespace tavik::tui::runner
