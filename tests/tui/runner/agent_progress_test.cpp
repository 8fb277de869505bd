#include "tui/runner/agent_progress.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik;
using namespace tavik::tui;
using coordinator::TaskStatus;

coordinator::TaskSnapshot agent(std::string id, TaskStatus status, std::uint64_t tokens = 0, std::uint64_t tools = 0) {
  coordinator::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = coordinator::TaskKind::LocalAgent;
  t.status = status;
  t.description = "deep scan";
  coordinator::AgentTaskDetail detail;
  detail.total_tokens = tokens;
  detail.tool_use_count = tools;
  t.detail = std::move(detail);
  return t;
}

void put(coordinator::TaskRegistry& registry, coordinator::TaskSnapshot t) {
  const std::string id = t.id;
  registry.register_task(id, std::move(t), {});
}

TEST(AgentProgress, LaunchedAgentsFollowTheirTasks) {
  coordinator::TaskRegistry registry;
  App app;
  app.async_launched_calls["call-1"] = AsyncLaunch{std::nullopt, std::string("a-1")};
  app.async_launched_calls["call-2"] = AsyncLaunch{std::string("a-2"), std::nullopt};

  // No task yet: launched, no counts.
  runner::collect_usage_stats(app, registry);
  ASSERT_EQ(app.agent_usage.size(), 2u);
  EXPECT_EQ(app.agent_usage.at("call-1").state, BackgroundAgentState::Launched);
  EXPECT_FALSE(app.agent_usage.at("call-1").total_tokens);
  const std::uint64_t first = app.agent_usage_revision;
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage_revision, first) << "nothing changed, nothing redrawn";

  auto running = agent("a-1", TaskStatus::Running, 1200, 3);
  running.description = "deep scan\n\n  Grep TODO  \n  ";
  running.summary = "Read src/main.cpp";  // the task's result so far is no activity line
  put(registry, running);
  auto done = agent("a-2", TaskStatus::Completed);
  done.result = json::Value{{"totalTokens", 900}, {"tool_use_count", -2}, {"toolUseCount", 4}};
  put(registry, done);
  runner::collect_usage_stats(app, registry);
  EXPECT_GT(app.agent_usage_revision, first);
  const auto& live = app.agent_usage.at("call-1");
  EXPECT_EQ(live.state, BackgroundAgentState::Running);
  EXPECT_EQ(live.activity, "Grep TODO");
  EXPECT_EQ(live.total_tokens, 1200u);
  EXPECT_EQ(live.tool_use_count, 3u);
  EXPECT_EQ(live.description, running.description);
  const auto& finished = app.agent_usage.at("call-2");
  EXPECT_EQ(finished.state, BackgroundAgentState::Done);
  EXPECT_EQ(finished.total_tokens, 900u);  // the result's figure when the task kept none
  EXPECT_EQ(finished.tool_use_count, 4u);  // a negative count is skipped
  EXPECT_FALSE(finished.activity) << "only a running agent shows an activity line";

  // A zero found first hides the count even when a later key holds more; a killed task is stopped.
  auto stopped = agent("a-2", TaskStatus::Killed);
  stopped.result = json::Value{{"total_tokens", 0}, {"totalTokens", 50}};
  put(registry, stopped);
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage.at("call-2").state, BackgroundAgentState::Stopped);
  EXPECT_FALSE(app.agent_usage.at("call-2").total_tokens);

  // A launch that leaves the transcript leaves the map.
  app.async_launched_calls.erase("call-2");
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage.size(), 1u);
}

TEST(AgentProgress, ActivityLineIsTheLastNonBlankLineCut) {
  EXPECT_EQ(runner::activity_line("first\r\nsecond  \r\n \n"), "second");
  EXPECT_EQ(runner::activity_line("   \n\t"), std::nullopt);
  const std::string exact(160, 'x');
  EXPECT_EQ(runner::activity_line(exact), exact);
  EXPECT_EQ(runner::activity_line(std::string(200, 'y')), std::string(160, 'y') + "...");
  EXPECT_EQ(runner::activity_line(std::string(170, 'z') + "\u00e9"), std::string(160, 'z') + "...");
}

}  // namespace
