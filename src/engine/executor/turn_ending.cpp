#include "engine/executor/turn_ending.hpp"

#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

using session::PromptExecutorError;
using session::PromptTurnOutcome;
using session::TurnStopReason;

constexpr std::string_view kTarget = "tavik_engine::query::executor";
constexpr std::string_view kInterruptionText = "[Request interrupted by user]";
// A query whose events stop without its end (its task failed or was dropped) did not finish: it
// is told as a failure the user can act on, never as a turn the model ended.
constexpr std::string_view kQueryVanished =
    "the query stopped without reporting how the turn ended; send the prompt again to continue";

PromptTurnOutcome finished_outcome(const TurnRecord& turn, const QueryEnd& end) {
  // A turn cut off by the iteration limit was still asking for tools: reported as end_turn, the
  // front end would take unfinished work for a finished answer.
  if (end.iteration_limit) return PromptTurnOutcome::finished(TurnStopReason::MaxTurnRequests);
  if (!end.final_stop && turn.recorded_answers->count == 0) {
    return PromptTurnOutcome::error(
        PromptExecutorError::failed("model stream ended without producing any assistant message"));
  }
  if (end.final_stop) {
    switch (end.final_stop->kind()) {
      case api::StopReason::Kind::MaxTokens:
        return PromptTurnOutcome::finished(TurnStopReason::MaxTokens);
      case api::StopReason::Kind::Refusal:
        return PromptTurnOutcome::finished(TurnStopReason::Refusal);
      case api::StopReason::Kind::EndTurn:
      case api::StopReason::Kind::StopSequence:
      case api::StopReason::Kind::ToolUse:
      case api::StopReason::Kind::PauseTurn:
      case api::StopReason::Kind::Other:
        break;
    }
  }
  return PromptTurnOutcome::finished(TurnStopReason::EndTurn);
}

// What the end of the event stream owes, whether its final event came or the channel closed
// without one: the trailing results, then the turn's entries to the session's record.
void close_stream(TurnRecord& turn) {
  turn.flush_batch(turn.uuid("u-toolres-final-", false), "tavik-engine failed to persist trailing tool_result batch");
  if (!turn.hand_over_entries()) {
    log::warn(kTarget, "tavik-engine: session not found when pushing transcript entries",
              {{"session_id", turn.session_id()}});
  }
}

}  // namespace

PromptTurnOutcome end_turn(TurnRecord& turn, QueryEnd end, api::ModelClient& client) {
  // The front end took the prompt back before anything of the turn reached the user, and gave it
  // back to them to send again: the turn joins neither the conversation nor its note of an
  // interruption (the caller takes its entries out of the file), or a reopened session and the
  // next request would carry a prompt the user withdrew.
  if (turn.request.withdrawn.is_raised()) {
    turn.pending = {};
    client.invalidate_previous_response();
    return PromptTurnOutcome::error(PromptExecutorError::cancelled());
  }
  switch (end.ending) {
    case QueryEnding::Cancelled: {
      turn.flush_batch(turn.uuid("u-toolres-cancel-", false),
                       "tavik-engine failed to persist tool_result batch on cancel");
      // The note follows the results it interrupted (it is their child, not their sibling), so
      // the branch a reload selects keeps the real tool results.
      turn.persist("user", turn.uuid("u-interrupt-", false),
                   json::Value{{"isMeta", true}, {"message", {{"content", kInterruptionText}, {"role", "user"}}}},
                   "tavik-engine failed to persist interruption message");
      turn.hand_over_entries();
      client.invalidate_previous_response();
      return PromptTurnOutcome::error(PromptExecutorError::cancelled());
    }
    case QueryEnding::Failed:
      turn.flush_batch(turn.uuid("u-toolres-error-", false),
                       "tavik-engine failed to persist tool_result batch on error");
      turn.hand_over_entries();
    {
      PromptExecutorError failed = PromptExecutorError::failed(std::move(end.error_text));
      failed.api_error = std::move(end.api_error);
      return PromptTurnOutcome::error(std::move(failed));
    }
    case QueryEnding::Vanished:
      // With nothing answered the stream's end says what it always says; only a turn that did
      // answer needs telling that it may be unfinished.
      if (turn.recorded_answers->count == 0) {
        close_stream(turn);
        return PromptTurnOutcome::error(
            PromptExecutorError::failed("model stream ended without producing any assistant message"));
      }
      log::warn(kTarget, "tavik-engine: query event stream closed without a final event",
                {{"session_id", turn.session_id()}});
      close_stream(turn);
      return PromptTurnOutcome::error(PromptExecutorError::failed(std::string(kQueryVanished)));
    case QueryEnding::Finished:
      close_stream(turn);
      return finished_outcome(turn, end);
  }
  return PromptTurnOutcome::error(PromptExecutorError::failed(std::string(kQueryVanished)));
}

}  // namespace tavik::engine::executor
