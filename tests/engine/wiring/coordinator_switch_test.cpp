// Coordinator mode switched while the engine runs: the conversation's shared filter (the one
// every turn snapshots) and the workers' filter follow the switch both ways, the user's allow and
// deny lists narrow both in and out of the mode, and a turn's snapshot taken before the switch
// keeps what it had.
#include <gtest/gtest.h>

#include "engine/wiring/coordinator_switch.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::engine::wiring {
namespace {

bool allows(const tool::ToolFilter& filter, std::string_view name) { return tool::filter::allows_tool(filter, name, {}); }

TEST(CoordinatorSwitch, BothToolSetsFollowTheSwitchBothWays) {
  CoordinatorSwitch mode(false, std::nullopt, std::string("WebFetch"));
  auto conversation = [&] { return tool::filter::shared_filter_snapshot(mode.conversation_filter()); };
  const tool::ToolFilter before = conversation();
  struct Row {
    const char* tool;
    bool conversation_off, worker_off, conversation_on, worker_on;
  };
  const Row rows[] = {
      {"Bash", true, true, false, true},       {"Edit", true, true, false, true},
      {"Agent", true, true, true, false},      {"SendMessage", true, true, true, false},
      {"ResolveEscalation", true, true, true, false},
      {"EscalateQuestion", true, true, false, true},
      {"Read", true, true, true, true},
      {"WebFetch", false, false, false, false},  // the user's deny list holds in both modes
  };
  for (const Row& r : rows) {
    EXPECT_EQ(allows(conversation(), r.tool), r.conversation_off) << r.tool;
    EXPECT_EQ(allows(mode.worker_filter(), r.tool), r.worker_off) << r.tool;
  }
  mode.set(true);
  EXPECT_TRUE(mode.on());
  EXPECT_TRUE(mode.flag()->load());
  for (const Row& r : rows) {
    EXPECT_EQ(allows(conversation(), r.tool), r.conversation_on) << r.tool;
    EXPECT_EQ(allows(mode.worker_filter(), r.tool), r.worker_on) << r.tool;
  }
  // A snapshot taken before the switch is the running turn's, and keeps its tools.
  EXPECT_TRUE(allows(before, "Bash"));
  mode.set(true);  // again: nothing changes
  EXPECT_FALSE(allows(conversation(), "Bash"));
  mode.set(false);
  EXPECT_FALSE(mode.flag()->load());
  for (const Row& r : rows) {
    EXPECT_EQ(allows(conversation(), r.tool), r.conversation_off) << r.tool;
    EXPECT_EQ(allows(mode.worker_filter(), r.tool), r.worker_off) << r.tool;
  }
}

// Started in the mode (TAVIK_COORDINATOR_MODE), switching it off gives the session its own tools,
// not the coordinator's it started with; an allow list narrows both sets.
TEST(CoordinatorSwitch, LeavingTheModeAStartedInGivesTheSessionsOwnTools) {
  CoordinatorSwitch mode(true, std::string("Read,Bash,Agent"), std::nullopt);
  auto conversation = [&] { return tool::filter::shared_filter_snapshot(mode.conversation_filter()); };
  EXPECT_TRUE(allows(conversation(), "Agent"));
  EXPECT_FALSE(allows(conversation(), "Bash"));
  EXPECT_FALSE(allows(conversation(), "SendMessage"));  // not in the allow list
  EXPECT_TRUE(allows(mode.worker_filter(), "Bash"));
  EXPECT_FALSE(allows(mode.worker_filter(), "Edit"));
  mode.set(false);
  EXPECT_TRUE(allows(conversation(), "Bash"));
  EXPECT_TRUE(allows(conversation(), "Agent"));
  EXPECT_FALSE(allows(conversation(), "Edit"));
  EXPECT_TRUE(allows(mode.worker_filter(), "Agent"));
}

}  // namespace
}  // namespace tavik::engine::wiring
