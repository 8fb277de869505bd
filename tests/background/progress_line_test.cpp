// Progress lines of a job's session updates, and how recording an update moves a running job's
// summary at most every 15 seconds.
#include <gtest/gtest.h>

#include <algorithm>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/job_summary.hpp"
#include "background/progress_line.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

namespace p = protocol;
namespace acp = protocol::acp;

// Builds session updates by hand, passes them through the progress-line and summary code, and
// checks the text and events that come out. Tests that need a stored job make one with create_job
// in their own temporary directory, write to it through the recording or append functions, and
// then reread the state and the log from there. The job's status and the time stamp of its last
// summary decide whether an update may move the summary, so tests set those first with
// mutate_job_state. The remaining tests work in memory on single updates, a fixed prompt or a list
// of events.
p::ToolCall call(p::ToolKind kind, p::ToolCallStatus status, std::string title) {
  p::ToolCall c;
  c.tool_call_id = "t1";
  c.kind = kind;
  c.status = status;
  c.title = std::move(title);
  return c;
}

// The order of the pairs is kept because the chosen line depends on it: with two pending entries
// the first is shown, while a completed one gives way to the one in progress. Priority is the same
// throughout, so it cannot affect a case.
p::Plan plan(std::vector<std::pair<std::string, p::PlanEntryStatus>> entries) {
  p::Plan out;
  for (auto& [content, status] : entries) out.entries.push_back({content, p::PlanEntryPriority::Medium, status});
  return out;
}

TEST(ProgressLine, EachUpdateKindTellsWhatTheJobIsDoing) {
  // One character past the limit: 97 come out as 96 and an ellipsis, while the row with exactly 96
  // comes out whole.
  const std::string long_text(97, 'a');
  p::ToolCallUpdate titled{"t1", p::ToolCallStatus::Completed, std::string("  make test "), {}, {}, {}, {}};
  p::ToolCallUpdate bare{"t1", p::ToolCallStatus::Completed, std::nullopt, {}, {}, {}, {}};
  p::ToolCallUpdate untitled_running{"t1", std::nullopt, std::string("cat a"), {}, {}, {}, {}};
  // A blank title counts as no title, so the line falls back to counting the output object's
  // top-level fields: a, b and c give "3 field(s)".
  p::ToolCallUpdate output_only{"t1", std::nullopt, std::string(" "),
                                {},   {},           json::Value{{"a", 1}, {"b", 2}, {"c", 3}}, {}};
  p::ToolCallUpdate nothing{"t1", std::nullopt, std::nullopt, {}, {}, {}, {}};
  // This link follows a blank text block in the queued message, so its row shows that blank blocks
  // are skipped and that the link's name, not its uri, goes into the line.
  acp::ResourceLinkContent link;
  link.uri = "file:///a";
  link.name = "a.txt";
  // A missing line means the update has nothing to show. That differs from a line with an empty
  // tail: a failed call with an empty title still gives "failed: ".
  struct Case {
    p::SessionUpdate update;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {p::AgentMessageChunk{acp::ContentBlock::text("  All done  ")}, "responding: All done"},
      {p::AgentMessageChunk{acp::ContentBlock::text(" \n ")}, std::nullopt},
      {p::AgentMessageChunk{acp::ContentBlock::text(std::string(96, 'b'))}, "responding: " + std::string(96, 'b')},
      {p::AgentMessageChunk{acp::ContentBlock::text(long_text)}, "responding: " + std::string(96, 'a') + "\u2026"},
      {p::AgentMessageChunk{acp::ContentBlock(acp::ImageContent{"image/png", "AA", {}, {}})}, "responding: image"},
      {p::QueuedUserMessage{"u", {acp::ContentBlock::text(" "), acp::ContentBlock(link)}, {}},
       "queued reply: resource a.txt"},
      {p::ThinkingDelta{"  weighing it  "}, "thinking: weighing it"},
      {p::ThinkingDelta{"   "}, std::nullopt},
      {p::ThinkingEnd{}, std::nullopt},
      {call(p::ToolKind::Execute, p::ToolCallStatus::InProgress, "  make test  "), "running: make test"},
      {call(p::ToolKind::Other, p::ToolCallStatus::InProgress, "x"), "using tool: x"},
      {call(p::ToolKind::Read, p::ToolCallStatus::Pending, "a.cpp"), "preparing: a.cpp"},
      {call(p::ToolKind::Read, p::ToolCallStatus::Failed, ""), "failed: "},
      {titled, "tool completed: make test"},
      {bare, "tool completed"},
      {untitled_running, "tool: cat a"},
      {output_only, "tool output: 3 field(s)"},
      {nothing, std::nullopt},
      {p::CompactingStarted{4}, "compacting context"},
      {p::CompactingDone{2, true, std::nullopt}, "compacted context"},
      {plan({{"first", p::PlanEntryStatus::Pending}, {"second", p::PlanEntryStatus::Pending}}), "plan: first"},
      {plan({{"first", p::PlanEntryStatus::Completed}, {"second", p::PlanEntryStatus::InProgress}}), "plan: second"},
      {plan({}), std::nullopt},
      {p::ContextReset{}, "context reset"},
      {p::SessionInfoUpdate{std::string(" Fix the build "), {}, {}}, "session: Fix the build"},
      {p::SessionInfoUpdate{std::string("  "), {}, {}}, std::nullopt},
      {p::TokenUsage{1, 2}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(describe_session_update(cases[i].update), cases[i].line) << "case " << i;
  }
}

TEST(ProgressLine, ARunningJobsSummaryFollowsItsProgressAtMostEveryFifteenSeconds) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "a job", "/r", {}, std::nullopt).value();
  // The change edits the callback's own copy of the state, and returning that copy is what hands
  // it to the store.
  const auto set = [&](std::function<void(JobState&)> change) {
    return mutate_job_state(dir.path(), job.job_id,
                            [&](JobState s) -> Result<JobState> {
                              change(s);
                              return s;
                            })
        .value();
  };
  // The limit of 100 is far above what this test logs, so the result is the whole log and its
  // order can be compared exactly.
  const auto kinds = [&] {
    std::vector<std::string> out;
    const auto events = read_job_events(dir.path(), job.job_id, 100).value();
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  };
  // A fatal assertion needs a function that returns void, and on failure it leaves only this
  // lambda, not the test.
  const auto record = [&](p::SessionUpdate u) {
    ASSERT_TRUE(record_session_update(dir.path(), job.job_id, {"sess-1", std::move(u)}));
  };

  // Not running yet: the update is logged, the summary stays.
  set([](JobState& s) { s.status = JobStatus::NeedsInput; });
  record(p::AgentMessageChunk{acp::ContentBlock::text("hello")});
  EXPECT_FALSE(read_job_state(dir.path(), job.job_id)->summary);

  set([](JobState& s) { s.status = JobStatus::Running; });
  // Blank thinking gives no line, so it is logged without starting the 15 seconds. If it did start
  // them, the tool call right after it could not set the summary.
  record(p::ThinkingDelta{"  "});
  record(call(p::ToolKind::Execute, p::ToolCallStatus::InProgress, "make test"));
  JobState now = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(now.summary, "running: make test");
  // Fatal because the stamp is dereferenced further down, when it is moved back.
  ASSERT_TRUE(now.summary_updated_at_ms);
  // Within 15 s the next line only goes to the log.
  record(call(p::ToolKind::Edit, p::ToolCallStatus::InProgress, "a.cpp"));
  now = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(now.summary, "running: make test");
  // Four updates were recorded but only the third, "make test", is followed by a summary event.
  // The changes made through set leave no event of their own.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"created", "session_update", "session_update", "session_update",
                                               "summary_updated", "session_update"}));
  // Once the last line is 15 s old, the next one takes its place.
  set([](JobState& s) { s.summary_updated_at_ms = *s.summary_updated_at_ms - kProgressSummaryEveryMs; });
  // The stored stamp was moved back by the whole interval instead of sleeping, so the same update
  // that was held back above now gets through.
  record(call(p::ToolKind::Edit, p::ToolCallStatus::InProgress, "a.cpp"));
  EXPECT_EQ(read_job_state(dir.path(), job.job_id)->summary, "editing: a.cpp");
  // A limit of 1 gives the newest event, which shows that the summary event is written after the
  // update that caused it.
  EXPECT_EQ(read_job_events(dir.path(), job.job_id, 1)->back().data, (json::Value{{"summary", "editing: a.cpp"}}));
}

// A batch of updates is logged in order and counted, and the job takes the progress line the first
// describable one gives (a blank or silent update before it is passed over), its "summary_updated"
// right after that update, as when the updates come one at a time: the rest fall in the quiet
// spell it starts.
TEST(ProgressLine, ABatchIsLoggedInOrderAndItsFirstProgressLineIsTaken) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "a job", "/r", {}, std::nullopt).value();
  // The job has to be running before the batch arrives; in any other status tried here the summary
  // stays unset.
  mutate_job_state(dir.path(), job.job_id, [](JobState s) -> Result<JobState> {
    s.status = JobStatus::Running;
    return s;
  }).value();
  // The first update has no line, the second gives "running: make test", and the last two could be
  // described but come too soon after it.
  const std::vector<p::SessionUpdateParams> batch = {
      {"sess-1", p::ThinkingDelta{"  "}},
      {"sess-1", call(p::ToolKind::Execute, p::ToolCallStatus::InProgress, "make test")},
      {"sess-1", p::AgentMessageChunk{acp::ContentBlock::text("one")}},
      {"sess-1", call(p::ToolKind::Edit, p::ToolCallStatus::InProgress, "a.cpp")},
  };
  ASSERT_TRUE(record_session_updates(dir.path(), job.job_id, batch));
  const JobState now = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(now.summary, "running: make test");
  const auto events = read_job_events(dir.path(), job.job_id, 100).value();
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"created", "session_update", "session_update", "summary_updated",
                                             "session_update", "session_update"}));
  // The counter includes the summary event as well as the updates: 1 created, 4 updates and 1
  // summary make 6.
  EXPECT_EQ(now.event_count, events.size());
  // Index 0 is "created" and 1 the blank thinking, so the tool call is at 2, its summary at 3 and
  // the final edit at 5.
  EXPECT_EQ(events[2].data.at("update").at("title"), "make test");
  EXPECT_EQ(events[3].data, (json::Value{{"summary", "running: make test"}}));
  EXPECT_EQ(events[5].data.at("update").at("title"), "a.cpp");
  // In the quiet spell the next batch goes out whole, counted with the rest.
  ASSERT_TRUE(record_session_updates(dir.path(), job.job_id, batch));
  // The log held 6 events and the batch adds 4, giving 10. An eleventh would mean that a summary
  // event was written inside the quiet spell.
  EXPECT_EQ(read_job_events(dir.path(), job.job_id, 100)->size(), events.size() + batch.size());
  EXPECT_EQ(read_job_state(dir.path(), job.job_id)->event_count, events.size() + batch.size());
  EXPECT_EQ(read_job_events(dir.path(), job.job_id, 1)->back().kind, "session_update");
  // An empty batch succeeds and leaves the count alone.
  EXPECT_TRUE(record_session_updates(dir.path(), job.job_id, {}));
  EXPECT_EQ(read_job_state(dir.path(), job.job_id)->event_count, events.size() + batch.size());
}

// The summary call's instructions are the system's own text, 712 bytes over 18 lines.
TEST(JobSummary, TheInstructionsAreWhole) {
  EXPECT_EQ(kAgentViewSummaryPrompt.size(), 712u);
  // 18 lines hold 17 breaks because the text ends without one, as the next check confirms.
  EXPECT_EQ(std::count(kAgentViewSummaryPrompt.begin(), kAgentViewSummaryPrompt.end(), '\n'), 17);
  EXPECT_TRUE(kAgentViewSummaryPrompt.ends_with("changes to the codebase.\"}"));
}

// The line that stands for a job: its newest final model summary, else its newest progress line,
// judged by the newest 200 events alone.
TEST(JobSummary, TheLatestSummaryPrefersAFinalModelLineOverProgress) {
  struct Ev {
    const char* kind;
    json::Value data;
  };
  const auto update = [](std::string text) {
    return p::serialize_session_update_params({"sess-1", p::AgentMessageChunk{acp::ContentBlock::text(text)}}).value();
  };
  // Without a phase the key is left out altogether, not written as null, which is the form the
  // "without a phase" row is about.
  const auto summary = [](const char* line, std::optional<const char*> phase) {
    json::Value data{{"summary", line}};
    if (phase) data["phase"] = *phase;
    return data;
  };
  struct Case {
    const char* name;
    std::vector<Ev> events;
    std::size_t filler = 0;  // events without a line, appended last
    std::optional<std::string> expected;
  };
  // Events are listed oldest first. The completion summary wins although "later" follows it, and
  // it comes out trimmed; a running one loses even as the newest event, so the newest progress,
  // "second", is used.
  const Case cases[] = {
      {"no events", {}, 0, std::nullopt},
      {"a completion summary beats newer progress",
       {{"agent_view_summary_updated", summary("  fixed login  ", "completion")},
        {"session_update", update("later")}},
       0,
       "fixed login"},
      {"a summary without a phase is final", {{"agent_view_summary_updated", summary("made it", std::nullopt)}}, 0,
       "made it"},
      {"running summaries never win",
       {{"session_update", update("first")},
        {"session_update", update("second")},
        {"agent_view_summary_updated", summary("working on it", "running")}},
       0,
       "responding: second"},
      {"a blank final summary falls through to progress",
       {{"session_update", update("only")}, {"agent_view_summary_updated", summary("   ", "completion")}},
       0,
       "responding: only"},
      {"an unreadable update is skipped",
       {{"session_update", update("readable")}, {"session_update", json::Value{{"sessionId", "s"}}}},
       0,
       "responding: readable"},
      {"only the newest 200 events count",
       {{"agent_view_summary_updated", summary("old news", "completion")}},
       200,
       std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto job = create_job(dir.path(), "a job", "/r", {}, std::nullopt).value();
    for (const Ev& e : c.events) ASSERT_TRUE(append_job_event(dir.path(), job.job_id, e.kind, e.data)) << c.name;
    // With 200 fillers behind it, the completion summary falls outside the newest 200 events. The
    // fillers are themselves "summary_updated" events with text, so the missing result also shows
    // that this kind is not read as a source.
    for (std::size_t i = 0; i < c.filler; ++i)
      ASSERT_TRUE(append_job_event(dir.path(), job.job_id, "summary_updated", json::Value{{"summary", "x"}}));
    EXPECT_EQ(latest_job_summary(dir.path(), job.job_id), c.expected) << c.name;
  }
}

// The summary call rebuilds a job's transcript from its session updates alone: events of other
// kinds (the kind compared exactly) and updates that do not read are passed over.
TEST(JobSummary, TheSessionUpdatesOfAnEventLogAreTakenInOrder) {
  const auto update = [](std::string text) {
    return p::serialize_session_update_params({"sess-1", p::AgentMessageChunk{acp::ContentBlock::text(text)}}).value();
  };
  const std::vector<JobEvent> events = {
      {1, "session_update", update("first")},
      {2, "agent_view_summary_updated", json::Value{{"summary", "x"}}},
      {3, "session_update", json::Value{{"sessionId", "s"}}},
      {4, "Session_Update", update("wrong case")},
      {5, "session_update", update("second")},
      {6, "status_changed", json::Value::object()},
  };
  // The span only views the vector, and each call moves its start past the events it has looked
  // at, so the vector must outlive the loop.
  std::span<const JobEvent> rest(events);
  std::vector<std::string> texts;
  while (auto params = next_session_update(rest)) {
    // The pointer leads into params, which lives for one turn of the loop, so the text is copied
    // out before the next call.
    const auto* chunk = params->update.get_if<p::AgentMessageChunk>();
    ASSERT_NE(chunk, nullptr);
    texts.push_back(chunk->content.get_if<acp::TextContent>()->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  // The call that ended the loop still consumed the trailing "status_changed" event, so nothing is
  // left to look at twice.
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace tavik::background
