// What the caller of a worker sees while it runs, with the real spawner and a worker on the
// scripted model server: each file a Read, Edit or Write call names arrives as one activity line
// holding the path alone (an access word in front of it is dropped); a call that names no file
// sends nothing. Then what a worker's event stream leaves in its task, the outcome of a stream
// that ends without one, and what the run's end records after it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/sub_agent_activity.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using namespace tavik;
namespace ts = tavik::testing;

// Stands in for the real tools under their names. The activity lines come from a call's name and
// input, so nothing has to be read or written on disk.
class QuietTool final : public tool::Tool {
 public:
  // The registry receives four of these, told apart by this name alone.
  explicit QuietTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string_view description() const override { return "Does nothing."; }
  std::string_view prompt() const override { return "Does nothing."; }
  // Accepts any object, so even the blank path below reaches the tool as a valid call.
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("done");
  }

 private:
  std::string name_;
};

TEST(WorkerActivityStream, TheCallerSeesEachPathAWorkerTouches) {
  // The replies are given out one per model request. Each tool call makes the worker ask again
  // with the tool's result, and the text reply ends the run, so the five replies make one run of
  // five turns.
  ts::ModelServer server({ts::tool_use_response("c1", "Read", {{"file_path", "/tmp/a.txt"}}),
                          ts::tool_use_response("c2", "Grep", {{"pattern", "x"}}),
                          ts::tool_use_response("c3", "Write", {{"file_path", "  writing /tmp/b.txt "}}),
                          ts::tool_use_response("c4", "Edit", {{"file_path", "   "}}),
                          ts::text_response("Looked.")});
  auto tools = std::make_shared<tool::ToolRegistry>();
  for (const char* name : {"Read", "Grep", "Write", "Edit"}) tools->add(std::make_shared<QuietTool>(name));
  auto spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(
      ts::scripted_worker_engine(server.base_url(), tools), coordinator::new_task_registry(), true);

  // The caller's end of the progress channel. The parent context carries the sender into the
  // worker's run.
  auto [progress, seen] = async::channel<tool::ToolProgressEvent>();
  tool::ToolContext parent = tool::ToolContext{}.with_progress(progress);
  tool::SubAgentRequest request;
  request.prompt = "Look around.";
  request.metadata = json::Value{{"description", "look"}, {"agent_id", "w1"}};

  async::Runtime rt;
  // Blocks until the worker is done, so its events already wait in the channel when they are read
  // below.
  const auto result = rt.block_on(spawner->run_with_context(std::move(request), parent));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "Looked.");

  std::vector<std::string> shown;
  // try_recv does not wait: the loop ends when the channel has nothing more, even though
  // `progress` is still open.
  while (auto event = seen.try_recv()) {
    // Other progress may travel on the same channel and is no part of this check.
    if (event->kind != "sub_agent_activity") continue;
    ASSERT_TRUE(event->data && event->data->is_object());
    // Joins the event's text and its list of lines, so that one comparison covers both and shows
    // that each event holds a single path.
    shown.push_back(event->text.value_or("") + " = " + json::dump((*event->data)["activity_lines"]));
  }
  // "  writing /tmp/b.txt " loses its spaces and the word "writing". The Grep call has no path and
  // the Edit call a blank one, so four calls leave two lines.
  EXPECT_EQ(shown, (std::vector<std::string>{R"(/tmp/a.txt = ["/tmp/a.txt"])", R"(/tmp/b.txt = ["/tmp/b.txt"])"}));
}

namespace co = tavik::coordinator;
namespace we = tavik::coordinator::worker_event;

// With `reset` the text starts a new answer; without it the text is added to what has streamed so
// far.
we::TextDelta piece(std::string text, bool reset = false) { return we::TextDelta{std::move(text), reset}; }
// A finished message together with its token usage, which is empty unless a case is about the
// total.
we::AssistantMessage answer(std::string text, api::RawUsage usage = {}) { return we::AssistantMessage{std::move(text), 0, usage}; }

// The events of one stream, in order (they move: a permission question holds its reply channel).
template <class... E>
std::vector<co::WorkerEvent> events(E&&... e) {
  // Elements of an initializer list can only be copied, which an event holding a reply channel
  // does not allow. The events are therefore moved in one at a time.
  std::vector<co::WorkerEvent> out;
  (out.emplace_back(std::forward<E>(e)), ...);
  return out;
}

// What the tracker returned, next to the state in which it left the task.
struct Tracked {
  co::WorkerOutcome outcome;
  co::TaskSnapshot task;
};

// Runs the stream over `events` (a `Finished` among them ends it; else it closes after the last)
// for a registered local agent "w1".
Tracked track(std::vector<co::WorkerEvent> stream, std::vector<co::AgentActivityEntry> before = {},
              co::TextEntries texts = co::TextEntries::PerMessage, std::uint64_t tool_use_count = 0) {
  // Every run gets a registry of its own, so the id "w1" can be used again for each case.
  auto registry = co::new_task_registry();
  co::TaskSnapshot task;
  task.kind = co::TaskKind::LocalAgent;
  task.status = co::TaskStatus::Running;
  co::AgentTaskDetail detail;
  detail.activity = std::move(before);
  detail.tool_use_count = tool_use_count;
  task.detail = std::move(detail);
  // The task has to exist before the stream is read, since the tracker records by id.
  registry->register_task("w1", std::move(task), async::InterruptSignal{});
  auto [tx, rx] = async::channel<co::WorkerEvent>();
  // All events are queued before the reader starts. Then the sender is moved into `gone`, whose
  // end of scope closes the channel; without that, a stream lacking `Finished` would leave the
  // reader waiting for ever.
  for (auto& event : stream) tx.send(std::move(event));
  { auto gone = std::move(tx); }
  async::Runtime rt;
  Tracked out;
  out.outcome = rt.block_on(co::track_sub_agent_activity(std::move(rx), registry, "w1", std::nullopt, texts));
  // Dereferenced without a check: the task stays registered after its stream has ended.
  out.task = *registry->get_task_snapshot("w1");
  return out;
}

// std::get throws if the task's detail is of another kind, so a test cannot quietly read the wrong
// one.
const co::AgentTaskDetail& agent(const Tracked& t) { return std::get<co::AgentTaskDetail>(t.task.detail); }

// Each stream runs twice: for a tool's worker, which keeps every finished message and follows the
// token total message by message, and for an agent the user talks to, which keeps one entry per
// answer and leaves the token total to the run's end.
TEST(WorkerActivityStream, StreamedAndFinishedTextsLeaveTheirMarks) {
  // Usage in the form that splits the prompt into cache hits and misses. The total is 10 + 5 + 7 =
  // 22.
  api::RawUsage cached;
  cached.prompt_cache_hit_tokens = 10;
  cached.prompt_cache_miss_tokens = 5;
  cached.output_tokens = 7;
  // Usage in the form that counts cache reads and writes beside the input. The total is 100 + 20 +
  // 30 + 1 = 151, so all four parts have to be added.
  api::RawUsage messages;
  messages.input_tokens = 100;
  messages.cache_read_input_tokens = 20;
  messages.cache_creation_input_tokens = 30;
  messages.output_tokens = 1;
  // Stands as the last entry of the activity before the stream, to show how an answer behaves when
  // it follows a message from the user.
  const co::AgentActivityEntry queued{co::AgentActivityEntry::Kind::QueuedMessage, "and the tests?", {}, {}, true, {}};
  using Events = std::function<std::vector<co::WorkerEvent>()>;
  struct Case {
    const char* name;
    // A function and not a list, because tracking consumes the events and each case needs them
    // twice.
    Events events;
    std::optional<std::string> summary;
    std::optional<std::string> live_text;
    std::vector<std::string> texts;         // the activity's Text entries, for a tool's worker
    std::vector<std::string> answer_texts;  // the same, for the user's agent
    std::uint64_t total_tokens;             // for a tool's worker (the user's agent: 0)
    std::string final_text;                 // of the stream that closed without `Finished`
    std::vector<co::AgentActivityEntry> before = {};  // the activity before the stream
  };
  const auto grep = [] { return we::ToolCallStarted{"c1", "Grep", json::Value{{"pattern", "x"}}}; };
  std::vector<Case> cases;
  // Streamed pieces alone leave no entry in either mode. They live in the summary and the live
  // text until a finished message arrives.
  cases.push_back({"pieces grow the summary and the live text", [] { return events(piece("Look", true), piece("ing now")); },
                   "Looking now", "Looking now", {}, {}, 0, "Looking now"});
  cases.push_back({"a new answer starts them again", [] { return events(piece("first", true), piece("second", true)); },
                   "second", "second", {}, {}, 0, "second"});
  // The finished text replaces the streamed one with its line break intact and clears the live
  // text. The 22 tokens are those of `cached`.
  cases.push_back({"a finished answer is the summary whole, and kept",
                   [&] { return events(piece("Two\n", true), answer("Two\n  lines.", cached)); }, "Two\n  lines.",
                   std::nullopt, {"Two\n  lines."}, {"Two\n  lines."}, 22, "Two\n  lines."});
  // Blank or not, the message still sets the summary and the final text, and its 151 tokens count.
  cases.push_back({"a blank answer clears the live text and is not kept",
                   [&] { return events(piece(" ", true), answer("  ", messages)); }, "  ", std::nullopt, {}, {}, 151, "  "});
  cases.push_back({"a blank answer after an answer leaves its entry",
                   [] { return events(answer("one"), answer("  ")); }, "  ", std::nullopt, {"one"}, {"one"}, 0, "  "});
  // The live text is back because a new answer has begun, while the finished one keeps its entry.
  cases.push_back({"text streamed after a finished answer is the last text",
                   [] { return events(answer("done"), piece("more", true)); }, "more", "more", {"done"}, {"done"}, 0, "more"});
  // The piece has no `reset`, yet "done" is not put in front of it: the finished answer has
  // already cleared the live text. The summary set by the tool line is replaced, not extended.
  cases.push_back({"a tool line between answers is replaced by the next text",
                   [&] { return events(answer("done"), grep(), piece("after")); }, "after", "after", {"done"}, {"done"}, 0,
                   "after"});
  // For the user's agent, an answer overwrites the last entry if that entry is itself an answer.
  // In the next case the tool step stands between the two, so nothing is overwritten.
  cases.push_back({"two answers in a row: both kept, or the second takes over the first one's entry",
                   [] { return events(answer("first"), answer("second")); }, "second", std::nullopt, {"first", "second"},
                   {"second"}, 0, "second"});
  cases.push_back({"a tool call between answers keeps both", [&] { return events(answer("one"), grep(), answer("two")); },
                   "two", std::nullopt, {"one", "two"}, {"one", "two"}, 0, "two"});
  // Only the first piece, "Runn", opens the entry; later pieces grow the live text but not the
  // entry. For a tool's worker no entry appears until the message is finished.
  cases.push_back({"the answer to a queued message opens one entry for the user's agent as it streams",
                   [] { return events(piece("Runn", true), piece("ing them")); }, "Running them", "Running them", {},
                   {"Runn"}, 0, "Running them", {queued}});
  // The entry opened with "Runn" is taken over by the finished answer, so the cut-off text does
  // not remain beside it.
  cases.push_back({"the same, finished", [] { return events(piece("Runn", true), answer("Ran them.")); }, "Ran them.",
                   std::nullopt, {"Ran them."}, {"Ran them."}, 0, "Ran them.", {queued}});
  // The 22 tokens of "Second." are gone at the end, since the total is set from each finished
  // message and not summed up, and the blank last one carries no usage. For the user's agent,
  // "First." and "Second." share the entry opened by "Fir", and the blank answer leaves it alone.
  cases.push_back({"two answers to a queued message, then a blank one",
                   [&] { return events(piece("Fir", true), answer("First."), answer("Second.", cached), answer(" ")); },
                   " ", std::nullopt, {"First.", "Second."}, {"Second."}, 0, " ", {queued}});
  for (auto& c : cases) {
    for (const co::TextEntries mode : {co::TextEntries::PerMessage, co::TextEntries::PerAnswer}) {
      const bool per_answer = mode == co::TextEntries::PerAnswer;
      SCOPED_TRACE(std::string(c.name) + (per_answer ? " (the user's agent)" : " (a tool's worker)"));
      // Calling `events` builds a fresh stream for this mode; the earlier run has used up its own.
      const Tracked t = track(c.events(), c.before, mode);
      EXPECT_EQ(t.task.summary, c.summary);
      EXPECT_EQ(agent(t).live_text, c.live_text);
      std::vector<std::string> texts;
      // Tool steps and queued messages are in the activity as well and are passed over here.
      for (const auto& e : agent(t).activity) {
        if (e.kind == co::AgentActivityEntry::Kind::Text) texts.push_back(e.text);
      }
      EXPECT_EQ(texts, per_answer ? c.answer_texts : c.texts);
      EXPECT_EQ(agent(t).total_tokens, per_answer ? 0 : c.total_tokens);
      // No case sends `Finished`, so the outcome is the one made up for an early close, with the
      // last text seen as its final text.
      EXPECT_EQ(t.outcome.status, co::WorkerStatus::Failed);
      EXPECT_EQ(t.outcome.error, std::optional<std::string>("worker event stream closed unexpectedly"));
      EXPECT_EQ(t.outcome.final_text, c.final_text);
      EXPECT_EQ(t.task.status, co::TaskStatus::Running) << "an early close records nothing of the end";
    }
  }
}

// What a run's end leaves in its task, after the stream that recorded the run as it went: for an
// agent the user started and for a tool's worker.
TEST(WorkerActivityStream, TheRunsEndIsRecordedInItsTask) {
  using Events = std::function<std::vector<co::WorkerEvent>()>;
  const auto tool_call = [](const char* id) { return we::ToolCallStarted{id, "Grep", json::Value{{"pattern", "x"}}}; };
  // Builds the end of a run with no usage and no tool calls. Recording such an end therefore sets
  // the token total and the tool count to 0, whatever the stream had counted.
  const auto finished = [](std::string text, co::WorkerStatus status = co::WorkerStatus::Completed,
                           std::optional<std::string> error = std::nullopt) {
    co::WorkerOutcome end;
    end.final_text = std::move(text);
    end.status = status;
    end.error = std::move(error);
    return we::Finished{std::move(end)};
  };
  // An answer from before the run, with the same text as the final answer in two of the cases.
  const co::AgentActivityEntry earlier{co::AgentActivityEntry::Kind::Text, "same", {}, {}, true, {}};
  // The cases name only the fields that differ; the defaults describe a run that completed, left
  // no error and replaced the earlier result.
  struct Case {
    const char* name;
    // Chooses both how the stream is tracked and how the end is recorded.
    bool by_user;
    Events events;
    std::vector<co::AgentActivityEntry> before = {};
    bool killed_meanwhile = false;  // stopped through the registry while the worker still reports
    co::TaskStatus status = co::TaskStatus::Completed;
    std::optional<std::string> error = std::nullopt;
    std::optional<std::string> summary = std::nullopt;
    std::optional<std::string> live_text = std::nullopt;
    std::uint64_t tool_use_count = 0;
    std::uint64_t total_tokens = 0;
    std::vector<std::string> texts = {};  // the activity's Text entries
    bool kept_earlier_result = false;     // the result the task held before is still there
  };
  std::vector<Case> cases;
  // Without an end from the worker there are no final figures to take over, so the three calls
  // counted by the stream and the 1234 tokens from before it stay. Only the status and the error
  // are written.
  cases.push_back({.name = "a user's agent whose worker vanishes keeps what its stream recorded",
                   .by_user = true,
                   .events = [&] { return events(tool_call("c1"), tool_call("c2"), tool_call("c3"), piece("Look", true)); },
                   .status = co::TaskStatus::Failed,
                   .error = "worker stream closed prematurely",
                   .summary = "Look",
                   .live_text = "Look",
                   .tool_use_count = 3,
                   .total_tokens = 1234,
                   .kept_earlier_result = true});
  // The token total follows finished messages in this mode, but only a piece of text arrived, so
  // 1234 stays here too. The error is the one of the tracked outcome, worded differently from the
  // case above.
  cases.push_back({.name = "a tool's worker that vanishes after three tool calls keeps what its stream recorded",
                   .by_user = false,
                   .events = [&] { return events(tool_call("c1"), tool_call("c2"), tool_call("c3"), piece("Look", true)); },
                   .status = co::TaskStatus::Failed,
                   .error = "worker event stream closed unexpectedly",
                   .summary = "Look",
                   .live_text = "Look",
                   .tool_use_count = 3,
                   .total_tokens = 1234,
                   .kept_earlier_result = true});
  // For a user's agent the run's own end overrides the kill: the status becomes completed and the
  // token total is taken from the run, which is 0.
  cases.push_back({.name = "a user's agent stopped while its worker still reports ends as the run ended",
                   .by_user = true,
                   .events = [&] { return events(finished("Done.")); },
                   .killed_meanwhile = true,
                   .summary = "Done.",
                   .texts = {"Done."}});
  // Once killed, a tool's worker takes nothing from the late end: no summary, no text entry, and
  // the earlier result and total remain.
  cases.push_back({.name = "a tool's worker stopped meanwhile stays stopped",
                   .by_user = false,
                   .events = [&] { return events(finished("Done.")); },
                   .killed_meanwhile = true,
                   .status = co::TaskStatus::Killed,
                   .total_tokens = 1234,
                   .kept_earlier_result = true});
  // The last entry, "draft", is a text with no tool step after it, so the final answer overwrites
  // it.
  cases.push_back({.name = "a user's agent's final answer takes over its last text entry",
                   .by_user = true,
                   .events = [&] { return events(answer("draft"), finished("final answer")); },
                   .summary = "final answer",
                   .texts = {"final answer"}});
  cases.push_back({.name = "a tool's worker keeps its last message and the final answer",
                   .by_user = false,
                   .events = [&] { return events(answer("draft"), finished("final answer")); },
                   .summary = "final answer",
                   .texts = {"draft", "final answer"}});
  // Now the last entry is the tool step, so "same" is added again although an equal text stands
  // before it. The count returns to 0 because the end's empty list of calls replaces the one call
  // that was streamed.
  cases.push_back({.name = "a user's agent's final answer after a tool step is an entry of its own",
                   .by_user = true,
                   .events = [&] { return events(tool_call("c1"), finished("same")); },
                   .before = {earlier},
                   .summary = "same",
                   .tool_use_count = 0,
                   .texts = {"same", "same"}});
  // In this mode the whole activity is searched for the final text, so the entry from before the
  // run is enough and none is added.
  cases.push_back({.name = "a tool's worker keeps an answer it holds anywhere once",
                   .by_user = false,
                   .events = [&] { return events(tool_call("c1"), finished("same")); },
                   .before = {earlier},
                   .summary = "same",
                   .texts = {"same"}});
  // A user's agent names an error only for a failed run, whatever else its end carries; the error
  // an earlier end left goes either way.
  cases.push_back({.name = "a user's agent that completed names no error",
                   .by_user = true,
                   .events = [&] { return events(finished("Done.", co::WorkerStatus::Completed, "late warning")); },
                   .summary = "Done.",
                   .texts = {"Done."}});
  // A cancelled run leaves the task killed. The summary is an empty text and not missing, while an
  // empty answer makes no text entry.
  cases.push_back({.name = "a user's agent that was cancelled names no error",
                   .by_user = true,
                   .events = [&] { return events(finished("", co::WorkerStatus::Cancelled, "interrupted")); },
                   .status = co::TaskStatus::Killed,
                   .summary = ""});
  cases.push_back({.name = "a user's agent that failed names its run's error",
                   .by_user = true,
                   .events = [&] { return events(finished("", co::WorkerStatus::Failed, "model unavailable")); },
                   .status = co::TaskStatus::Failed,
                   .error = "model unavailable",
                   .summary = ""});
  // A run that reports its end while calling itself running has no worker behind it any more: its
  // task must not stay running, taking messages nobody reads and never reported as ended.
  cases.push_back({.name = "a user's agent whose run ends still running is failed, not left running",
                   .by_user = true,
                   .events = [&] { return events(finished("Stopped midway.", co::WorkerStatus::Running, "late warning")); },
                   .status = co::TaskStatus::Failed,
                   .summary = "Stopped midway.",
                   .texts = {"Stopped midway."}});
  // A tool's worker hands on the error of its outcome, whatever status came with it.
  cases.push_back({.name = "a tool's worker whose run ends still running is failed with its run's error",
                   .by_user = false,
                   .events = [&] { return events(finished("Stopped midway.", co::WorkerStatus::Running, "late warning")); },
                   .status = co::TaskStatus::Failed,
                   .error = "late warning",
                   .summary = "Stopped midway.",
                   .texts = {"Stopped midway."}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = co::new_task_registry();
    co::TaskSnapshot task;
    task.kind = co::TaskKind::LocalAgent;
    task.status = co::TaskStatus::Running;
    // Only the user's agent starts with an old error, to show that recording a new end replaces or
    // clears it.
    if (c.by_user) task.error = "an earlier end's error";
    // A marker to tell whether recording the end replaced the result or left it.
    task.result = json::Value{{"earlier", true}};
    co::AgentTaskDetail detail;
    detail.activity = c.before;
    // A total that no run here produces, so seeing it at the end means that it was left alone.
    detail.total_tokens = 1234;
    task.detail = std::move(detail);
    registry->register_task("w1", std::move(task), async::InterruptSignal{});
    auto [tx, rx] = async::channel<co::WorkerEvent>();
    for (auto& event : c.events()) tx.send(std::move(event));
    { auto gone = std::move(tx); }
    async::Runtime rt;
    // The tracking mode has to match the `by_user` passed to record_agent_task_end below, as both
    // steps write the same activity.
    const co::TextEntries mode = c.by_user ? co::TextEntries::PerAnswer : co::TextEntries::PerMessage;
    co::WorkerOutcome outcome = rt.block_on(co::track_sub_agent_activity(std::move(rx), registry, "w1", std::nullopt, mode));
    // The kill comes after the stream is read and before the end is recorded, so that the end
    // meets a task that is already stopped.
    if (c.killed_meanwhile) EXPECT_TRUE(registry->mark_task_killed("w1"));
    // Built from the tracked outcome, so that the result and the outcome agree on text, error,
    // calls and tokens.
    tool::SubAgentResult result;
    result.final_text = outcome.final_text;
    result.error = outcome.error;
    result.tool_call_count = outcome.tool_calls.size();
    result.total_tokens = co::total_tokens(outcome.usage);
    result.usage = co::usage_json(outcome.usage, outcome.cumulative_output_tokens);
    result.sub_agent_tool_calls = std::vector<json::Value>{};
    co::record_agent_task_end(*registry, "w1", result, outcome, c.by_user, false);

    // Taken after the end is recorded, so it shows the joint effect of the stream, the kill if
    // there was one, and the end.
    const co::TaskSnapshot t = *registry->get_task_snapshot("w1");
    const bool kept_earlier = t.result == json::Value{{"earlier", true}};
    const auto& a = std::get<co::AgentTaskDetail>(t.detail);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(t.summary, c.summary);
    // An end time is set in each case, also where the kill is what ended the task.
    EXPECT_TRUE(t.ended_at_ms);
    EXPECT_EQ(a.live_text, c.live_text);
    EXPECT_EQ(a.tool_use_count, c.tool_use_count);
    EXPECT_EQ(a.total_tokens, c.total_tokens);
    std::vector<std::string> texts;
    for (const auto& e : a.activity) {
      if (e.kind == co::AgentActivityEntry::Kind::Text) texts.push_back(e.text);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(kept_earlier, c.kept_earlier_result) << (t.result ? t.result->dump() : "none");
  }
}

TEST(WorkerActivityStream, ToolStepsAreKeptWithTheirInputAndLines) {
  // `reply` goes into the question and `answered` stays here, to see what the worker would be
  // told.
  auto [reply, answered] = async::oneshot<permissions::PermissionResponse>();
  permissions::PermissionQuery question{"Bash", "c9", "", "", {}, std::nullopt, std::nullopt, 0, std::move(reply)};
  co::WorkerOutcome finished;
  finished.final_text = "all done";
  finished.status = co::WorkerStatus::Completed;
  // Progress without a text adds no step, while the next event, which has one, does.
  tool::ToolProgressEvent silent{"progress", std::nullopt, std::nullopt};
  tool::ToolProgressEvent said{"progress", "Finalizing generated image", std::nullopt};
  const json::Value input{{"command", "make"}};
  // Two calls of the same tool run at once and finish in the opposite order, so a finish has to be
  // matched to its call by id and not by name. Reading stops at `Finished`: the piece behind it is
  // in the channel but leaves no mark.
  const Tracked t = track(events(
      we::ToolCallStarted{"c0", "Bash", input},
      we::ToolCallStarted{"c1", "Bash", input},
      we::ToolCallStarted{"c2", "ImageGeneration", json::Value::object()},
      we::PermissionRequest{std::move(question)},
      we::ToolCallProgress{"c2", "ImageGeneration", silent},
      we::ToolCallProgress{"c2", "ImageGeneration", said},
      we::ToolCallFinished{"c1", "Bash", engine::ToolOutcome::failure("boom")},
      we::ToolCallFinished{"c0", "Bash", engine::ToolOutcome::success(json::Value("out"))},
      we::Finished{finished},
      piece("never read", true)));
  EXPECT_EQ(t.outcome.status, co::WorkerStatus::Completed);
  EXPECT_EQ(t.outcome.final_text, "all done");
  // Still the line of the last step. The tracker returns the final text in the outcome, and only
  // recording the end puts it in the summary.
  EXPECT_EQ(t.task.summary, std::optional<std::string>("Bash ok"));
  // Starts are counted, not progress or finishes: c0, c1 and c2.
  EXPECT_EQ(agent(t).tool_use_count, 3u);
  std::vector<std::string> steps;
  for (const auto& e : agent(t).activity) {
    // One line per step: id, text, a mark for failure, and the input where there is one.
    steps.push_back(e.tool_use_id.value_or("") + " " + e.text + (e.ok ? "" : " (failed)") +
                    (e.input.is_null() ? "" : " " + json::dump(e.input)));
  }
  // Steps stand in order of arrival. A finish adds a line of its own and leaves the starting line
  // as it was; only starting lines carry the input.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       R"(c0 running make {"command":"make"})",
                       R"(c1 running make {"command":"make"})",
                       "c2 running ImageGeneration {}",
                       "c2 Finalizing generated image",
                       "c1 Bash error: boom (failed)",
                       "c0 Bash ok",
                   }));
  // The stream has ended, so the reply must already be there and need not be waited for.
  const auto response = answered.try_recv();
  ASSERT_TRUE(response) << "the worker's question is answered, not left waiting";
  // The question is turned down as cancelled, so nothing is permitted on the user's behalf.
  EXPECT_TRUE(response->cancelled);
}

// The tool count while the worker runs: a user's agent adds each call to what its task already
// counts (stopping at the largest count); a tool's worker counts its own run's calls, whatever
// the task held before.
TEST(WorkerActivityStream, ToolCallsCountOnFromWhatTheTaskHolds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    co::TextEntries texts;
    // `before` is the count the task holds when the stream starts, `after` the count once two
    // calls have been read.
    std::uint64_t before;
    std::uint64_t after;
  };
  // 5 + 2 = 7 for the user's agent. From one below the largest value, two more calls stop at the
  // largest instead of wrapping round to 0. The tool's worker starts at zero and ends at 2,
  // whatever stood there.
  for (const Case& c : {Case{"a user's agent adds to its count", co::TextEntries::PerAnswer, 5, 7},
                        Case{"a user's agent's count stops at the largest", co::TextEntries::PerAnswer, kMax - 1, kMax},
                        Case{"a tool's worker counts its own run", co::TextEntries::PerMessage, 5, 2}}) {
    SCOPED_TRACE(c.name);
    const json::Value input{{"pattern", "x"}};
    const Tracked t = track(events(we::ToolCallStarted{"c1", "Grep", input}, we::ToolCallStarted{"c2", "Grep", input}),
                            {}, c.texts, c.before);
    EXPECT_EQ(agent(t).tool_use_count, c.after);
    // A count that has stopped growing does not keep a call out of the activity.
    EXPECT_EQ(agent(t).activity.size(), 2u);
  }
}

// A reader of the worker's events that records the first one and then cannot handle the next.
async::Task<co::WorkerOutcome> breaking_reader(co::WorkerEventReceiver events, co::SharedTaskRegistry registry) {
  // Counts the events read and also serves as the tool count that is recorded, which is 1 for the
  // first call.
  std::uint64_t seen = 0;
  while (auto event = co_await events.recv()) {
    // Thrown before the second event is looked at, so only the first leaves a trace in the task.
    if (++seen == 2) throw std::runtime_error("type must be string, but is number");
    if (auto* started = std::get_if<we::ToolCallStarted>(&*event)) {
      co::record_tool_call_activity(registry, "w1", started->id, started->name, started->input, "running Grep", seen);
    }
  }
  // Reached only if the channel closes before a second event arrives; in the test below the
  // exception comes first.
  co_return co::WorkerOutcome{};
}

// The reader of a worker's events fails midway: the run still gets an outcome, failed and naming
// the cause, and the agent's task ends failed instead of staying running.
TEST(WorkerActivityStream, AReaderThatFailsEndsTheRunFailedWithItsCause) {
  auto registry = co::new_task_registry();
  co::TaskSnapshot task;
  task.kind = co::TaskKind::LocalAgent;
  task.status = co::TaskStatus::Running;
  task.detail = co::AgentTaskDetail{};
  registry->register_task("w1", std::move(task), async::InterruptSignal{});
  // `tx` stays alive until the test returns, so only the exception can end the reader.
  auto [tx, rx] = async::channel<co::WorkerEvent>();
  tx.send(we::ToolCallStarted{"c1", "Grep", json::Value{{"pattern", "x"}}});
  tx.send(piece("half an answer", true));
  // The sender stays open: a reader that only waited for the stream's end would never finish.
  async::Runtime rt;
  // The exception leaves the reader's coroutine and is turned into an outcome here, instead of
  // coming out of block_on and ending the test.
  const co::WorkerOutcome outcome =
      rt.block_on(co::outcome_or_wait_failure(breaking_reader(std::move(rx), registry)));
  EXPECT_EQ(outcome.status, co::WorkerStatus::Failed);
  EXPECT_EQ(outcome.error, "worker wait task failed: type must be string, but is number");
  // Nothing the reader had seen is carried over: the half answer and the recorded call are missing
  // from the outcome.
  EXPECT_EQ(outcome.final_text, "");
  EXPECT_TRUE(outcome.tool_calls.empty());
  // Keeps a reader that broke apart from a stream that closed without an end.
  EXPECT_FALSE(outcome.stream_closed);

  tool::SubAgentResult result;
  result.status = "failed";
  result.error = outcome.error;
  result.sub_agent_tool_calls = std::vector<json::Value>{};
  // The failure only produces an outcome. It is this call that moves the task from running to
  // failed, with the cause as its error.
  co::record_agent_task_end(*registry, "w1", result, outcome, false, false);
  const co::TaskSnapshot ended = *registry->get_task_snapshot("w1");
  EXPECT_EQ(ended.status, co::TaskStatus::Failed);
  EXPECT_EQ(ended.error, "worker wait task failed: type must be string, but is number");
  EXPECT_TRUE(ended.ended_at_ms);
}

}  // namespace
