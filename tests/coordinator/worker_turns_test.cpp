/*
 * Drives the worker turn loop with scripted query events and checks what it sends and how it ends.
 * Small helpers build the events, `seq` moves them into a list, and `run` feeds that list through
 * a channel, closes it and collects the output. The last event sent has to be `Finished`, whose
 * outcome carries the status, text, error, stop reason and tool calls. All input is queued before
 * the loop starts, so the results depend on the order of events and not on timing.
 */
#include "coordinator/worker_turns.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace qe = engine::query_event;

engine::QueryEvent start() { return qe::StreamChunk{api::event::MessageStart{}}; }
engine::QueryEvent delta(std::string text) {
  return qe::StreamChunk{api::event::ContentBlockDelta{0, api::delta::Text{std::move(text)}}};
}
// The token count defaults to 0, so a test that checks usage can tell which response the number
// came from.
api::ModelTurnResponse answer(std::string text, std::uint32_t output = 0) {
  api::ModelTurnResponse r;
  r.content.push_back(api::block::Text{std::move(text)});
  r.usage.output_tokens = output;
  r.stop_reason = api::StopReason::Kind::EndTurn;
  return r;
}

api::ModelTurnResponse with_stop(api::ModelTurnResponse r, api::StopReason stop) {
  r.stop_reason = std::move(stop);
  return r;
}
// Leaves the optional empty, which the ending tests tell apart from any real stop reason,
// `EndTurn` included.
api::ModelTurnResponse no_stop(api::ModelTurnResponse r) {
  r.stop_reason.reset();
  return r;
}

// Runs the turn loop over `events` and returns everything it sent.
std::vector<WorkerEvent> run(std::vector<engine::QueryEvent> events, bool close_without_end = false) {
  async::Runtime rt;
  return rt.block_on([](std::vector<engine::QueryEvent> events, bool) -> async::Task<std::vector<WorkerEvent>> {
    auto [qtx, qrx] = async::channel<engine::QueryEvent>();
    // `send` is not awaited, so the channel has to hold the whole list before anything reads it.
    for (auto& e : events) qtx.send(std::move(e));
    { auto drop = std::move(qtx); }
    auto [wtx, wrx] = async::channel<WorkerEvent>();
    // The sender was destroyed just above, so the loop sees the end of input after the last event;
    // were it still alive, a list without an ending could leave the loop waiting. `wtx` is moved
    // in so that the receiving loop below can end too.
    co_await run_worker_turns(std::move(qrx), std::move(wtx));
    std::vector<WorkerEvent> out;
    while (auto e = co_await wrx.recv()) out.push_back(std::move(*e));
    co_return out;
  }(std::move(events), close_without_end));
}

// A list of events, moved in (a permission question cannot be copied, so no event list can).
template <class... E>
std::vector<engine::QueryEvent> seq(E&&... events) {
  // The comma fold below pushes from left to right, so events arrive in the order they are written
  // at the call.
  std::vector<engine::QueryEvent> out;
  (out.push_back(engine::QueryEvent(std::forward<E>(events))), ...);
  return out;
}

// The reference points into `events`, so the caller must keep that vector in a variable while
// using the outcome. `std::get` throws if the last event is not `Finished`.
const WorkerOutcome& outcome_of(const std::vector<WorkerEvent>& events) {
  EXPECT_FALSE(events.empty());
  return std::get<worker_event::Finished>(events.back()).outcome;
}

TEST(WorkerTurns, TextTravelsAsPiecesAndTheFinishedTurnCarriesTheWholeAnswer) {
  auto events = run(seq(start(), delta("Hel"), delta("lo"), qe::AssistantResponse{answer("Hello", 7), 0},
                       qe::Completed{answer("Hello"), {}, api::StopReason::Kind::EndTurn, false}));
  ASSERT_EQ(events.size(), 4u);
  const auto& first = std::get<worker_event::TextDelta>(events[0]);
  EXPECT_EQ(first.text, "Hel");
  // The first piece after a message start carries the reset mark and the next one does not, which
  // lets a receiver tell a new message from a continuation.
  EXPECT_TRUE(first.reset);
  EXPECT_EQ(std::get<worker_event::TextDelta>(events[1]).text, "lo");
  EXPECT_FALSE(std::get<worker_event::TextDelta>(events[1]).reset);
  const auto& done = outcome_of(events);
  EXPECT_EQ(done.status, WorkerStatus::Completed);
  EXPECT_EQ(done.final_text, "Hello");
  // Only the `AssistantResponse` carries 7 tokens. The response inside `Completed` has 0, so a
  // total of 7 shows that the closing response did not overwrite the count.
  EXPECT_EQ(done.cumulative_output_tokens, 7u);
  EXPECT_EQ(done.usage.output_tokens, 7u);
  EXPECT_FALSE(done.error);
}

TEST(WorkerTurns, EndingsMapToStatusAndFinalText) {
  struct Row {
    const char* name;
    std::vector<engine::QueryEvent> events;
    WorkerStatus status;
    std::string final_text;
    std::optional<std::string> error;
    std::optional<api::StopReason> stop;
  };
  // Rows are pushed one at a time because an initializer list would have to copy them, and their
  // events can only be moved.
  std::vector<Row> rows;
  rows.push_back({"a blank last answer falls back to the last text with substance",
                  seq(start(), delta("found it"), qe::AssistantResponse{answer("found it"), 0}, start(), delta("  "),
                      qe::Completed{answer("  "), {}, api::StopReason::Kind::EndTurn, false}),
                  WorkerStatus::Completed, "found it", std::nullopt, api::StopReason::Kind::EndTurn});
  // U+3000 and U+00A0 lie outside ASCII, so a check for ASCII blanks alone would take this answer
  // for real text and lose "found it".
  rows.push_back({"an answer of Unicode white space alone falls back too",
                  seq(start(), delta("found it"), qe::AssistantResponse{answer("found it"), 0}, start(),
                      delta("\u3000\u00a0"), qe::Completed{answer("\u3000\u00a0"), {}, api::StopReason::Kind::EndTurn, false}),
                  WorkerStatus::Completed, "found it", std::nullopt, api::StopReason::Kind::EndTurn});
  // The limit changes the status and supplies the error, with its 3 in the message, but the text
  // and stop reason still come from the closing response.
  rows.push_back({"the iteration limit fails a turn that still finished",
                  seq(qe::IterationLimitReached{3},
                      qe::Completed{answer("partial"), {}, api::StopReason::Kind::ToolUse, true}),
                  WorkerStatus::Failed, "partial",
                  "worker reached iteration limit after 3 iterations before completing", api::StopReason::Kind::ToolUse});
  // The limit's own event carries the count; the query loop always sends it before such an end.
  rows.push_back({"an end marked limited without the limit's event counts as finished",
                  seq(qe::Completed{answer("partial"), {}, api::StopReason::Kind::ToolUse, true}),
                  WorkerStatus::Completed, "partial", std::nullopt, api::StopReason::Kind::ToolUse});
  rows.push_back({"an interruption before any output", seq(qe::Interrupted{}), WorkerStatus::Cancelled, "", std::nullopt,
                  std::nullopt});
  // The outcome's stop reason is the last response's, none included, never an earlier one's.
  rows.push_back({"an interruption after a response that gave no stop reason",
                  seq(qe::AssistantResponse{answer("first"), 0}, qe::AssistantResponse{no_stop(answer("second")), 1},
                      qe::Interrupted{}),
                  WorkerStatus::Cancelled, "second", std::nullopt, std::nullopt});
  rows.push_back({"an interruption after a response that stopped for a tool",
                  seq(qe::AssistantResponse{with_stop(answer("calling"), api::StopReason::Kind::ToolUse), 0},
                      qe::Interrupted{}),
                  WorkerStatus::Cancelled, "calling", std::nullopt, api::StopReason::Kind::ToolUse});
  // The `Completed` after the error must have no effect. The text comes from the streamed piece,
  // as no full response ever arrived.
  rows.push_back({"an error ends at once with its own text",
                  seq(delta("so far"), qe::Error{"API error: boom"}, qe::Completed{}), WorkerStatus::Failed, "so far",
                  "API error: boom", std::nullopt});
  // Text and stop reason follow different rules: the empty second answer falls back to "first",
  // while its absent stop reason does not fall back to the earlier `EndTurn`.
  rows.push_back({"an error after a response that gave no stop reason",
                  seq(qe::AssistantResponse{answer("first"), 0}, qe::AssistantResponse{no_stop(answer("")), 1},
                      qe::Error{"API error: boom"}),
                  WorkerStatus::Failed, "first", "API error: boom", std::nullopt});
  // Only the closing of the channel tells the loop that nothing more will come; the text streamed
  // so far is kept.
  rows.push_back({"a stream that closes without an ending", seq(delta("x")), WorkerStatus::Failed, "x",
                  std::string(kStreamEndedWithoutTerminal), std::nullopt});
  rows.push_back({"a stream that closes after a response that gave no stop reason",
                  seq(qe::AssistantResponse{answer("first"), 0}, qe::AssistantResponse{no_stop(answer("second")), 1}),
                  WorkerStatus::Failed, "second", std::string(kStreamEndedWithoutTerminal), std::nullopt});
  // The reference is not const because `run` consumes the row's events; the expected values are
  // left intact for the checks.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto events = run(std::move(row.events));
    const auto& done = outcome_of(events);
    EXPECT_EQ(done.status, row.status);
    EXPECT_EQ(done.final_text, row.final_text);
    EXPECT_EQ(done.error, row.error);
    EXPECT_EQ(done.stop_reason, row.stop);
  }
}

TEST(WorkerTurns, AResultUpdatesTheNewestCallWithItsId) {
  auto events = run(seq(qe::ToolStarted{"t1", "Read", json::Value{{"file_path", "/a"}}},
                       qe::ToolStarted{"t1", "Read", json::Value{{"file_path", "/b"}}},
                       qe::ToolResult{"t1", "Read", engine::ToolOutcome::success(json::Value("text"))},
                       qe::ToolResult{"zz", "Read", engine::ToolOutcome::failure("unknown id")},
                       qe::Completed{answer("ok"), {}, api::StopReason::Kind::EndTurn, false}));
  const auto& calls = outcome_of(events).tool_calls;
  // Both calls share the id "t1", so the result belongs to the later one, for "/b", and the
  // earlier stays without a result. The result for "zz" matches no call and must not add a third.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].result.has_value());
  ASSERT_TRUE(calls[1].result.has_value());
  EXPECT_TRUE(calls[1].result->is_success());
  // Both results are forwarded, the unknown one too.
  int finished = 0;
  for (const auto& e : events) finished += std::holds_alternative<worker_event::ToolCallFinished>(e);
  EXPECT_EQ(finished, 2);
}

TEST(WorkerTurns, ALongAnswerInSmallPiecesIsSentPieceByPiece) {
  std::vector<engine::QueryEvent> events;
  events.push_back(start());
  const std::string piece = "0123456789";
  for (int i = 0; i < 10000; ++i) events.push_back(delta(piece));
  // No closing response is given, so the final text has to be put together from the streamed
  // pieces.
  events.push_back(qe::Completed{std::nullopt, {}, api::StopReason::Kind::EndTurn, false});
  auto out = run(std::move(events));
  std::size_t carried = 0;
  for (const auto& e : out) {
    if (auto* d = std::get_if<worker_event::TextDelta>(&e)) carried += d->text.size();
  }
  // Each event carries only its own piece: 100 KB in all, not the growing whole.
  EXPECT_EQ(carried, 100000u);
  EXPECT_EQ(outcome_of(out).final_text.size(), 100000u);
}

}  // namespace
