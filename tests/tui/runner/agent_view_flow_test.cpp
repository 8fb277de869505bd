#include "tui/runner/agent_view_flow.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tavik;
using namespace tavik::tui;
using K = agent_view::Action::Kind;

// Shift+Enter is refused before anything is made while a turn runs here or the session is not
// there yet: the view stays open, says why, and the transcript gets nothing.
TEST(DispatchAttached, IsRefusedOnTheStatusLineWhileATurnRunsOrTheSessionIsStarting) {
  struct Case {
    bool turn_running;
    std::string status;
  };
  for (const Case& c : {Case{true, "cannot dispatch and attach while a prompt is running"},
                        Case{false, "failed to create attached background job: no session is running yet"}}) {
    App app;
    app.agent_view.emplace();
    const auto started =
        runner::dispatch_attached(app, nullptr, agent_view::Action::of(K::DispatchAndAttach, {}, "fix the docs"),
                                  c.turn_running);
    EXPECT_FALSE(started) << c.status;
    ASSERT_TRUE(app.agent_view) << c.status;
    EXPECT_EQ(app.agent_view->status_message, c.status);
    EXPECT_TRUE(app.transcript.entries.empty()) << c.status;
    EXPECT_FALSE(app.attached_job) << c.status;
  }
}

}  // namespace
