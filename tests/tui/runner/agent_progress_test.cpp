/*
 * Checks how the app's figures for background agents are put together, keyed by the call that
 * launched each one. Launches sit in app.async_launched_calls; collect_usage_stats matches them
 * with the registry's tasks and writes the results to app.agent_usage, raising
 * app.agent_usage_revision when something changed. For a stored session, note_stored_agents first
 * fills both maps from the transcript, and a later collect_usage_stats must build on that. The
 * helpers make the tasks and transcript entries, and activity_line is also tested alone.
 */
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
  // Copied before the call because t is moved from in the same argument list, whose evaluation
  // order is unspecified: t.id could already be empty when read there.
  const std::string id = t.id;
  registry.register_task(id, std::move(t), {});
}

TEST(AgentProgress, LaunchedAgentsFollowTheirTasks) {
  coordinator::TaskRegistry registry;
  App app;
  // One launch has its id in the second slot and the other in the first; either alone must be
  // enough to find the task.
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
  // Passed as a copy, since running.description is compared again below.
  put(registry, running);
  auto done = agent("a-2", TaskStatus::Completed);
  done.result = json::Value{{"totalTokens", 900}, {"tool_use_count", -2}, {"toolUseCount", 4}};
  put(registry, done);
  runner::collect_usage_stats(app, registry);
  EXPECT_GT(app.agent_usage_revision, first);
  // A reference into the map, so it is read before the next collect_usage_stats call, which may
  // change or drop entries.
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
  // Unlike the -2 above, which let the search go on to the next key, the 0 ends it, so 50 is never
  // reached.
  stopped.result = json::Value{{"total_tokens", 0}, {"totalTokens", 50}};
  // Registering a-2 again replaces its completed snapshot, which is how the state can turn to
  // Stopped.
  put(registry, stopped);
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage.at("call-2").state, BackgroundAgentState::Stopped);
  EXPECT_FALSE(app.agent_usage.at("call-2").total_tokens);

  // A launch that leaves the transcript leaves the map.
  app.async_launched_calls.erase("call-2");
  // The registry still holds a-2 here, so it is the launch map, not the registry, that decides
  // which entries stay.
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage.size(), 1u);
}

// Builds one assistant message with an Agent call per pair. The launch result goes in raw_output,
// where the ids of a stored launch are found; calls is taken by value so that each output can be
// moved out.
protocol::Message launch_entry(std::vector<std::pair<std::string, json::Value>> calls) {
  protocol::AssistantMessage m;
  m.uuid = "a-1";
  for (auto& [id, output] : calls) {
    protocol::AssistantToolUseBlock call;
    call.id = id;
    call.name = "Agent";
    call.input = json::Value{{"description", "scan"}};
    call.raw_output = std::move(output);
    m.message.content.emplace_back(std::move(call));
  }
  return protocol::Message(std::move(m));
}

protocol::Message report_entry(std::string text) {
  protocol::UserMessage m;
  m.uuid = "u-internal-1";
  m.is_meta = true;
  m.message.content.emplace_back(protocol::UserTextBlock{std::move(text)});
  return protocol::Message(std::move(m));
}

// The usage block is passed ready-made and may be empty, as for an agent that reported no counts.
std::string report(const std::string& id, const std::string& status, const std::string& usage) {
  return "<task-notification>\n<task-id>" + id + "</task-id>\n<status>" + status +
         "</status>\n<summary>Agent &quot;scan&quot; " + status + "</summary>\n" + usage + "\n</task-notification>";
}

// A continued session's registry holds none of the agents its Agent calls launched: each launch
// shows the end the session's reports tell, or none when no report came; a task known live
// wins over what is stored.
TEST(AgentProgress, AStoredSessionsLaunchesShowTheEndsItsReportsTell) {
  App app;
  // The key varies because the agent's id must be recognised under task_id, taskId and agentId
  // alike.
  const auto launched = [](const char* task_key, const char* id) {
    return json::Value{{"status", "async_launched"}, {task_key, id}, {"description", "scan"}};
  };
  app.transcript.entries.push_back(launch_entry({{"call-done", launched("task_id", "agent-1")},
                                                 {"call-failed", launched("agentId", "agent-2")},
                                                 {"call-killed", launched("taskId", "agent-3")},
                                                 {"call-unreported", launched("task_id", "agent-4")},
                                                 {"call-live", launched("task_id", "agent-5")}}));
  // Two reports in one turn's prompt, one in another; counts of 0 show no figure.
  app.transcript.entries.push_back(report_entry(
      report("agent-1", "completed", "<usage><total_tokens>15</total_tokens><tool_uses>2</tool_uses></usage>") +
      "\n\n" + report("agent-2", "failed", "<usage><total_tokens>0</total_tokens><tool_uses>0</tool_uses></usage>")));
  // No call here launched agent-9, so its report must add no launch: the count stays at 5. These
  // two reports also follow each other with no gap.
  app.transcript.entries.push_back(report_entry(report("agent-3", "killed", "") + report("agent-9", "completed", "")));
  // Set before note_stored_agents runs, so this launch is already known, and only the other four
  // are added from the transcript.
  app.async_launched_calls["call-live"] = AsyncLaunch{std::string("agent-5"), std::nullopt};

  const std::uint64_t before = app.agent_usage_revision;
  runner::note_stored_agents(app);
  EXPECT_GT(app.agent_usage_revision, before) << "the first frame draws the ends";
  EXPECT_EQ(app.async_launched_calls.size(), 5u);
  EXPECT_EQ(app.async_launched_calls.at("call-failed").agent_id, "agent-2");
  const auto& done = app.agent_usage.at("call-done");
  EXPECT_EQ(done.state, BackgroundAgentState::Done);
  EXPECT_EQ(done.total_tokens, 15u);
  EXPECT_EQ(done.tool_use_count, 2u);
  EXPECT_EQ(app.agent_usage.at("call-failed").state, BackgroundAgentState::Failed);
  EXPECT_FALSE(app.agent_usage.at("call-failed").total_tokens);
  EXPECT_FALSE(app.agent_usage.at("call-failed").tool_use_count);
  EXPECT_EQ(app.agent_usage.at("call-killed").state, BackgroundAgentState::Stopped);
  EXPECT_FALSE(app.agent_usage.contains("call-unreported"));
  EXPECT_FALSE(app.agent_usage.contains("call-live")) << "a launch known live is left to the registry";

  // The registry's refresh keeps the stored ends; a task it holds shows as it stands.
  coordinator::TaskRegistry registry;
  // Only agent-5 is registered. The ended launches have no task, yet must not fall back to
  // Launched; call-unreported, with no stored end, does get that state.
  put(registry, agent("agent-5", TaskStatus::Running, 40));
  runner::collect_usage_stats(app, registry);
  EXPECT_EQ(app.agent_usage.at("call-done").total_tokens, 15u);
  EXPECT_EQ(app.agent_usage.at("call-killed").state, BackgroundAgentState::Stopped);
  EXPECT_EQ(app.agent_usage.at("call-unreported").state, BackgroundAgentState::Launched);
  EXPECT_EQ(app.agent_usage.at("call-live").state, BackgroundAgentState::Running);
  EXPECT_EQ(app.agent_usage.at("call-live").total_tokens, 40u);
}

TEST(AgentProgress, ActivityLineIsTheLastNonBlankLineCut) {
  EXPECT_EQ(runner::activity_line("first\r\nsecond  \r\n \n"), "second");
  EXPECT_EQ(runner::activity_line("   \n\t"), std::nullopt);
  // Exactly at the limit of 160, so nothing is cut and no dots are added.
  const std::string exact(160, 'x');
  EXPECT_EQ(runner::activity_line(exact), exact);
  EXPECT_EQ(runner::activity_line(std::string(200, 'y')), std::string(160, 'y') + "...");
  // The two-byte character sits at bytes 170 and 171, past the cut at 160, so it is dropped whole
  // and only plain letters remain before the dots.
  EXPECT_EQ(runner::activity_line(std::string(170, 'z') + "\u00e9"), std::string(160, 'z') + "...");
}

}  // namespace
