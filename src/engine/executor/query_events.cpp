#include "engine/executor/query_events.hpp"

#include <algorithm>

#include "api/provider_helpers.hpp"
#include "api/usage.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine/executor/ask_user_answers.hpp"
#include "engine/executor/generated_image_updates.hpp"
#include "engine/executor/queued_entry.hpp"
#include "engine/executor/session_controls.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "engine-core/query/transcript.hpp"
#include "platform/log/log.hpp"
#include "protocol/compaction_rows.hpp"
#include "protocol/transcript_row.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::executor";

using protocol::kCompactionCopyKey;
using protocol::kContextResetKey;

// The user message a compaction made of the summary (the others are kept messages).
bool carries_compaction_summary(const api::ModelMessage& message) {
  for (const auto& block : message.content)
    if (const auto* text = std::get_if<api::block::Text>(&block);
        text && text->text.find("<system-generated-history-summary>") != std::string::npos)
      return true;
  return false;
}

// The session's record shows how full its context is: the query loop has just recorded the
// provider's count (after an answer) or the estimate (after a compaction) on the session's own
// client, which no front end can reach.
void note_context_usage(TurnRecord& turn) {
  if (!turn.sessions || !turn.client) return;
  auto prune = turn.client->prune_state();
  if (!prune || !prune->context) return;
  const auto& context = *prune->context;
  turn.sessions->set_context_usage(turn.session_id(), {context.usage(), context.context_window()});
}

// Each finished answer's usage adds up once on the session's record, where the front end reads
// its totals, and on the turn, whose outcome carries it: the usage updates the front end is sent
// are running figures of the request under way, several per request, and carry no cache counts.
void note_usage(TurnRecord& turn, const api::RawUsage& usage) {
  const session::UsageTotals counts{usage.input_tokens,
                                    usage.output_tokens,
                                    usage.cache_read_input_tokens,
                                    usage.prompt_cache_hit_tokens,
                                    usage.cache_creation_input_tokens,
                                    usage.prompt_cache_miss_tokens};
  if (counts == session::UsageTotals{}) return;
  session::accumulate_usage(turn.usage, counts);
  if (turn.sessions) turn.sessions->add_usage(turn.session_id(), counts);
}

}  // namespace

std::string stream_retry_notice(const query_event::StreamRetry& retry) {
  return "The model's answer broke off before any output (" + retry.error + "); retrying, " +
         std::to_string(retry.retry) + " of " + std::to_string(retry.total) + "…";
}

namespace {

// One handler per event kind. Each returns the end of the query when its event was final.
class EventHandlers {
 public:
  explicit EventHandlers(TurnRecord& turn) : turn_(turn) {}

  using Step = std::optional<QueryEnd>;

  async::Task<Step> on(query_event::StreamChunk& chunk) {
    co_await stream::publish_stream_events(turn_.session_id(), turn_.stream_state, turn_.request.publisher,
                                           chunk.event);
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::AssistantResponse& answer) {
    turn_.iteration = answer.iteration_index;
    turn_.flush_batch(turn_.uuid("u-toolres-", true), "tavik-engine failed to persist tool_result batch");
    note_context_usage(turn_);
    const auto& response = answer.response;
    note_usage(turn_, response.usage);
    // The row keeps the answer's usage: resuming a day-old session reads its context size back
    // from the newest answer that reported one.
    json::Value message{
        {"content", api::content_blocks_to_json(response.content)},
        {"role", "assistant"},
        {"stop_reason",
         response.stop_reason ? json::Value(std::string(response.stop_reason->wire_text())) : json::Value(nullptr)},
        {"usage", api::usage_to_json(response.usage)}};
    turn_.persist("assistant", turn_.uuid("a-assistant-", true),
                  json::Value{{"iteration", answer.iteration_index}, {"message", std::move(message)}},
                  "tavik-engine failed to persist assistant message to transcript", answer.iteration_index);
    turn_.recorded_answers->note_recorded();
    if (turn_.request.publisher) {
      for (auto& update : generated_image_updates(response.content, turn_.stream_state.announced_images))
        co_await turn_.publish(std::move(update));
    }
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::ToolStarted& started) {
    turn_.pending.call_order.push_back(started.tool_use_id);
    co_return co_await publish_tool(started);
  }
  async::Task<Step> on(query_event::ToolProgress& progress) { co_return co_await publish_tool(progress); }

  async::Task<Step> on(query_event::ToolResult& result) {
    co_await publish_tool(result);
    if (auto mode = result.outcome.is_success() ? permission_mode_after(result.tool_name, &result.outcome.value())
                                                : std::nullopt) {
      co_await announce_permission_mode(*mode);
    }
    // The user's answers are kept for people reading the transcript, ahead of the batch that
    // holds the call's result; the model reads the result only.
    if (auto answers = ask_user_question_answer(result.tool_name, result.outcome)) {
      std::string uuid = std::string(protocol::kAskUserQuestionAnswerUuidPrefix) + turn_.session_id() + "-" +
                         result.tool_use_id + "-" + now_nanos_text();
      turn_.persist_labelled("user", uuid, transcript::user_message_entry(*answers, false, false, true),
                             "ask user question answer");
      co_await turn_.publish(protocol::SessionUpdate(
          protocol::QueuedUserMessage{std::move(uuid), {protocol::acp::ContentBlock::text(*answers)}, std::nullopt}));
    }
    add_finished_call(turn_.pending, result.tool_use_id, result.tool_name, result.outcome);
    co_return std::nullopt;
  }

  // The session's mode, as the call just set it (session_controls.hpp), reaches the front end with
  // the rest of its options: unannounced, an editor would go on showing the mode the call left.
  async::Task<void> announce_permission_mode(std::string_view mode) {
    if (!turn_.config_options) co_return;
    log::debug(kTarget, "tavik-engine: tool changed the session's permission mode",
               {{"session_id", turn_.session_id()}, {"mode", std::string(mode)}});
    co_await turn_.publish(protocol::SessionUpdate(protocol::ConfigOptionUpdate{turn_.config_options(mode)}));
  }

  async::Task<Step> on(query_event::IterationLimitReached& reached) {
    log::warn(kTarget, "tavik-engine query loop hit iteration limit",
              {{"iterations", std::to_string(reached.max_iterations)}});
    // Remembered for the turn's end: a turn the limit cut off was still asking for tools, and
    // ended as end_turn it would read as a finished answer (see finished_outcome).
    iteration_limit_ = true;
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::MessageAppended& appended) {
    turn_.iteration = appended.iteration;
    turn_.flush_batch(turn_.uuid("u-toolres-attach-", true),
                      "tavik-engine failed to persist tool_result batch before attachment injection");
    if (auto uuid = transcript::queued_input_uuid(appended.message)) {
      co_await record_queued_input(std::move(*uuid), appended);
      co_return std::nullopt;
    }
    // The queued-input markers are the front end's bookkeeping, never the injection's text.
    json::Value entry = transcript::user_message_entry(
        api::content_blocks_to_json(transcript::strip_queued_markers(appended.message).content), true, false, false);
    entry["iteration"] = appended.iteration;
    turn_.persist("user", turn_.uuid("u-attach-", true), std::move(entry),
                  "tavik-engine failed to persist attachment injection");
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::ContextReset& reset) {
    log::info(kTarget, "context reset: plan-mode clear context", {{"session_id", turn_.session_id()}});
    record_context_reset(reset);
    co_await turn_.publish(protocol::SessionUpdate(protocol::ContextReset{reset.plan}));
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::CompactionStarted& started) {
    log::info(kTarget, "executor: compaction started", {{"messages_before", std::to_string(started.messages)}});
    co_await turn_.publish(protocol::SessionUpdate(protocol::CompactingStarted{started.messages}));
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::CompactionFinished& done) {
    log::info(kTarget, "executor: compaction finished",
              {{"messages_after", std::to_string(done.messages)}, {"used_model", done.summarised ? "true" : "false"}});
    protocol::CompactingDone update{done.messages, done.summarised, std::nullopt};
    // A front end words the outcome by who asked for it and whether anything changed: a summary
    // the user asked for is no automatic one, and a conversation left as it was was not compacted
    // (told "History reduced to N messages", a no-op would read as a compaction). These ride in
    // this process only: the written update carries the two counts alone.
    // The rows are stored for a continued session to read back; the live view draws the notice
    // alone, so they are not copied into the update.
    if (done.conversation) record_compaction(done);
    json::Value meta = json::Value::object();
    meta[std::string(protocol::compaction_rows::kTriggerKey)] = done.trigger;
    meta[std::string(protocol::compaction_rows::kChangedKey)] = done.changed;
    update.meta = std::move(meta);
    note_context_usage(turn_);
    co_await turn_.publish(protocol::SessionUpdate(std::move(update)));
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::PermissionRequest& question) {
    if (turn_.channel_broker) {
      turn_.channel_broker->forward_direct(std::move(question.query));
      co_return std::nullopt;
    }
    // Nobody drains a channel for this turn: dropping the query ends the call's wait ("permission
    // response dropped") instead of stalling it for good.
    log::warn(kTarget, "PermissionQuery received but turn broker is not ChannelPermissionBroker; dropping");
    [[maybe_unused]] permissions::PermissionQuery dropped = std::move(question.query);
    co_return std::nullopt;
  }

  // A retry the user is not told of is a silent wait. Shown as a short thought of its own: the one
  // kind of line an editor and the interface both show as the agent's own, outside the answer and
  // outside the conversation the model reads.
  async::Task<Step> on(query_event::StreamRetry& retry) {
    log::warn(kTarget, "tavik-engine model answer broke off before any output; retrying",
              {{"retry", std::to_string(retry.retry)}, {"total", std::to_string(retry.total)}, {"error", retry.error}});
    if (turn_.request.publisher) {
      co_await turn_.publish(protocol::SessionUpdate(protocol::ThinkingDelta{stream_retry_notice(retry)}));
      co_await turn_.publish(protocol::SessionUpdate(protocol::ThinkingEnd{}));
    }
    co_return std::nullopt;
  }

  async::Task<Step> on(query_event::Interrupted&) {
    co_return QueryEnd{QueryEnding::Cancelled, {}, std::nullopt, iteration_limit_, std::nullopt};
  }

  async::Task<Step> on(query_event::Error& failure) {
    co_return QueryEnd{QueryEnding::Failed, std::move(failure.message), std::nullopt, iteration_limit_,
                       std::move(failure.api_error)};
  }

  async::Task<Step> on(query_event::Completed& completed) {
    // The stream publishes its output estimate in steps of 50 tokens; what it streamed since the
    // last step is sent now. Without a publisher the stream counted nothing.
    auto& counted = turn_.stream_state;
    const auto estimate = static_cast<std::uint32_t>(std::min<std::uint64_t>(counted.streamed_chars / 4, UINT32_MAX));
    if (estimate > counted.output_tokens) {
      counted.output_tokens = estimate;
      co_await stream::publish_token_usage(turn_.request.publisher, turn_.session_id(), counted.input_tokens,
                                           estimate);
    }
    co_return QueryEnd{
        QueryEnding::Finished, {}, completed.stop_reason, iteration_limit_ || completed.iteration_limit_reached,
        std::nullopt};
  }

  void set_current(const QueryEvent& event) { current_ = &event; }
  QueryEnd vanished() const { return QueryEnd{QueryEnding::Vanished, {}, std::nullopt, iteration_limit_, std::nullopt}; }

 private:
  // The tool-call updates are formed from the event as it travelled.
  async::Task<Step> publish_tool(const auto&) {
    co_await publish_tool_event(turn_.session_id(), turn_.request.publisher, *current_);
    co_return std::nullopt;
  }

  // A message the front end queued while the turn ran: recorded once per turn under its own uuid,
  // announced to the front end (which then drops it from its queue), and the parent of what the
  // turn writes next.
  async::Task<void> record_queued_input(std::string uuid, const query_event::MessageAppended& appended) {
    if (!turn_.seen_queued_uuids.insert(uuid).second) co_return;
    turn_.persist("user", uuid, queued_input_entry(appended.message, appended.iteration),
                  "tavik-engine failed to persist queued user attachment injection");
    std::vector<protocol::acp::ContentBlock> visible = queued_visible_blocks(appended.message);
    if (visible.empty()) co_return;
    auto ids = queued_image_paste_ids(appended.message);
    co_await turn_.publish(protocol::SessionUpdate(protocol::QueuedUserMessage{
        std::move(uuid), std::move(visible),
        ids.empty() ? std::nullopt : std::optional<std::vector<std::uint32_t>>(std::move(ids))}));
  }

  // A boundary entry and then the compacted conversation: a reload replays what follows the
  // last boundary, so a long session does not come back at its old size. Without them the next
  // turn, which replays the transcript, would send the whole conversation again: over the window
  // it was compacted to fit, so compacted anew on every turn. The tool results owed
  // so far are written first: they belong to the history before the boundary. Of the compacted
  // conversation only the summary is new: it is the row marked as the compact summary (its text
  // as blocks, readable as a row); every other message is a copy of one the transcript holds
  // above the boundary already, marked as such so that a transcript view shows it once.
  // Returns the rows a transcript view draws (the boundary and the summary) as they were stored.
  std::vector<json::Value> record_compaction(const query_event::CompactionFinished& done) {
    std::vector<json::Value> shown;
    auto stored = [this] { return turn_.written_entries.back().value; };
    turn_.flush_batch(turn_.uuid("u-toolres-", true), "tavik-engine failed to persist tool_result batch");
    turn_.persist("system", turn_.uuid("s-compact-boundary-", true),
                  json::Value{{"compactMetadata", {{"preTokens", done.tokens_before}, {"trigger", done.trigger}}},
                              {"content", "Conversation compacted"},
                              {"level", "info"},
                              {"subtype", std::string(kCompactBoundarySubtype)}},
                  "tavik-engine failed to persist compaction boundary");
    shown.push_back(stored());
    for (const auto& message : *done.conversation) {
      if (api::provider::is_runtime_context_message(message)) continue;
      if (message.role == api::ModelRole::Assistant) {
        turn_.persist("assistant", turn_.uuid("a-compact-", true),
                      json::Value{{kCompactionCopyKey, true},
                                  {"message",
                                   {{"content", api::content_blocks_to_json(message.content)}, {"role", "assistant"}}}},
                      "tavik-engine failed to persist compacted conversation");
      } else if (carries_compaction_summary(message)) {
        json::Value entry = transcript::user_message_entry(api::content_blocks_to_json(message.content), true, false, false);
        entry["isCompactSummary"] = true;
        turn_.persist("user", turn_.uuid("u-compact-", true), std::move(entry),
                      "tavik-engine failed to persist compaction summary");
        shown.push_back(stored());
      } else {
        json::Value entry =
            transcript::user_message_entry(blocks_to_content_value(message.content), true, false, false);
        entry[kCompactionCopyKey] = true;
        turn_.persist("user", turn_.uuid("u-compact-", true), std::move(entry),
                      "tavik-engine failed to persist compacted conversation");
      }
    }
    return shown;
  }

  // The fresh context is the session's conversation from here on: a boundary ends the one before
  // (the next turn, and a continued session, go on from what follows it, as they do after a
  // compaction) and the fresh context's first message is stored after it, with the plan it
  // carries. The conversation before stays in the file, above the boundary. Without these entries
  // the next turn would be replayed the whole conversation the user chose to clear, and the plan
  // it was cleared for would be lost from it.
  void record_context_reset(const query_event::ContextReset& reset) {
    turn_.flush_batch(turn_.uuid("u-toolres-", true), "tavik-engine failed to persist tool_result batch");
    turn_.persist("system", turn_.uuid("s-context-reset-", true),
                  json::Value{{std::string(kContextResetKey), true},
                              {"content", "Context cleared"},
                              {"level", "info"},
                              {"subtype", std::string(kCompactBoundarySubtype)}},
                  "tavik-engine failed to persist context reset boundary");
    bool first = true;
    for (const auto& message : reset.messages) {
      if (message.role != api::ModelRole::User) continue;
      // Kept as blocks, the form a transcript view reads with the plan beside it.
      json::Value entry =
          transcript::user_message_entry(api::content_blocks_to_json(message.content), false, false, false);
      if (first && reset.plan) entry["planContent"] = *reset.plan;
      first = false;
      turn_.persist("user", turn_.uuid("u-plan-", true), std::move(entry),
                    "tavik-engine failed to persist the fresh context's first message");
    }
  }

  TurnRecord& turn_;
  const QueryEvent* current_ = nullptr;
  bool iteration_limit_ = false;
};

}  // namespace

async::Task<QueryEnd> follow_query(TurnRecord& turn, QueryEventReceiver& events) {
  EventHandlers handlers(turn);
  // However following ends (a cancelled turn included), the query's tools stop waiting for it.
  struct Done {
    std::shared_ptr<RecordedAnswers> recorded;
    ~Done() { recorded->note_done(); }
  } done{turn.recorded_answers};
  std::optional<QueryEnd> end;
  while (!end) {
    std::optional<QueryEvent> next = co_await events.recv();
    if (!next) break;
    handlers.set_current(*next);
    end = co_await std::visit([&](auto& event) { return handlers.on(event); }, *next);
  }
  // No further event of this query is taken; later sends are dropped with the channel.
  events.close();
  note_context_usage(turn);
  co_return end ? std::move(*end) : handlers.vanished();
}

}  // namespace tavik::engine::executor
