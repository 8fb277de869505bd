// How the answer to an update check reaches the transcript once the check is over.
#include "tui/runner/update_flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/oneshot.hpp"

namespace tavik::tui::runner {
namespace {

std::vector<std::string> notices(const App& app) {
  std::vector<std::string> out;
  for (const auto& entry : app.transcript.entries)
    if (const auto* line = entry.get_if<protocol::SystemMessage>()) out.push_back(line->content.value_or(""));
  return out;
}

// A check that fails, or whose task ends without sending anything (it threw, or was dropped),
// answers the user who asked for it; one the start-up ran stays out of the transcript. Until the
// check is over nothing is said and the check stays pending.
TEST(UpdateFlow, AFailedOrVanishedCheckAnswersOnlyTheUserWhoAskedForIt) {
  struct Case {
    const char* name;
    bool sends_error;
    bool user_requested;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"vanished, asked", false, true, {"Update check failed: the check ended without a result"}},
      {"vanished, start-up", false, false, {}},
      {"failed, asked", true, true, {"Update check failed: registry unreachable"}},
      {"failed, start-up", true, false, {}},
  };
  for (const Case& c : cases) {
    App app;
    auto [sender, receiver] = async::oneshot<Result<update::UpdateCheckResult>>();
    app.update_checks.push_back(PendingUpdateCheck{std::move(receiver), c.user_requested});
    poll_update_checks(app);
    EXPECT_TRUE(notices(app).empty()) << c.name;
    ASSERT_EQ(app.update_checks.size(), 1u) << c.name;
    if (c.sends_error) {
      (void)sender.send(Error("registry unreachable"));
    } else {
      auto gone = std::move(sender);
    }
    poll_update_checks(app);
    EXPECT_EQ(notices(app), c.shown) << c.name;
    EXPECT_TRUE(app.update_checks.empty()) << c.name;
    EXPECT_FALSE(app.update_notice) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui::runner
