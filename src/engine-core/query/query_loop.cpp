#include "engine-core/query/query_loop.hpp"

#include <algorithm>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/context/prune.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "api/openai/request_body.hpp"
#include "api/usage_merge.hpp"
#include "engine-core/query/answer_stream.hpp"
#include "engine-core/query/compaction.hpp"
#include "engine-core/query/context_guard.hpp"
#include "engine-core/query/history_budget.hpp"
#include "engine-core/query/request_traces.hpp"
#include "engine-core/context/generated_images.hpp"
#include "platform/fs/files.hpp"
#include "engine-core/query/request_failure.hpp"
#include "engine-core/query/tool_dispatch.hpp"
#include "engine-core/query/transcript.hpp"
#include "mcp/descriptors.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::run_loop";
// The replayed history's budgeting logs where the replay itself does, and the overflow shrink
// where the compaction does.
constexpr std::string_view kCompactTarget = "tavik_engine::query::compact";
constexpr std::string_view kPlanPrefix = "Implement the following plan:\n\n";
constexpr std::string_view kCompactedNotice =
    "[Your previous context was automatically compacted to fit within the context window. Please continue from "
    "where you left off. Do not repeat work already completed.]";
// From this many compactions in a row that did not shrink the request, automatic compaction
// before a run stops.
constexpr std::uint32_t kMaxIneffectiveCompactions = 3;

api::ModelMessage user_text_message(std::string text) {
  api::ModelMessage message{api::ModelRole::User, {}};
  message.content.emplace_back(api::block::Text{std::move(text)});
  return message;
}

}  // namespace

QueryLoop::QueryLoop(std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client,
                     QueryParams params, tool::ToolContext context, async::InterruptSignal interrupt, EventSink sink)
    : registry_(std::move(registry)),
      client_(std::move(client)),
      params_(std::move(params)),
      context_(std::move(context)),
      interrupt_(std::move(interrupt)),
      sink_(std::move(sink)) {}

void QueryLoop::start() {
  forced_tool_choice_ = std::move(params_.forced_tool_choice);
  params_.compaction.budget = context_state();
  for (const auto& definition : params_.request.tools) {
    allowed_tool_names_.insert(definition.name);
    if (definition.name == "Workflow") allowed_tool_names_.insert("RunWorkflow");
  }
  allowed_tool_names_.insert("StructuredOutput");
  allowed_tool_names_.insert(params_.policy_hidden_tools.begin(), params_.policy_hidden_tools.end());
  for (const auto& mcp : params_.mcp_tools) {
    if (mcp.deferred) mcp_tools_by_name_.emplace(mcp::dynamic_tool_name(mcp.server, mcp.tool), mcp);
  }
  dynamic_context_hash_ = request_traces::dynamic_context_hash(params_.request.leading_runtime_context,
                                                                params_.request.durable_runtime_context);
  if (!client_->request_scoped_transient_context()) {
    prompt::append_durable_context(params_.messages, params_.request.durable_runtime_context);
  }
  fit_first_request();
}

// The replayed history was fitted on its own; the whole first request (system text, tools,
// runtime context) must fit too, so the history gets what the rest leaves.
void QueryLoop::fit_first_request() {
  auto state = context_state();
  if (!state) return;
  // Cut only what could never be sent: a history that fits is summarised by the loop instead.
  if (state->context_window() == 0) return;
  // While the loop can still summarise, a first request that outgrows the window is summarised
  // before its guard trims what is left: cutting here first would drop what the summary keeps.
  if (state->auto_compact() && state->ineffective_compactions() < kMaxIneffectiveCompactions) return;
  const std::uint32_t target = context_manager::window_fit_tokens(state->context_window());
  const std::uint32_t estimated = estimate_now();
  if (estimated <= target) return;
  const std::uint32_t history = context_manager::history_estimate(params_.request.system, params_.messages);
  const std::uint32_t overhead = estimated > history ? estimated - history : 0;
  const std::uint32_t history_target = std::max<std::uint32_t>(target > overhead ? target - overhead : 0, 1);
  // The prompt, with the runtime context placed right before it when there is one.
  const std::size_t tail = context_guard::keep_tail(params_.messages);
  auto budgeted = context_manager::estimate_request_tokens(std::move(params_.messages), params_.request.system,
                                                           history_target, kGuardMaxRecent, tail,
                                                           context_manager::quote_budget_for(history_target));
  params_.messages = std::move(budgeted.messages);
  if (!budgeted.changed()) return;
  log::info(kCompactTarget, "tavik-engine loaded transcript replay pruned with full request budget",
            {{"session_id", context_.session_id.value_or("")},
             {"before_tokens", std::to_string(budgeted.before_tokens)},
             {"after_tokens", std::to_string(budgeted.after_tokens)},
             {"estimated_input_tokens", std::to_string(estimated)},
             {"request_target_tokens", std::to_string(target)},
             {"history_target_tokens", std::to_string(history_target)},
             {"before_messages", std::to_string(budgeted.before_messages)},
             {"after_messages", std::to_string(budgeted.after_messages)}});
  client_->invalidate_previous_response();
}

// Everything the provider counted as input for the request: the cached parts are reported apart
// from `input_tokens` by providers that cache prompts.
static std::uint32_t reported_input_total(const api::RawUsage& usage) {
  const std::uint64_t total =
      std::uint64_t{usage.input_tokens} + usage.cache_read_input_tokens + usage.cache_creation_input_tokens;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

void QueryLoop::append_assistant(const api::ModelTurnResponse& response) {
  // The request that produced this answer held every message so far: the provider's count of
  // it measures them, and the answer and what follows are estimated on top.
  if (response.usage.input_tokens > 0) {
    usage_anchor_ = context_manager::UsageBaseline{params_.messages.size(), reported_input_total(response.usage)};
  }
  params_.messages.push_back(api::ModelMessage{api::ModelRole::Assistant, response.content});
}

void QueryLoop::end_at_limit() {
  if (pending_error_) {
    sink_.send(*pending_error_);
  } else if (last_response_) {
    sink_.send(query_event::IterationLimitReached{params_.max_iterations});
    sink_.send(query_event::Completed{last_response_, turn_usage_, last_stop_reason_.value_or(api::StopReason()),
                                      /*iteration_limit_reached=*/true});
  } else {
    sink_.send(query_event::Error{"query loop exited without producing any assistant message"});
  }
}

QueryLoop::Flow QueryLoop::recover(const api::ModelClientError& error, bool at_start, bool visible_output_seen) {
  const std::string prefix = at_start ? "model stream start failed: " : "model stream error: ";
  const std::string text = error.display();
  const bool overflow = request_failure::is_context_overflow(error);
  // The shrink goes as far as it can in one call (trim, clear old results, keep only the prompt
  // and the newest call). When even that left the request as large, sending it again only
  // overflows again: the run would spend the rest of its iterations on refused requests and then
  // end with "no assistant message", hiding the one failure the user can act on. It ends here,
  // with the provider's overflow error.
  auto shrink_and_retry = [&](std::string_view said) {
    log::warn(kTarget, said, {{"error", error.debug_text()}});
    client_->invalidate_previous_response();
    cache_miss_reason_ = CacheMissReason::OverflowInvalidatedPreviousResponseId;
    if (shrink_for_overflow()) return Flow::Retry;
    sink_.send(query_event::Error{prefix + text, request_failure::api_error_text(error)});
    return Flow::End;
  };
  if (overflow && !overflow_retried_) {
    overflow_retried_ = true;
    return shrink_and_retry(at_start ? "drive_query: context overflow at request level, invalidating "
                                       "previous_response_id, shrinking context, and retrying"
                                     : "drive_query: context overflow in stream, invalidating previous_response_id, "
                                       "shrinking context, and retrying");
  }
  if (at_start && request_failure::is_retryable(error) && start_replays_ < kMaxStartReplays) {
    ++start_replays_;
    pending_error_ = query_event::Error{prefix + text, request_failure::api_error_text(error)};
    log::warn(kTarget, "drive_query: stream start failed before visible output, retrying with full replay",
              {{"error", error.debug_text()}});
    client_->invalidate_previous_response();
    cache_miss_reason_ = CacheMissReason::RetryWithoutPreviousResponseId;
    return Flow::Retry;
  }
  // A stream cut before anything visible arrived is replayed a few times, spaced out, and each
  // replay is told to the user: a stream that stalls waits out the whole idle deadline on each
  // attempt, so replays bounded by the iteration limit alone were hours of silence.
  const bool within_window = std::chrono::steady_clock::now() - replays_started_ < params_.stream_replay_window;
  if (!at_start && !visible_output_seen && request_failure::is_retryable(error) &&
      stream_replays_ < kMaxStreamReplays && within_window) {
    ++stream_replays_;
    sink_.send(query_event::StreamRetry{stream_replays_, kMaxStreamReplays, text});
    cache_miss_reason_ = CacheMissReason::RetryWithoutPreviousResponseId;
    pending_error_ = query_event::Error{prefix + text, request_failure::api_error_text(error)};
    log::warn(kTarget, "drive_query: stream failed before visible output, retrying with full replay",
              {{"error", error.debug_text()}});
    client_->invalidate_previous_response();
    return Flow::Retry;
  }
  if (overflow) {
    overflow_retried_ = false;
    return shrink_and_retry(at_start ? "drive_query: context overflow persisted after retry; applying emergency "
                                       "shrink for next turn"
                                     : "drive_query: context overflow persisted after stream retry; applying "
                                       "emergency shrink for next turn");
  }
  sink_.send(query_event::Error{prefix + text, request_failure::api_error_text(error)});
  return Flow::End;
}

QueryLoop::Flow QueryLoop::begin_iteration() {
  if (iterations_started_ >= params_.max_iterations) {
    end_at_limit();
    return Flow::End;
  }
  iteration_index_ = iterations_started_;
  iterations_started_ += 1;
  if (interrupt_.is_raised()) {
    sink_.send(query_event::Interrupted{});
    return Flow::End;
  }
  return Flow::Next;
}

std::shared_ptr<context_prune::ContextState> QueryLoop::context_state() const {
  auto prune = client_->prune_state();
  return prune ? prune->context : nullptr;
}

// What every request of the turn takes whatever becomes of the history: the system text, the
// tool definitions, the runtime context and the newest turn (the prompt, or the newest call with
// its results). The session's threshold follows it.
std::uint32_t QueryLoop::fixed_tokens() const {
  const std::size_t tail = context_guard::protected_tail(params_.messages);
  const std::vector<api::ModelMessage> newest(params_.messages.end() - static_cast<std::ptrdiff_t>(tail),
                                              params_.messages.end());
  return compact::estimate_request(newest, params_.request);
}

// Compaction can only shorten the history: when the fixed part with the answer's room alone
// fills the window, a summary request would be spent for nothing, and the session's history
// replaced by its summary for a turn that still cannot be sent.
bool QueryLoop::history_can_help(context_prune::ContextState& state) const {
  const std::uint32_t window = state.context_window();
  if (window == 0) return true;
  const std::uint32_t fixed = fixed_tokens();
  state.note_fixed_tokens(fixed);
  return std::uint64_t{fixed} + context_prune::answer_room(window) < window;
}

// The system text and the tools come with every request. A window that cannot hold them (a
// TAVIK_CONTEXT_WINDOW set below what the model really has, or a model too small for the tools)
// is said at once, before anything of the conversation is summarised or cut for nothing.
bool QueryLoop::window_holds_fixed_part() {
  auto state = context_state();
  if (!state || state->context_window() == 0) return true;
  const std::uint32_t window = state->context_window();
  const std::uint32_t base = compact::estimate_request({}, params_.request);
  if (std::uint64_t{base} + context_prune::answer_room(window) < window) return true;
  log::warn(kTarget, "drive_query: the context window cannot hold the system prompt and tools",
            {{"window", std::to_string(window)}, {"fixed_tokens", std::to_string(base)}});
  sink_.send(query_event::Error{"The turn was not sent: the context window of " + std::to_string(window) +
                                " tokens cannot hold the system prompt and tools (" + std::to_string(base) +
                                " tokens); set TAVIK_CONTEXT_WINDOW to the model's real window, or switch to a "
                                "model with a larger one"});
  return false;
}

// A request that would not fit the window at all has its oldest history condensed before it goes
// out. False when even the prompt and the newest tool result cannot fit: the turn has ended with
// an error rather than sending the model a request that lost what it is to answer.
bool QueryLoop::guard_context(api::ModelRequest& request) {
  auto state = context_state();
  if (!state) return true;
  const std::uint32_t estimate = estimate_now();
  const std::uint32_t target = context_guard::request_target(state->context_window(), params_.answer_token_reserve);
  if (estimate <= target) return true;
  const std::size_t messages_at_start = params_.messages.size();
  const std::uint64_t history = context_guard::history_tokens(params_.request.system, params_.messages);
  const std::uint64_t overhead = estimate > history ? estimate - history : 0;
  const std::uint64_t target_tokens = overhead >= target ? 1 : target - overhead;
  auto trimmed = context_guard::fit_history(params_.request.system, params_.messages, target_tokens, kGuardMaxRecent);
  bool changed = trimmed.changed();
  if (changed) {
    usage_anchor_.reset();
    log::info(kTarget, "drive_query: hard context guard pruned history before request",
              {{"before_tokens", std::to_string(trimmed.before_tokens)},
               {"after_tokens", std::to_string(trimmed.after_tokens)},
               {"before_messages", std::to_string(trimmed.before_messages)},
               {"after_messages", std::to_string(trimmed.after_messages)},
               {"target_tokens", std::to_string(target_tokens)},
               {"request_target_tokens", std::to_string(target)}});
  }
  // The trim keeps the prompt's whole turn. A turn that alone outgrows the window is condensed to
  // its newest call, the prompt still quoted: else the turn would end although a request holding
  // the prompt and the newest result fits.
  if (!fits_window(*state) && context_guard::condense_to_protected_tail(params_.messages)) {
    changed = true;
    usage_anchor_.reset();
    log::warn(kTarget, "drive_query: hard context guard kept only the prompt and the newest tool call",
              {{"after_tokens", std::to_string(estimate_now())}, {"window", std::to_string(state->context_window())}});
  }
  if (changed) {
    // Never a silent cut: the front end says the history was truncated, and to how much.
    announce_cut(messages_at_start, estimate);
    cache_miss_reason_ = CacheMissReason::HardContextGuardTruncated;
    client_->invalidate_previous_response();
    log_recomputed_usage();
    request = prompt::build_model_request(params_.messages, params_.request);
  }
  if (fits_window(*state)) return true;
  sink_.send(query_event::Error{too_large_for_window(*state), std::string(request_failure::kPromptTooLong)});
  return false;
}

// A cut made without a model reaches the front end as a compaction that did not summarise.
void QueryLoop::announce_cut(std::size_t messages_before, std::uint32_t tokens_before) {
  sink_.send(query_event::CompactionStarted{messages_before});
  sink_.send(query_event::CompactionFinished{params_.messages.size(), false, std::nullopt, "auto", tokens_before});
}

// A request fits when it leaves the answer a little room: 3000 tokens, or a quarter of a smaller
// window.
bool QueryLoop::fits_window(const context_prune::ContextState& state) const {
  const std::uint32_t window = state.context_window();
  if (window == 0) return true;
  return estimate_now() <= window - context_prune::answer_room(window);
}

std::string QueryLoop::too_large_for_window(const context_prune::ContextState& state) const {
  return "The conversation no longer fits the model's context window: the prompt and the newest tool result "
         "alone need about " +
         std::to_string(estimate_now()) + " of its " + std::to_string(state.context_window()) +
         " tokens. Start a new conversation with /clear, shorten the prompt, or switch to a model with a larger "
         "window.";
}

// After the provider refused a request as too long. With the session's context record:
// condenses towards 70 % of what was sent, or failing that clears the older tool results, or
// condenses everything before the prompt and the newest tool call; the prompt and the newest tool
// result are never dropped (a request without them would answer something else: clearing every
// result hands the model the result of the call it just made as cleared, and keeping only the
// last message of a turn that ends in results leaves, once the pairing repair drops the results
// whose call was cut, an empty conversation). Without one: cuts before the last four messages.
// True when the request shrank; the caller ends the run on false rather than send the same
// refused request again.
bool QueryLoop::shrink_for_overflow() {
  // The provider refused what the anchor measured, and the shrink rewrites the history it
  // covered: the shrink is judged by the estimate alone, before and after.
  usage_anchor_.reset();
  auto state = context_state();
  if (!state) return shrink_without_budget();
  const std::uint32_t window = state->context_window();
  const std::uint32_t before = estimate_now();
  // 70 % of what was refused also where the system text and the tools take most of a small
  // window: a target raised to them would send a retry nearly as large as the refused request,
  // which the provider refuses again.
  const std::uint32_t target = context_guard::overflow_target(window, params_.answer_token_reserve, before);
  const std::uint64_t history = context_guard::history_tokens(params_.request.system, params_.messages);
  const std::uint64_t overhead = before > history ? before - history : 0;
  const std::uint64_t target_tokens = overhead >= target ? 1 : target - overhead;
  auto trimmed =
      context_guard::fit_history(params_.request.system, params_.messages, target_tokens, kOverflowMaxRecent);
  std::uint32_t cleared = 0;
  if (trimmed.changed()) {
    client_->invalidate_previous_response();
    log::warn(kCompactTarget, "drive_query: shrank context before retrying after context overflow",
              {{"before_tokens", std::to_string(trimmed.before_tokens)},
               {"after_tokens", std::to_string(trimmed.after_tokens)},
               {"before_messages", std::to_string(trimmed.before_messages)},
               {"after_messages", std::to_string(trimmed.after_messages)},
               {"target_tokens", std::to_string(target_tokens)},
               {"request_target_tokens", std::to_string(target)}});
  } else {
    const std::size_t tail = context_guard::protected_tail(params_.messages);
    cleared = context_prune::sweep_tool_results(params_.messages, params_.messages.size() - tail, std::nullopt);
    if (const std::uint32_t swept = estimate_now(); swept < before) {
      client_->invalidate_previous_response();
      log::warn(kCompactTarget,
                "drive_query: token-budget overflow retry shrink made no progress, cleared tool results as emergency "
                "fallback",
                {{"before_tokens", std::to_string(before)},
                 {"after_tokens", std::to_string(swept)},
                 {"cleared_tool_results", std::to_string(cleared)}});
    } else {
      const std::size_t messages_before = params_.messages.size();
      context_guard::condense_to_protected_tail(params_.messages);
      const std::uint32_t final_tokens = estimate_now();
      if (final_tokens < before) client_->invalidate_previous_response();
      log::warn(kCompactTarget,
                "drive_query: token-budget overflow retry shrink made no progress, kept minimal tail as emergency "
                "fallback",
                {{"before_tokens", std::to_string(before)},
                 {"after_tokens", std::to_string(final_tokens)},
                 {"cleared_tool_results", std::to_string(cleared)},
                 {"before_messages", std::to_string(messages_before)},
                 {"after_messages", std::to_string(params_.messages.size())}});
    }
  }
  const std::uint32_t after = estimate_now();
  log_recomputed_usage();
  return after < before;
}

// No window is known: the conversation is cut before its last four messages, the older ones
// condensed without a model (a call stays with its results).
bool QueryLoop::shrink_without_budget() {
  const std::uint32_t before = estimate_now();
  const std::size_t n = params_.messages.size();
  if (n >= 6) {
    const std::size_t cut = context_prune::pair_guarded_cut(params_.messages, n - 4);
    params_.messages = context_prune::prune_outbound(std::move(params_.messages), cut, 2);
  }
  const std::uint32_t after = estimate_now();
  if (after < before) client_->invalidate_previous_response();
  log::warn(kCompactTarget, "drive_query: shrank context for overflow retry without configured budget",
            {{"before_tokens", std::to_string(before)}, {"after_tokens", std::to_string(after)}});
  return after < before;
}

// What the provider measured is the best figure for the next compaction decision.
void QueryLoop::record_server_usage(const api::RawUsage& usage) {
  if (usage.input_tokens == 0) return;
  auto state = context_state();
  if (!state) return;
  state->record_usage(reported_input_total(usage), context_prune::UsageSource::Server);
}

std::uint32_t QueryLoop::estimate_now() const {
  if (auto measured = context_manager::usage_from_baseline(params_.messages, usage_anchor_)) return *measured;
  return compact::estimate_request(params_.messages, params_.request);
}

// PreCompact hooks may block the compaction or add instructions; PostCompact hooks hear of it
// afterwards. The outcome travels as CompactionStarted/CompactionFinished, the latter with the
// new conversation for the transcript when it changed.
async::Task<QueryLoop::CompactionEffect> QueryLoop::run_compaction(compact::CompactionTrigger trigger,
                                                                   std::optional<std::string> manual,
                                                                   std::uint32_t before) {
  const bool hooks = params_.hooks && context_.cwd && context_.session_id;
  const std::string hook_trigger(compact::hook_trigger(trigger));
  std::optional<std::string> instructions = manual;
  if (hooks) {
    auto effects = co_await params_.hooks->run_session_event(hooks::HookEventPayload::pre_compact(hook_trigger, manual),
                                                             *context_.cwd, *context_.session_id);
    if (!effects) {
      log::warn(kTarget, "drive_query: PreCompact hooks failed", {{"error", effects.error().message()}});
    } else {
      for (const auto& effect : *effects) {
        if (const auto* block = std::get_if<hook_effect::BlockToolCall>(&effect)) {
          log::info(kTarget, "drive_query: PreCompact hook blocked compaction",
                    {{"reason", block->reason}, {"label", std::string(compact::trigger_label(trigger))}});
          co_return CompactionEffect{before, before};
        }
        if (const auto* added = std::get_if<hook_effect::InjectContext>(&effect)) {
          instructions = instructions ? *instructions + "\n\n" + added->text : added->text;
        }
      }
    }
  }
  compacted_since_request_ = true;
  // Whether the compaction made the request smaller is judged by the estimate on both sides: the
  // provider's count measured the history the compaction rewrites.
  usage_anchor_.reset();
  const std::uint32_t estimated_before = estimate_now();
  sink_.send(query_event::CompactionStarted{params_.messages.size()});
  // The compacted conversation should leave a request the hard guard lets through whole.
  std::optional<std::uint32_t> fit_within;
  if (auto state = context_state(); state && state->context_window() > 0) {
    fit_within = context_guard::request_target(state->context_window(), params_.answer_token_reserve);
  }
  const compact::CompactionOutcome outcome = co_await compact::compact_context(
      params_.messages, params_.request, params_.compaction, *client_, trigger, std::move(instructions), fit_within);
  const std::uint32_t after = estimate_now();
  query_event::CompactionFinished done{params_.messages.size(), outcome.summarised, std::nullopt, hook_trigger, before,
                                      outcome.messages_changed};
  if (outcome.messages_changed) {
    done.conversation = params_.messages;
    cache_miss_reason_ = CacheMissReason::CompactReplacedMessages;
  }
  sink_.send(std::move(done));
  if (hooks) {
    auto effects = co_await params_.hooks->run_session_event(hooks::HookEventPayload::post_compact(hook_trigger),
                                                             *context_.cwd, *context_.session_id);
    if (!effects) log::warn(kTarget, "drive_query: PostCompact hooks failed", {{"error", effects.error().message()}});
  }
  co_return CompactionEffect{estimated_before, after};
}

async::Task<bool> QueryLoop::manual_compaction() {
  auto state = context_state();
  if (!state || !params_.takes_queued_context_requests) co_return false;
  auto requested = state->take_manual_compact();
  if (!requested) co_return false;
  log::info(kTarget, "drive_query: manual /compact requested, triggering active compact + session reset",
            {{"messages", std::to_string(params_.messages.size())}});
  const auto [before, after] =
      co_await run_compaction(compact::CompactionTrigger::Manual, std::move(*requested), estimate_now());
  skip_auto_compact_ = !(after < before);
  if (skip_auto_compact_) {
    log::warn(kTarget,
              "drive_query: manual compaction did not reduce estimated tokens, skipping auto-compact next iteration",
              {{"before_tokens", std::to_string(before)}, {"after_tokens", std::to_string(after)}});
  }
  log_recomputed_usage();
  co_return true;
}

async::Task<bool> QueryLoop::pre_turn_compaction() {
  auto state = context_state();
  if (!state || iteration_index_ != 0 || skip_auto_compact_ || compacted_since_request_ || !state->auto_compact() ||
      state->ineffective_compactions() >= kMaxIneffectiveCompactions || params_.messages.empty() ||
      !history_can_help(*state)) {
    co_return false;
  }
  const std::uint32_t estimate = estimate_now();
  const std::uint32_t effective = std::max(estimate, state->usage());
  if (effective < state->threshold()) co_return false;
  log::info(kTarget, "drive_query: pre-turn context budget exceeded, compacting prior history",
            {{"messages", std::to_string(params_.messages.size())},
             {"threshold", std::to_string(state->threshold())},
             {"estimated_input_tokens", std::to_string(estimate)},
             {"budget_tokens", std::to_string(effective)}});
  const auto [before, after] = co_await run_compaction(compact::CompactionTrigger::PreTurn, std::nullopt, estimate);
  skip_auto_compact_ = after >= before;
  state->set_ineffective_compactions(skip_auto_compact_ ? state->ineffective_compactions() + 1 : 0);
  if (skip_auto_compact_) {
    log::warn(kTarget,
              "drive_query: pre-turn compaction did not reduce estimated tokens, skipping auto-compact next iteration",
              {{"before_tokens", std::to_string(before)}, {"after_tokens", std::to_string(after)}});
  }
  co_return true;
}

// The hard guard condenses without a model; when the model can still summarise, that comes first:
// after the cut, the summary would be made of the condensed history, the older answers already
// gone from it.
// A conversation too short for the compactors to rewrite is left to the guard: asking them would
// only count as a compaction that failed.
async::Task<void> QueryLoop::summarise_before_cut() {
  auto state = context_state();
  // Two messages before the prompt are enough to summarise when the request would be cut: the
  // verbatim tail then shrinks to what fits (compact::verbatim_keep_turns).
  constexpr std::size_t kShortest = 3;
  if (!state || skip_auto_compact_ || compacted_since_request_ || !state->auto_compact() ||
      state->ineffective_compactions() >= kMaxIneffectiveCompactions || params_.messages.size() < kShortest ||
      !history_can_help(*state)) {
    co_return;
  }
  const std::uint32_t estimate = estimate_now();
  const std::uint32_t target = context_guard::request_target(state->context_window(), params_.answer_token_reserve);
  if (estimate <= target) co_return;
  log::info(kTarget, "drive_query: request would outgrow the window, summarising before the hard guard cuts",
            {{"messages", std::to_string(params_.messages.size())},
             {"estimated_input_tokens", std::to_string(estimate)},
             {"request_target_tokens", std::to_string(target)}});
  const bool mid_turn = iteration_index_ != 0;
  const auto [before, after] = co_await run_compaction(
      mid_turn ? compact::CompactionTrigger::MidTurn : compact::CompactionTrigger::PreTurn, std::nullopt, estimate);
  skip_auto_compact_ = after >= before;
  state->set_ineffective_compactions(skip_auto_compact_ ? state->ineffective_compactions() + 1 : 0);
  if (skip_auto_compact_) {
    log::warn(kTarget, "drive_query: compaction did not reduce estimated tokens, skipping auto-compact next iteration",
              {{"before_tokens", std::to_string(before)}, {"after_tokens", std::to_string(after)}});
  } else if (mid_turn) {
    context_manager::push_user_text(params_.messages, std::string(kCompactedNotice));
  }
}

// After a batch of tool results the request may have grown far: old results are cleared first
// when that is likely enough, and the whole conversation is compacted when it is near the window.
async::Task<void> QueryLoop::after_tool_results() {
  auto state = context_state();
  if (!state) co_return;
  const std::uint32_t budget = estimate_now();
  state->record_usage(budget, context_prune::UsageSource::Estimated);
  if (params_.request.usage_tracker) params_.request.usage_tracker->context_tokens.store(budget);
  const std::uint32_t window = state->context_window();
  // A newest result the window cannot take beside the fixed part is the guard's to refuse.
  const bool can_help = history_can_help(*state);
  const std::uint32_t threshold = state->threshold();
  const std::uint64_t usable = window > 20000 ? window - 20000 : 0;
  const bool compaction_eligible = state->ineffective_compactions() < kMaxIneffectiveCompactions && budget >= threshold;
  if (!api::openai::is_deepseek_model(params_.request.model) && !skip_auto_compact_ && state->auto_compact() &&
      budget >= usable * 50 / 100 && !compaction_eligible) {
    const auto target = static_cast<std::uint32_t>(usable * 30 / 100);
    const std::uint32_t cleared = context_prune::clear_old_tool_results(params_.messages, budget, target, 4);
    if (cleared > 0) {
      // The provider counted those results whole: its count would go on charging for them.
      usage_anchor_.reset();
      log::info(kTarget, "drive_query: microcompact cleared old tool results to head off full compact",
                {{"cleared", std::to_string(cleared)},
                 {"input_tokens", std::to_string(reported_input_tokens())},
                 {"estimated_input_tokens", std::to_string(budget)},
                 {"budget_tokens", std::to_string(budget)},
                 {"target", std::to_string(target)}});
    }
  }
  const std::uint32_t reserve = std::max<std::uint32_t>(params_.answer_token_reserve, 3000);
  const std::uint64_t near = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(window > reserve ? window - reserve : 0) * 92 / 100, UINT32_MAX);
  if (skip_auto_compact_ || !state->auto_compact() || !compaction_eligible || budget < near || !can_help) co_return;
  log::info(kTarget, "drive_query: context budget exceeded, triggering active compact + session reset",
            {{"input_tokens", std::to_string(reported_input_tokens())},
             {"estimated_input_tokens", std::to_string(budget)},
             {"budget_tokens", std::to_string(budget)},
             {"threshold", std::to_string(threshold)},
             {"messages", std::to_string(params_.messages.size())}});
  const auto [before, after] = co_await run_compaction(compact::CompactionTrigger::MidTurn, std::nullopt, estimate_now());
  skip_auto_compact_ = !(after < before);
  state->set_ineffective_compactions(skip_auto_compact_ ? state->ineffective_compactions() + 1 : 0);
  if (skip_auto_compact_) {
    log::warn(kTarget, "drive_query: compaction did not reduce estimated tokens, skipping auto-compact next iteration",
              {{"before_tokens", std::to_string(before)}, {"after_tokens", std::to_string(after)}});
  }
  // The model learns why its view of the conversation changed.
  context_manager::push_user_text(params_.messages, std::string(kCompactedNotice));
  log_recomputed_usage();
}

// What the provider counted for the last answer's request, beside the loop's own estimate.
std::uint32_t QueryLoop::reported_input_tokens() const {
  return last_response_ ? last_response_->usage.input_tokens : 0;
}

// The session's counters follow the request as it now stands.
void QueryLoop::log_recomputed_usage() {
  auto state = context_state();
  if (!state) return;
  state->record_usage(estimate_now(), context_prune::UsageSource::Estimated);
  prompt::recompute_request_usage(params_.messages, params_.request);
}

std::optional<api::ModelRequest> QueryLoop::next_request() {
  api::ModelRequest request = prompt::build_model_request(params_.messages, params_.request);
  if (!guard_context(request)) return std::nullopt;
  // The user's queued sweep is for this conversation: taken here, not by whatever request next
  // passes the pruning layer, and held until a request carrying it is answered (a replay of the
  // request is swept too).
  if (params_.takes_queued_context_requests && queued_sweep_ == 0) {
    if (auto prune = client_->prune_state()) queued_sweep_ = context_prune::take_queued_sweep(*prune);
  }
  request.tool_result_sweep = queued_sweep_;
  if (forced_tool_choice_) {
    request.tool_choice = std::move(forced_tool_choice_);
    forced_tool_choice_.reset();
  }
  if (params_.request.usage_tracker) {
    params_.request.usage_tracker->last_request_estimate.store(estimate_now());
  }
  return request;
}

// Opens the stream and reads it, either abandoned when the interrupt comes first. An answer cut
// short by the interrupt is still reported.
async::Task<QueryLoop::Answer> QueryLoop::stream_answer(api::ModelRequest request) {
  if (stream_replays_ == 0) replays_started_ = std::chrono::steady_clock::now();
  auto opened = co_await async::run_interruptible(answer_stream::open(client_, std::move(request)), interrupt_);
  if (opened.cancelled() || interrupt_.is_raised()) {
    sink_.send(query_event::Interrupted{});
    co_return Answer{Flow::End, {}};
  }
  auto open_result = std::move(opened).get();
  if (!open_result.ok()) co_return Answer{recover(open_result.error(), /*at_start=*/true, false), {}};

  pending_error_.reset();
  start_replays_ = 0;  // the bound is on refusals in a row
  auto read = std::make_shared<answer_stream::StreamRead>();
  read->stream = std::move(open_result).value();
  bool interrupted_while_reading = false;
  if (!interrupt_.is_raised()) {
    auto joined = co_await async::run_interruptible(answer_stream::read(read, sink_), interrupt_);
    if (joined.cancelled()) {
      interrupted_while_reading = true;
    } else {
      std::move(joined).get();  // rethrows an unexpected failure of the reader
    }
  }
  read->stream.reset();
  if (!interrupted_while_reading && !interrupt_.is_raised()) {
    if (read->accumulator_error) {
      sink_.send(query_event::Error{"accumulator rejected event: " + *read->accumulator_error});
      co_return Answer{Flow::End, {}};
    }
    if (read->stream_error) {
      co_return Answer{recover(*read->stream_error, /*at_start=*/false, read->visible_output_seen), {}};
    }
  }
  co_return Answer{Flow::Next, std::move(read->accumulator).finish()};
}

// Images the model generated go to files; the conversation and the transcript keep their paths.
void QueryLoop::persist_generated_images(api::ModelTurnResponse& response) {
  if (!params_.generated_images_dir) return;
  const auto result = context_prune::persist_generated_images(response.content, {*params_.generated_images_dir, true});
  for (const auto& failure : result.failed) {
    log::warn(kTarget, "drive_query: failed to persist generated image",
              {{"image_id", failure.image_id}, {"error", failure.error}});
  }
  if (!result.saved.empty()) {
    log::info(kTarget, "drive_query: persisted generated images",
              {{"count", std::to_string(result.saved.size())},
               {"output_dir", fs::path_display(*params_.generated_images_dir)}});
  }
}

// An answer without tool calls ends the turn, unless generated images or the post-turn validator
// ask for one more iteration.
QueryLoop::Flow QueryLoop::settle_answer_without_tools(const api::ModelTurnResponse& response) {
  if (params_.image_generation && !images_followup_sent_) {
    if (auto followup = transcript::generated_images_message(response.content)) {
      images_followup_sent_ = true;
      sink_.send(query_event::MessageAppended{*followup, iteration_index_ + 1});
      append_assistant(response);
      params_.messages.push_back(std::move(*followup));
      return Flow::Retry;
    }
  }
  if (params_.post_turn_validator) {
    if (auto coercion = params_.post_turn_validator->validate(response)) {
      log::info(kTarget, "post-turn validator fired coercion \xE2\x80\x94 continuing loop");
      if (coercion->forced_tool_choice) {
        if (client_->supports_forced_tool_choice()) {
          forced_tool_choice_ = std::move(coercion->forced_tool_choice);
        } else {
          log::debug(kTarget,
                     "post-turn validator requested forced tool_choice but provider does not advertise support",
                     {{"provider", client_->name()}});
        }
      }
      append_assistant(response);
      params_.messages.push_back(std::move(coercion->message));
      return Flow::Retry;
    }
  }
  sink_.send(query_event::Completed{last_response_, turn_usage_, last_stop_reason_.value_or(api::StopReason()), false});
  return Flow::End;
}

async::Task<QueryLoop::Flow> QueryLoop::run_tool_calls(const api::ModelTurnResponse& response) {
  append_assistant(response);
  if (params_.before_tools) co_await params_.before_tools(answers_sent_);
  tool_dispatch::DispatchInputs inputs{registry_,
                                       context_,
                                       interrupt_,
                                       sink_,
                                       params_.hooks,
                                       params_.turn_broker,
                                       params_.session_control,
                                       &allowed_tool_names_,
                                       &mcp_tools_by_name_,
                                       &params_.messages};
  tool_dispatch::DispatchResult dispatched = co_await tool_dispatch::run_tool_calls(inputs, response);
  if (dispatched.interrupted) {
    sink_.send(query_event::Interrupted{});
    co_return Flow::End;
  }
  if (!dispatched.blocks.empty()) {
    params_.messages.push_back(api::ModelMessage{api::ModelRole::User, std::move(dispatched.blocks)});
  }
  if (params_.session_control) {
    auto uses = tool_dispatch::tool_uses_of(response);
    if (std::any_of(uses.begin(), uses.end(),
                    [](const auto* u) { return u->name == "TaskCreate" || u->name == "TaskUpdate"; })) {
      params_.session_control->note_task_tools_used(iteration_index_);
    }
  }
  co_await discover_skills(response);
  co_return Flow::Next;
}

// The paths the batch's file tools named (whether the calls succeeded or not) drive the skill
// pass; a batch that named none does no file-system work.
async::Task<void> QueryLoop::discover_skills(const api::ModelTurnResponse& response) {
  auto registry = std::dynamic_pointer_cast<skills::SkillRegistry>(context_.skill_registry);
  if (!params_.skill_state || !registry) co_return;
  std::vector<std::string> touched;
  for (const auto* use : tool_dispatch::tool_uses_of(response)) {
    if (auto path = skills::skill_loader::path_from_tool_input(use->name, use->input))
      touched.push_back(std::move(*path));
  }
  if (touched.empty()) co_return;
  (void)co_await skills::skill_loader::discover_skills(std::move(touched), params_.skill_state, std::move(registry));
}

std::optional<std::vector<api::ModelMessage>> QueryLoop::take_plan_implementation() {
  if (!params_.session_control) return std::nullopt;
  auto replacement = params_.session_control->take_plan_implementation();
  if (!replacement) return std::nullopt;
  std::optional<std::string> plan;
  if (!replacement->empty()) {
    for (const auto& block : replacement->front().content) {
      if (const auto* text = std::get_if<api::block::Text>(&block)) {
        plan = text->text.starts_with(kPlanPrefix) ? text->text.substr(kPlanPrefix.size()) : text->text;
        break;
      }
    }
  }
  sink_.send(query_event::ContextReset{*replacement, std::move(plan)});
  return replacement;
}

void QueryLoop::take_queued_input() {
  if (!params_.session_control) return;
  const std::uint64_t next = iteration_index_ == UINT64_MAX ? UINT64_MAX : iteration_index_ + 1;
  for (auto& queued : params_.session_control->pending_messages(next)) {
    sink_.send(query_event::MessageAppended{queued, next});
    auto for_model = transcript::queued_message_for_model(queued);
    if (!for_model.content.empty()) params_.messages.push_back(std::move(for_model));
  }
}

void QueryLoop::warn_near_iteration_limit() {
  std::uint64_t done = iteration_index_ + 1;
  std::uint64_t remaining = params_.max_iterations > done ? params_.max_iterations - done : 0;
  if (remaining == 10) {
    params_.messages.push_back(user_text_message("[SYSTEM: You are approaching the iteration limit. You have " +
                                                 std::to_string(remaining) + " iterations remaining out of " +
                                                 std::to_string(params_.max_iterations) +
                                                 ". Please wrap up your current work and provide a final response.]"));
  }
}

async::Task<std::optional<std::vector<api::ModelMessage>>> QueryLoop::run() {
  start();
  for (;;) {
    if (begin_iteration() == Flow::End) co_return std::nullopt;
    if (iteration_index_ == 0 && !window_holds_fixed_part()) co_return std::nullopt;
    if (co_await manual_compaction()) continue;

    co_await summarise_before_cut();
    std::optional<api::ModelRequest> request = next_request();
    if (request && co_await pre_turn_compaction()) request = next_request();
    if (!request) co_return std::nullopt;
    compacted_since_request_ = false;
    const std::string tools_hash = request_traces::trace_request_shape(
        *request, std::exchange(cache_miss_reason_, CacheMissReason::None), dynamic_context_hash_);
    const std::string model = request->model;
    const std::optional<api::RequestCacheContext> cache_context = request->cache_context;
    Answer answer = co_await stream_answer(std::move(*request));
    if (answer.flow == Flow::Retry) {
      if (stream_replays_ > 0) co_await async::sleep(kStreamReplayBackoff * stream_replays_);
      continue;
    }
    if (answer.flow == Flow::End) co_return std::nullopt;
    stream_replays_ = 0;
    queued_sweep_ = 0;

    api::ModelTurnResponse& response = answer.response;
    persist_generated_images(response);
    request_traces::trace_request_usage(model, cache_context, response.usage, tools_hash);
    api::merge_usage(turn_usage_, response.usage);
    record_server_usage(response.usage);
    ++answers_sent_;
    sink_.send(query_event::AssistantResponse{response, iteration_index_});
    last_stop_reason_ = response.stop_reason;
    last_response_ = response;

    auto uses = tool_dispatch::tool_uses_of(response);
    const bool has_tool_calls =
        (response.stop_reason && response.stop_reason->kind() == api::StopReason::Kind::ToolUse) || !uses.empty();
    if (interrupt_.is_raised()) {
      for (const auto* use : uses) {
        sink_.send(query_event::ToolResult{use->id, use->name, ToolOutcome::failure(std::string(kInterruptedByUser))});
      }
      sink_.send(query_event::Interrupted{});
      co_return std::nullopt;
    }

    if (!has_tool_calls) {
      if (settle_answer_without_tools(response) == Flow::End) co_return std::nullopt;
      continue;
    }
    if (co_await run_tool_calls(response) == Flow::End) co_return std::nullopt;
    // A plan implemented in a fresh context drops this conversation: nothing is compacted for it.
    if (auto replacement = take_plan_implementation()) co_return replacement;
    // What the user queued meanwhile counts towards the request the compaction checks.
    take_queued_input();
    co_await after_tool_results();
    warn_near_iteration_limit();
  }
}

}  // namespace tavik::engine
