#pragma once
// One run of the query loop over a conversation (run_loop.hpp says what callers rely on). Each
// iteration: check the limit and the interrupt, build the request, stream the answer, settle an
// answer without tool calls, or run the calls and append their results, then take a plan to
// implement, queued user input and the iteration warning.

#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine-core/context/context_state.hpp"
#include "engine-core/query/event_sink.hpp"
#include "engine-core/query/history_budget.hpp"
#include "engine-core/query/request_traces.hpp"
#include "engine-core/query/run_loop.hpp"

namespace tavik::engine {

class QueryLoop {
 public:
  QueryLoop(std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client,
            QueryParams params, tool::ToolContext context, async::InterruptSignal interrupt, EventSink sink);

  // Nothing: the turn is over (its final event was sent). A list: the replacement conversation
  // of a plan implementation.
  async::Task<std::optional<std::vector<api::ModelMessage>>> run();

 private:
  // What the loop does after a step.
  enum class Flow { Next, Retry, End };
  struct Answer {
    Flow flow = Flow::End;
    api::ModelTurnResponse response;
  };

  void start();
  void fit_first_request();
  Flow begin_iteration();
  // The next request, guarded; nothing when the turn has ended because it cannot fit.
  std::optional<api::ModelRequest> next_request();
  async::Task<Answer> stream_answer(api::ModelRequest request);
  Flow settle_answer_without_tools(const api::ModelTurnResponse& response);
  async::Task<Flow> run_tool_calls(const api::ModelTurnResponse& response);
  async::Task<void> discover_skills(const api::ModelTurnResponse& response);
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation();
  void take_queued_input();
  void warn_near_iteration_limit();

  std::shared_ptr<context_prune::ContextState> context_state() const;
  bool guard_context(api::ModelRequest& request);
  std::uint32_t fixed_tokens() const;
  bool history_can_help(context_prune::ContextState& state) const;
  // False when the turn ended because the window cannot hold the system prompt and the tools.
  bool window_holds_fixed_part();
  bool fits_window(const context_prune::ContextState& state) const;
  std::string too_large_for_window(const context_prune::ContextState& state) const;
  // Before the hard guard would cut: a compaction, while automatic compaction is on.
  async::Task<void> summarise_before_cut();
  void announce_cut(std::size_t messages_before, std::uint32_t tokens_before);
  // The request's estimate before and after a compaction, both measured the same way.
  struct CompactionEffect {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
  };
  // Runs one compaction with its hooks and events. `before` is the estimate the trigger saw (the
  // front end is told it).
  async::Task<CompactionEffect> run_compaction(compact::CompactionTrigger trigger, std::optional<std::string> manual,
                                               std::uint32_t before);
  // A /compact the user asked for; true when one ran (the iteration ends with it).
  async::Task<bool> manual_compaction();
  // Before the first request of a run; true when the conversation changed.
  async::Task<bool> pre_turn_compaction();
  // After a batch of tool results: clearing old results or a compaction.
  async::Task<void> after_tool_results();
  // The next request's input tokens: the provider's count up to the usage anchor plus the
  // estimate of what came after it, else the estimate of the whole request.
  std::uint32_t estimate_now() const;
  void log_recomputed_usage();
  std::uint32_t reported_input_tokens() const;
  void record_server_usage(const api::RawUsage& usage);
  bool shrink_for_overflow();
  bool shrink_without_budget();

  void end_at_limit();
  // Handles a failed request; Retry when the loop sends it again.
  Flow recover(const api::ModelClientError& error, bool at_start, bool visible_output_seen);
  void append_assistant(const api::ModelTurnResponse& response);
  void persist_generated_images(api::ModelTurnResponse& response);

  std::shared_ptr<const tool::ToolRegistry> registry_;
  std::shared_ptr<api::ModelClient> client_;
  QueryParams params_;
  tool::ToolContext context_;
  async::InterruptSignal interrupt_;
  EventSink sink_;

  // Replays of a stream cut before visible output, in a row; the back-off grows with each.
  static constexpr std::uint32_t kMaxStreamReplays = 2;
  // A request refused at its opening, after the client's own retries with their waits, is sent
  // again this many times at most: bounded by the iteration limit alone, a provider that keeps
  // refusing was sent hundreds of requests back to back, its Retry-After unheeded.
  static constexpr std::uint32_t kMaxStartReplays = 3;
  // The most recent messages the hard guard and the overflow shrink may keep.
  static constexpr std::size_t kGuardMaxRecent = 20;
  static constexpr std::size_t kOverflowMaxRecent = 8;
  static constexpr std::chrono::milliseconds kStreamReplayBackoff{500};
  std::uint32_t stream_replays_ = 0;
  std::uint32_t start_replays_ = 0;
  // When the first attempt of the request now being replayed started: replays stop once the
  // params' replay window has passed since, whatever is left of the count.
  std::chrono::steady_clock::time_point replays_started_{};

  std::uint64_t iterations_started_ = 0;
  std::uint64_t iteration_index_ = 0;
  // AssistantResponse events sent: each batch of tool calls waits until its answer is recorded.
  std::uint64_t answers_sent_ = 0;
  std::optional<api::ToolChoice> forced_tool_choice_;
  // The user's sweep of old tool results, taken for the request now going out until it is answered.
  std::int32_t queued_sweep_ = 0;
  std::unordered_set<std::string> allowed_tool_names_;
  std::unordered_map<std::string, McpToolRef> mcp_tools_by_name_;
  std::optional<query_event::Error> pending_error_;
  bool images_followup_sent_ = false;
  // Set when a compaction did not make the request smaller: automatic compaction stays off for
  // the rest of the run.
  bool skip_auto_compact_ = false;
  // A compaction ran since the last request went out: a second one before the model has answered
  // would only rewrite what the first left (and count as a compaction that failed).
  bool compacted_since_request_ = false;
  // Set by an overflow, cleared by the next one in a row: the log tells a first overflow from one
  // that persisted.
  bool overflow_retried_ = false;
  // Why the next request cannot reuse the provider's cache, for the request trace.
  using CacheMissReason = request_traces::CacheMissReason;
  CacheMissReason cache_miss_reason_ = CacheMissReason::None;
  // The digest of the turn's dynamic context texts, for the request trace.
  std::optional<std::string> dynamic_context_hash_;
  // The provider's input-token count for the request that produced the newest assistant message
  // appended, with the message count at that point. Dropped whenever the history before it is
  // rewritten: the count then no longer measures that history.
  std::optional<context_manager::UsageBaseline> usage_anchor_;
  std::optional<api::ModelTurnResponse> last_response_;
  std::optional<api::StopReason> last_stop_reason_;
  api::RawUsage turn_usage_;
};

}  // namespace tavik::engine
