/*
 * Runs one user turn: it sends the conversation to the model, passes the streamed answer on as
 * events, runs the requested tools, appends their results and repeats until a plain answer, an
 * error, an interrupt or the iteration limit. spawn_query_task wires the channels and starts
 * query_task, which begins a new QueryLoop whenever run() returns a replacement conversation. A
 * tool call goes through tool_call_task, the pre-tool hooks, the tool and the post-tool hooks.
 * Copies of EventSink share one flag that limits the turn to a single final event, and the shared
 * interrupt signal abandons requests and tools still running.
 */
#include "engine/query/run_loop.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "api/accumulator.hpp"
#include "api/provider_helpers.hpp"
#include "engine/permission/channel_broker.hpp"
#include "engine/query/formatting.hpp"
#include "engine/query/transcript.hpp"
#include "platform/log/log.hpp"
#include "tool/call_road.hpp"

namespace tavik::engine {

namespace {

constexpr std::string_view kTarget = "tavik_engine::query::run_loop";
// Stripped from the replacement conversation's first text, so that the ContextReset event carries
// the bare plan.
constexpr std::string_view kPlanPrefix = "Implement the following plan:\n\n";

// ---------------------------------------------------------------------------------------------
// Sending events; remembers whether the turn's final event went out, so that the query task can
// always send one (and never a second).

class EventSink {
 public:
  // The flag sits behind a shared_ptr because the sink is copied into coroutines; a final event
  // sent through one copy must silence the others.
  explicit EventSink(QueryEventSender sender)
      : sender_(std::move(sender)), final_sent_(std::make_shared<std::atomic<bool>>(false)) {}

  void send(QueryEvent event) const {
    if (is_final_event(event)) {
      // exchange tests and sets in one atomic step, so the first final event goes out and a later
      // one is dropped even when two copies send at the same time.
      if (final_sent_->exchange(true)) return;
    }
    sender_.send(std::move(event));
  }
  bool final_sent() const { return final_sent_->load(); }
  // Events sent through the raw sender bypass the final-event flag. It is therefore meant for
  // events that do not end the turn, such as the tool results and progress of the call tasks.
  const QueryEventSender& sender() const { return sender_; }

 private:
  QueryEventSender sender_;
  std::shared_ptr<std::atomic<bool>> final_sent_;
};

// ---------------------------------------------------------------------------------------------
// Child tasks that an interrupt abandons.

struct AbortOnExit {
  std::vector<async::AbortHandle> handles;
  // Runs on a normal return, on an exception and when the owning coroutine is cancelled, so child
  // tasks are told to stop in all three cases. Tasks that have already finished are aborted too,
  // which has to stay harmless.
  ~AbortOnExit() {
    for (const auto& h : handles) h.abort();
  }
};

// The parameters are taken by value because the coroutine frame must own them while it is
// suspended. If the signal is never raised, this task waits until somebody aborts it.
async::Task<void> abort_when_raised(async::InterruptSignal signal, std::vector<async::AbortHandle> targets) {
  co_await signal.wait();
  for (const auto& target : targets) target.abort();
}

// Runs `task` as a child task, cancelled when `interrupt` is raised first (or when the caller
// itself is cancelled). A cancelled child reports cancelled().
template <class T>
async::Task<async::JoinResult<T>> run_interruptible(async::Task<T> task, async::InterruptSignal interrupt) {
  // The work runs as its own task so that the watcher can abort it while this coroutine is
  // suspended in join().
  auto handle = async::spawn(std::move(task));
  AbortOnExit guard{{handle.abort_handle()}};
  auto watcher = async::spawn(abort_when_raised(interrupt, {handle.abort_handle()}));
  // The watcher may wait for a signal that never comes. Without its handle in the guard, each
  // finished request would leave a waiting task behind.
  guard.handles.push_back(watcher.abort_handle());
  co_return co_await handle.join();
}

// Taking the client as a shared_ptr parameter keeps it alive in the coroutine frame for as long as
// the request is being opened.
async::Task<api::ModelResult<api::ModelStream>> open_stream(std::shared_ptr<api::ModelClient> client,
                                                            api::ModelRequest request) {
  co_return co_await client->stream(std::move(request));
}

// ---------------------------------------------------------------------------------------------
// Reading one streamed answer.

struct StreamRead {
  // Shared between run() and the reader task, so the part of the answer gathered so far survives
  // when the reader is aborted. At most one of the two error fields is set, because reading stops
  // at the first error.
  api::ModelStream stream;
  api::StreamAccumulator accumulator;
  bool visible_output_seen = false;
  std::optional<api::ModelClientError> stream_error;
  std::optional<std::string> accumulator_error;
};

// Decides whether a broken stream may be replayed. A tool or image block counts from its start,
// text and thinking count from the first non-empty delta. A stream that fails after an empty text
// delta can thus be retried, while one that already delivered "H" cannot.
bool is_visible_output(const api::ModelStreamEvent& event) {
  if (const auto* start = std::get_if<api::event::ContentBlockStart>(&event)) {
    return std::holds_alternative<api::start::ToolUse>(start->block) ||
           std::holds_alternative<api::start::ServerToolUse>(start->block) ||
           std::holds_alternative<api::start::GeneratedImage>(start->block);
  }
  if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&event)) {
    return std::visit(
        [](const auto& d) -> bool {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, api::delta::Text>) return !d.text.empty();
          if constexpr (std::is_same_v<D, api::delta::InputJson>) return !d.partial_json.empty();
          if constexpr (std::is_same_v<D, api::delta::Thinking>) return !d.thinking.empty();
          if constexpr (std::is_same_v<D, api::delta::GeneratedImage>) return !d.data.empty();
          // Delta types not listed above count as invisible, so they do not prevent a retry.
          return false;
        },
        delta->delta);
  }
  return false;
}

// Ends at the end of the stream, at an error item or at an event the accumulator rejects. Errors
// are stored instead of thrown, so that run() can choose between a retry and ending the turn after
// the join.
async::Task<void> read_stream(std::shared_ptr<StreamRead> read, EventSink sink) {
  for (;;) {
    auto item = co_await read->stream->next();
    if (!item) co_return;
    if (auto* error = std::get_if<api::ModelClientError>(&*item)) {
      read->stream_error = std::move(*error);
      co_return;
    }
    auto& event = std::get<api::ModelStreamEvent>(*item);
    // Sent before the accumulator checks the event, so the receiver also sees the one that is then
    // rejected.
    sink.send(query_event::StreamChunk{event});
    if (is_visible_output(event)) read->visible_output_seen = true;
    if (auto rejected = read->accumulator.push(event)) {
      read->accumulator_error = rejected->display();
      co_return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Errors of a request.

bool is_overflow_candidate(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  // The error kind alone does not prove an overflow; it only admits the message text to the
  // context-length check.
  return e.is(K::BadRequest) || e.is(K::Permanent) || e.is(K::Http);
}

bool is_retryable(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  // Http appears here and among the overflow candidates. recover() asks about overflow first, so
  // an Http failure with a context-length message is not sent again.
  return e.is(K::Transient) || e.is(K::Overloaded) || e.is(K::Http);
}

bool is_context_overflow(const api::ModelClientError& e) {
  return is_overflow_candidate(e) && api::provider::is_context_length_error(e.message()).has_value();
}

// ---------------------------------------------------------------------------------------------
// Tool calls.

struct ToolCallOutput {
  std::string tool_use_id;
  std::string tool_name;
  // Position of the call within the answer, by which the results are put in order for the model.
  std::size_t index = 0;
  ToolOutcome outcome;
};

struct ToolCallInput {
  std::string tool_use_id;
  std::string tool_name;
  json::Value input;
  // Never true together with mcp_target: dispatch() sets it only for a name that is neither
  // allowed nor a deferred MCP tool.
  bool not_available = false;
  std::optional<McpToolRef> mcp_target;
  std::size_t index = 0;
};

ToolOutcome outcome_of(tool::ToolCallOutcome result) {
  if (result.ok()) return ToolOutcome::success(std::move(result).value());
  return ToolOutcome::failure(result.error().display());
}

// The receiver is shared because run_pre_tool_use_hooks drains it once more after the tool has
// finished. The loop ends when the channel closes or the task is aborted.
async::Task<void> forward_progress(std::shared_ptr<async::Receiver<tool::ToolProgressEvent>> progress,
                                   std::string tool_use_id, std::string tool_name, QueryEventSender events) {
  for (;;) {
    auto record = co_await progress->recv();
    if (!record) co_return;
    events.send(query_event::ToolProgress{tool_use_id, tool_name, std::move(*record)});
  }
}

// The tool call task: settles what must not run, dispatches the rest, reports the outcome.
async::Task<ToolCallOutput> tool_call_task(std::shared_ptr<const tool::ToolRegistry> registry, ToolCallInput call,
                                           tool::ToolContext context, async::InterruptSignal interrupt,
                                           QueryEventSender events, SharedHookRunner hooks,
                                           permissions::SharedPermissionBroker turn_broker) {
  std::optional<ToolOutcome> outcome;
  // Checked first, so a call whose task starts after the interrupt runs neither hooks nor the
  // tool.
  if (interrupt.is_raised()) {
    outcome = ToolOutcome::failure(std::string(kInterruptedByUser));
  } else if (call.not_available) {
    // An unknown tool yields a failed result that the model can react to in the next iteration,
    // not an error of the turn.
    outcome = ToolOutcome::failure("tool `" + call.tool_name + "` is not available in this session");
  } else if (call.mcp_target) {
    // The call is rewrapped for the generic "Mcp" tool. For server "files", tool "read" and input
    // {"path":"a"} it becomes {"server":"files","name":"read","arguments":{"path":"a"}}. Hooks and
    // progress events therefore see the name "Mcp", while the result below keeps the name the
    // model used.
    json::Value input = json::Value::object();
    input["server"] = call.mcp_target->server;
    input["name"] = call.mcp_target->tool;
    input["arguments"] = call.input;
    outcome = co_await run_loop::run_pre_tool_use_hooks(registry, call.tool_use_id, "Mcp", std::move(input),
                                                        std::move(context), events, hooks, turn_broker);
  } else {
    outcome = co_await run_loop::run_pre_tool_use_hooks(registry, call.tool_use_id, call.tool_name, call.input,
                                                        std::move(context), events, hooks, turn_broker);
  }
  // Results are announced as the calls finish, in any order; dispatch() puts them in call order
  // for the conversation. A task aborted before this point sends nothing, and dispatch() reports
  // in its place.
  events.send(query_event::ToolResult{call.tool_use_id, call.tool_name, *outcome});
  co_return ToolCallOutput{call.tool_use_id, call.tool_name, call.index, std::move(*outcome)};
}

// A value that is no object, a missing key and a key that holds no string all mean that there is
// no note.
std::optional<std::string> approval_note(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("permissionExtraText");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointers refer into `response`, which must stay alive and unchanged while they are used.
std::vector<const api::block::ToolUse*> tool_uses_of(const api::ModelTurnResponse& response) {
  std::vector<const api::block::ToolUse*> uses;
  for (const auto& block : response.content) {
    if (const auto* use = std::get_if<api::block::ToolUse>(&block)) uses.push_back(use);
  }
  return uses;
}

// A zero counts as not reported and keeps the old number; other values overwrite instead of adding
// up. After 1000 input and 50 output tokens, a second answer reporting 1200 and 0 leaves 1200 and
// 50.
void merge_usage(api::RawUsage& into, const api::RawUsage& from) {
  auto take = [](std::uint32_t& slot, std::uint32_t value) {
    if (value != 0) slot = value;
  };
  take(into.input_tokens, from.input_tokens);
  take(into.output_tokens, from.output_tokens);
  take(into.cache_read_input_tokens, from.cache_read_input_tokens);
  take(into.cache_creation_input_tokens, from.cache_creation_input_tokens);
  take(into.prompt_cache_hit_tokens, from.prompt_cache_hit_tokens);
  take(into.prompt_cache_miss_tokens, from.prompt_cache_miss_tokens);
}

api::ModelMessage user_text_message(std::string text) {
  api::ModelMessage message{api::ModelRole::User, {}};
  message.content.emplace_back(api::block::Text{std::move(text)});
  return message;
}

// ---------------------------------------------------------------------------------------------
// The loop.

struct DispatchResult {
  // When `interrupted` is set, run() ends the turn without using the blocks.
  std::vector<api::ContentBlock> blocks;
  bool interrupted = false;
};

// Serves a single run(), which moves parts of params_ away. query_task builds a new loop for a
// replacement conversation, so the iteration count, the usage and the image follow-up flag start
// afresh there.
class QueryLoop {
 public:
  QueryLoop(std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client,
            QueryParams params, tool::ToolContext context, async::InterruptSignal interrupt, EventSink sink)
      : registry_(std::move(registry)),
        client_(std::move(client)),
        params_(std::move(params)),
        context_(std::move(context)),
        interrupt_(std::move(interrupt)),
        sink_(std::move(sink)) {}

  async::Task<std::optional<std::vector<api::ModelMessage>>> run();

 private:
  void start();
  async::Task<DispatchResult> dispatch(const api::ModelTurnResponse& response);
  void limit_exit();
  // Handles a failed request; true when the loop goes on with the next iteration.
  bool recover(const api::ModelClientError& error, bool at_start, bool visible_output_seen);
  void append_assistant(const api::ModelTurnResponse& response);

  std::shared_ptr<const tool::ToolRegistry> registry_;
  std::shared_ptr<api::ModelClient> client_;
  QueryParams params_;
  tool::ToolContext context_;
  async::InterruptSignal interrupt_;
  EventSink sink_;

  // Counts requests that failed and were retried as well. The index below is zero-based: during
  // the first iteration this is 1 and the index is 0.
  std::uint64_t iterations_started_ = 0;
  std::uint64_t iteration_index_ = 0;
  std::unordered_set<std::string> allowed_tool_names_;
  std::unordered_map<std::string, McpToolRef> mcp_tools_by_name_;
  // Text of the failure being retried. It is cleared once a stream opens, so at the iteration
  // limit it is set only if the last attempt failed.
  std::optional<std::string> pending_error_;
  // Allows one image follow-up per run; without it, answers that keep producing images would keep
  // the loop going up to the iteration limit.
  bool images_followup_sent_ = false;
  std::optional<std::pair<std::size_t, std::uint32_t>> usage_anchor_;
  std::optional<api::ModelTurnResponse> last_response_;
  std::optional<api::StopReason> last_stop_reason_;
  api::RawUsage turn_usage_;
};

void QueryLoop::start() {
  for (const auto& definition : params_.request.tools) {
    allowed_tool_names_.insert(definition.name);
    // A definition named "Workflow" also admits calls made under the name "RunWorkflow".
    if (definition.name == "Workflow") allowed_tool_names_.insert("RunWorkflow");
  }
  // Admitted even when no definition in the request lists it.
  allowed_tool_names_.insert("StructuredOutput");
  for (const auto& mcp : params_.mcp_tools) {
    // MCP tools that are not deferred are callable only if the request's definitions list them.
    // emplace keeps the first entry when two names become equal after sanitising, as with servers
    // "a.b" and "a_b".
    if (mcp.deferred) mcp_tools_by_name_.emplace(mcp_dynamic_tool_name(mcp.server, mcp.tool), mcp);
  }
  // Done once before the first request, because params_.messages persists across iterations and a
  // repeat would stack up copies of the context.
  if (!client_->request_scoped_transient_context()) {
    prompt::append_durable_context(params_.messages, params_.request.durable_runtime_context);
  }
}

// Must run before the tool results or a follow-up are appended, so that these come directly after
// the answer they belong to. The content is copied, since the caller goes on using the response.
void QueryLoop::append_assistant(const api::ModelTurnResponse& response) {
  if (response.usage.input_tokens != 0) usage_anchor_ = {params_.messages.size(), response.usage.input_tokens};
  params_.messages.push_back(api::ModelMessage{api::ModelRole::Assistant, response.content});
}

void QueryLoop::limit_exit() {
  // A failed last attempt takes precedence over an older answer: with a limit of 3 and three
  // failed starts, the turn ends with the third failure's text. The last branch is reached only
  // with a limit of 0.
  if (pending_error_) {
    sink_.send(query_event::Error{*pending_error_});
  } else if (last_response_) {
    sink_.send(query_event::IterationLimitReached{params_.max_iterations});
    sink_.send(query_event::Completed{last_response_, turn_usage_, last_stop_reason_.value_or(api::StopReason()),
                                      /*iteration_limit_reached=*/true});
  } else {
    sink_.send(query_event::Error{"query loop exited without producing any assistant message"});
  }
}

// Returning true promises that nothing final was sent and the loop may continue. Returning false
// means that the turn's error is already out and run() must stop.
bool QueryLoop::recover(const api::ModelClientError& error, bool at_start, bool visible_output_seen) {
  const std::string prefix = at_start ? "model stream start failed: " : "model stream error: ";
  const std::string text = error.display();
  // Has to come before the retry test, since an Http error can satisfy both.
  if (is_context_overflow(error)) {
    // Shrinking the conversation needs the compaction service, which this engine does not have
    // yet: retrying the same request would only overflow again.
    log::warn(kTarget,
              "drive_query: context overflow, but conversation compaction is not available; ending the turn",
              {{"error", error.debug_text()}});
    sink_.send(query_event::Error{prefix + text});
    return false;
  }
  // Replaying after visible output would show the receiver the beginning of the answer twice. A
  // retry passes through the top of the loop and uses up an iteration, which is what bounds
  // repeated failures.
  if (is_retryable(error) && (at_start || !visible_output_seen)) {
    pending_error_ = prefix + text;
    log::warn(kTarget,
              at_start ? "drive_query: stream start failed before visible output, retrying with full replay"
                       : "drive_query: stream failed before visible output, retrying with full replay",
              {{"error", error.debug_text()}});
    // The next attempt is a full replay, so the client's link to the previous response is dropped
    // before it.
    client_->invalidate_previous_response();
    return true;
  }
  sink_.send(query_event::Error{prefix + text});
  return false;
}

async::Task<DispatchResult> QueryLoop::dispatch(const api::ModelTurnResponse& response) {
  DispatchResult result;
  auto uses = tool_uses_of(response);
  // No task is started here. Each call still gets a result event, although no ToolStarted was sent
  // for it, and the blocks stay empty.
  if (interrupt_.is_raised()) {
    for (const auto* use : uses) {
      sink_.send(query_event::ToolResult{use->id, use->name, ToolOutcome::failure(std::string(kInterruptedByUser))});
    }
    result.interrupted = true;
    co_return result;
  }

  std::vector<async::JoinHandle<ToolCallOutput>> handles;
  std::vector<async::AbortHandle> abort_handles;
  AbortOnExit guard;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const auto* use = uses[i];
    ToolCallInput call{use->id, use->name, use->input, false, std::nullopt, i};
    sink_.send(query_event::ToolStarted{use->id, use->name, use->input});
    // A deferred MCP name takes this route even if the same name is also in the allowed set.
    if (auto it = mcp_tools_by_name_.find(use->name); it != mcp_tools_by_name_.end()) call.mcp_target = it->second;
    call.not_available = !allowed_tool_names_.contains(use->name) && !call.mcp_target;
    // The calls are spawned without waiting for one another, so tools of one answer run
    // concurrently. Each task gets its own copy of the context.
    handles.push_back(async::spawn(tool_call_task(registry_, std::move(call), context_, interrupt_, sink_.sender(),
                                                  params_.hooks, params_.turn_broker)));
    abort_handles.push_back(handles.back().abort_handle());
    // The same handles are held twice for different reasons: the watcher's list serves an
    // interrupt, the guard serves an early exit or a cancelled turn.
    guard.handles.push_back(handles.back().abort_handle());
  }
  // An interrupt abandons the calls still running (a shell command's process group is killed
  // with its task); their results read "Interrupted by user".
  auto watcher = async::spawn(abort_when_raised(interrupt_, abort_handles));
  guard.handles.push_back(watcher.abort_handle());

  std::vector<ToolCallOutput> outputs;
  // Joining in call order does not slow the tools down; a long first call only delays the
  // collection of those already finished.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    auto joined = co_await handles[i].join();
    if (joined.ok()) {
      outputs.push_back(std::move(joined).value());
    } else if (joined.cancelled()) {
      // An aborted task returns no output, so its result event and its entry for the model are
      // rebuilt from the original call.
      auto outcome = ToolOutcome::failure(std::string(kInterruptedByUser));
      sink_.send(query_event::ToolResult{uses[i]->id, uses[i]->name, outcome});
      outputs.push_back(ToolCallOutput{uses[i]->id, uses[i]->name, i, std::move(outcome)});
    } else {
      std::string what = "unknown error";
      try {
        std::rethrow_exception(joined.exception());
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log::error(kTarget, "tool dispatch task panicked", {{"error", what}, {"tool", uses[i]->name}});
    }
  }
  std::stable_sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

  for (auto& output : outputs) {
    if (params_.session_control) {
      // A failure passes a null value pointer. Otherwise the pointer refers into `outputs`, which
      // is gone when dispatch() ends.
      params_.session_control->on_tool_result(output.tool_name, output.outcome.is_success(),
                                              output.outcome.is_success() ? &output.outcome.value() : nullptr);
    }
    if (!output.outcome.is_success()) {
      // An interruption outcome ends the turn only while the signal is raised; without it, the
      // result goes to the model like any other failure.
      if (output.outcome.is_interruption() && interrupt_.is_raised()) result.interrupted = true;
      result.blocks.emplace_back(api::block::ToolResult{output.tool_use_id, output.outcome.error_text(), true});
      continue;
    }
    auto feedback = hook_feedback_of(output.outcome.value());
    // Hook feedback is taken out of the value before formatting and added again as text at the
    // end, so it does not appear inside the tool's own output. `shown` has to outlive `value`,
    // which may refer to it; without feedback no copy is made.
    const json::Value shown = feedback ? without_hook_feedback(output.outcome.value()) : json::Value();
    const json::Value& value = feedback ? shown : output.outcome.value();
    auto content = formatting::format_tool_result(output.tool_name, value);
    formatting::append_approval_note(content, approval_note(value));
    if (feedback) append_hook_feedback(content, *feedback);
    result.blocks.emplace_back(api::block::ToolResult{output.tool_use_id, std::move(content), false});
  }
  co_return result;
}

async::Task<std::optional<std::vector<api::ModelMessage>>> QueryLoop::run() {
  start();
  // Moved into a local so that it applies to one request; a validator may set it again later.
  std::optional<api::ToolChoice> forced_tool_choice = std::move(params_.forced_tool_choice);

  for (;;) {
    // 3, 4, 5: limit, counters, interrupt.
    if (iterations_started_ >= params_.max_iterations) {
      // Tested before counting, so a limit of 3 allows the indices 0, 1 and 2, and the fourth pass
      // ends here.
      limit_exit();
      co_return std::nullopt;
    }
    iteration_index_ = iterations_started_;
    iterations_started_ += 1;
    if (interrupt_.is_raised()) {
      sink_.send(query_event::Interrupted{});
      co_return std::nullopt;
    }

    // 9: the request.
    api::ModelRequest request = prompt::build_model_request(params_.messages, params_.request);
    if (forced_tool_choice) {
      request.tool_choice = std::move(forced_tool_choice);
      // A moved-from optional still counts as engaged, so without the reset a later request would
      // be given an emptied choice.
      forced_tool_choice.reset();
    }
    if (params_.request.usage_tracker) {
      // Has to happen before the request is moved into open_stream below.
      params_.request.usage_tracker->last_request_estimate.store(prompt::estimate_request_usage(request));
    }

    // 10: open the stream, abandoned when the interrupt comes first.
    auto opened = co_await run_interruptible(open_stream(client_, std::move(request)), interrupt_);
    // Both conditions are needed: the signal can be raised just after opening succeeded, when the
    // task no longer reports itself as cancelled. The stream is then dropped unread.
    if (opened.cancelled() || interrupt_.is_raised()) {
      sink_.send(query_event::Interrupted{});
      co_return std::nullopt;
    }
    auto open_result = std::move(opened).get();
    if (!open_result.ok()) {
      if (recover(open_result.error(), /*at_start=*/true, false)) continue;
      co_return std::nullopt;
    }

    // 11, 12: read it.
    pending_error_.reset();
    auto read = std::make_shared<StreamRead>();
    read->stream = std::move(open_result).value();
    bool interrupted_while_reading = false;
    if (!interrupt_.is_raised()) {
      // The reader gets a shared pointer, so `read` still holds the partial answer after an abort.
      auto joined = co_await run_interruptible(read_stream(read, sink_), interrupt_);
      if (joined.cancelled()) {
        interrupted_while_reading = true;
      } else {
        std::move(joined).get();  // rethrows an unexpected failure of the reader
      }
    }
    // The stream is released before the answer is evaluated, so it is not held open while tools
    // run.
    read->stream.reset();
    // After an interrupt, stored errors no longer matter. The partial answer is still finished and
    // reported below, and the Interrupted event follows it.
    if (!interrupted_while_reading && !interrupt_.is_raised()) {
      if (read->accumulator_error) {
        sink_.send(query_event::Error{"accumulator rejected event: " + *read->accumulator_error});
        co_return std::nullopt;
      }
      if (read->stream_error) {
        if (recover(*read->stream_error, /*at_start=*/false, read->visible_output_seen)) continue;
        co_return std::nullopt;
      }
    }

    // 13: the answer.
    api::ModelTurnResponse response = std::move(read->accumulator).finish();
    merge_usage(turn_usage_, response.usage);
    sink_.send(query_event::AssistantResponse{response, iteration_index_});
    last_stop_reason_ = response.stop_reason;
    last_response_ = response;

    // 14, 15.
    auto uses = tool_uses_of(response);
    // Either sign is enough: tool blocks count even when the stop reason is absent or different. A
    // tool-use stop reason without blocks also continues the loop, with nothing to dispatch.
    bool has_tool_calls =
        (response.stop_reason && response.stop_reason->kind() == api::StopReason::Kind::ToolUse) || !uses.empty();
    if (interrupt_.is_raised()) {
      // The streamed calls are answered with failures so that the receiver does not wait for their
      // results. The answer itself is not added to the conversation.
      for (const auto* use : uses) {
        sink_.send(query_event::ToolResult{use->id, use->name, ToolOutcome::failure(std::string(kInterruptedByUser))});
      }
      sink_.send(query_event::Interrupted{});
      co_return std::nullopt;
    }

    // 16: an answer without tool calls.
    if (!has_tool_calls) {
      if (params_.image_generation && !images_followup_sent_) {
        if (auto followup = transcript::generated_images_message(response.content)) {
          images_followup_sent_ = true;
          // Numbered for the next iteration, whose request will be the first to contain the
          // message. It is copied into the event here because it is moved into the conversation
          // below, after the answer.
          sink_.send(query_event::MessageAppended{*followup, iteration_index_ + 1});
          append_assistant(response);
          params_.messages.push_back(std::move(*followup));
          continue;
        }
      }
      if (params_.post_turn_validator) {
        // A coercion means that the answer is not accepted as the end of the turn. It stays in the
        // conversation, followed by the validator's message. Nothing but the iteration limit
        // bounds how often this repeats.
        if (auto coercion = params_.post_turn_validator->validate(response)) {
          log::info(kTarget, "post-turn validator fired coercion \xE2\x80\x94 continuing loop");
          if (coercion->forced_tool_choice) {
            // Without provider support the forced choice is dropped, but the validator's message
            // still goes out and has to persuade the model by itself.
            if (client_->supports_forced_tool_choice()) {
              forced_tool_choice = std::move(coercion->forced_tool_choice);
            } else {
              log::debug(kTarget,
                         "post-turn validator requested forced tool_choice but provider does not advertise support",
                         {{"provider", client_->name()}});
            }
          }
          append_assistant(response);
          params_.messages.push_back(std::move(coercion->message));
          continue;
        }
      }
      sink_.send(query_event::Completed{last_response_, turn_usage_, last_stop_reason_.value_or(api::StopReason()),
                                        false});
      co_return std::nullopt;
    }

    // 17, 18: run the calls and append their results.
    append_assistant(response);
    DispatchResult dispatched = co_await dispatch(response);
    // The results collected so far are discarded with the conversation; the receiver already got
    // them as events.
    if (dispatched.interrupted) {
      sink_.send(query_event::Interrupted{});
      co_return std::nullopt;
    }
    // Empty when the answer named tool use as its stop reason but held no tool block; a user
    // message without content is not added.
    if (!dispatched.blocks.empty()) {
      params_.messages.push_back(api::ModelMessage{api::ModelRole::User, std::move(dispatched.blocks)});
    }
    if (params_.session_control &&
        std::any_of(uses.begin(), uses.end(), [](const auto* u) { return u->name == "TaskCreate" || u->name == "TaskUpdate"; })) {
      params_.session_control->note_task_tools_used(iteration_index_);
    }

    // 20: a plan to implement in a fresh context.
    if (params_.session_control) {
      // A replacement ends this run and abandons the present conversation, including the results
      // just appended.
      if (auto replacement = params_.session_control->take_plan_implementation()) {
        std::optional<std::string> plan;
        if (!replacement->empty()) {
          for (const auto& block : replacement->front().content) {
            if (const auto* text = std::get_if<api::block::Text>(&block)) {
              // The first text block alone supplies the plan. "Implement the following
              // plan:\n\nStep 1" gives "Step 1", and a text without the prefix is used whole.
              plan = text->text.starts_with(kPlanPrefix) ? text->text.substr(kPlanPrefix.size()) : text->text;
              break;
            }
          }
        }
        sink_.send(query_event::ContextReset{*replacement, std::move(plan)});
        // Returned without a final event, because the turn goes on: query_task starts another loop
        // with these messages.
        co_return std::move(*replacement);
      }
    }

    // 21: user input queued while the turn ran.
    if (params_.session_control) {
      // Saturates at the largest value, since wrapping would number the messages for iteration 0.
      const std::uint64_t next = iteration_index_ == UINT64_MAX ? UINT64_MAX : iteration_index_ + 1;
      for (auto& queued : params_.session_control->pending_messages(next)) {
        sink_.send(query_event::MessageAppended{queued, next});
        // The receiver sees the queued message as it was, the model gets a converted form. A
        // conversion that leaves no content is announced but not sent to the model.
        auto for_model = transcript::queued_message_for_model(queued);
        if (!for_model.content.empty()) params_.messages.push_back(std::move(for_model));
      }
    }

    // 23: the iteration warning.
    std::uint64_t done = iteration_index_ + 1;
    std::uint64_t remaining = params_.max_iterations > done ? params_.max_iterations - done : 0;
    // With a limit of 50 this holds after index 39, where 40 are done. Equality makes the warning
    // appear at most once in a run. A limit of 10 or less never reaches it, because at least one
    // iteration is done by now.
    if (remaining == 10) {
      params_.messages.push_back(user_text_message(
          "[SYSTEM: You are approaching the iteration limit. You have " + std::to_string(remaining) +
          " iterations remaining out of " + std::to_string(params_.max_iterations) +
          ". Please wrap up your current work and provide a final response.]"));
    }
  }
}

async::Task<std::optional<std::vector<api::ModelMessage>>> drive_query_with(
    std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client, QueryParams params,
    tool::ToolContext context, async::InterruptSignal interrupt, EventSink sink) {
  // The loop lives in this coroutine's frame and so stays valid while run() is suspended.
  QueryLoop loop(std::move(registry), std::move(client), std::move(params), std::move(context), std::move(interrupt),
                 std::move(sink));
  co_return co_await loop.run();
}

// An exception_ptr can be inspected only by rethrowing it. The pointer must not be null.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Keeps only the definitions the filter allows.
void apply_filter(std::vector<api::ToolDefinition>& tools, const std::optional<tool::ToolFilter>& filter) {
  // No filter means that the whole list stays.
  if (!filter) return;
  std::erase_if(tools, [&](const api::ToolDefinition& d) { return !filter->allows(d.name); });
}

// Forwards the questions of the turn's channel broker onto the query event channel.
async::Task<void> relay_permission_queries(async::Receiver<permissions::PermissionQuery> queries,
                                           QueryEventSender events) {
  for (;;) {
    // An empty result means that the broker's end of the channel is closed. Otherwise the relay
    // runs until the turn's task aborts it.
    auto query = co_await queries.recv();
    if (!query) co_return;
    events.send(query_event::PermissionRequest{std::move(*query)});
  }
}

}  // namespace

// Server "my.server" and tool "read file" give "mcp__my_server__read_file". The replacement works
// on bytes, so a two-byte UTF-8 character becomes two underscores. start() builds its lookup keys
// with this function, so a change here also changes which calls are recognised.
std::string mcp_dynamic_tool_name(std::string_view server, std::string_view tool) {
  auto sanitise = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!keep) c = '_';
    }
    return out;
  };
  return "mcp__" + sanitise(server) + "__" + sanitise(tool);
}

namespace run_loop {

async::Task<std::optional<std::vector<api::ModelMessage>>> drive_query(
    std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client, QueryParams params,
    tool::ToolContext context, async::InterruptSignal interrupt, QueryEventSender events) {
  // The sink is created for this call alone, and no final event is added if the loop throws; that
  // guarantee belongs to query_task.
  co_return co_await drive_query_with(std::move(registry), std::move(client), std::move(params), std::move(context),
                                      std::move(interrupt), EventSink(std::move(events)));
}

async::Task<void> query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                             std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                             async::InterruptSignal interrupt, QueryEventSender events) {
  // One sink for the whole turn, so the limit of one final event also holds across context resets.
  EventSink sink(std::move(events));
  std::exception_ptr failure;
  try {
    for (;;) {
      // params and context are passed as copies, because a replacement conversation needs them
      // again for the next round.
      auto replacement = co_await drive_query_with(registry, client, params, context, interrupt, sink);
      if (!replacement) break;
      // A fresh context: nothing of the old conversation's provider state, filters or system
      // text carries over; the file read-state table does.
      client->reset_session_state();
      // The filter is restored to the base one and then applied to the offered definitions and the
      // tool context alike; if the two differed, the model could be offered a tool that the
      // context refuses.
      params.tool_filter = params.base_tool_filter;
      if (params.fresh_context_system_text) params.request.system = params.fresh_context_system_text;
      apply_filter(params.request.tools, params.tool_filter);
      context.tool_filter = params.tool_filter;
      context.loaded_tools.reset();
      context.tool_search_index.reset();
      // Assigned last, after the request settings are in place, and used by the loop that the next
      // round creates.
      params.messages = std::move(*replacement);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The turn always gets its final event: its caller waits for one, and the session's prompt
  // slot stays taken until it comes.
  if (failure) {
    // Cancelling the task counts as an interruption by the user and is not logged as a failure. If
    // a final event is already out, the sink drops this one.
    if (async::is_cancellation(failure)) {
      sink.send(query_event::Interrupted{});
    } else {
      std::string what = describe(failure);
      log::error(kTarget, "drive_query: query loop failed", {{"error", what}});
      sink.send(query_event::Error{"query loop failed: " + what});
    }
  } else if (!sink.final_sent()) {
    // Reached when the loop returned normally without a final event; the receiver would otherwise
    // wait for one in vain.
    log::error(kTarget, "drive_query: query loop ended without a final event");
    sink.send(query_event::Error{"query loop ended without a final event"});
  }
}

SpawnedQuery spawn_query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                              std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                              async::InterruptSignal interrupt) {
  auto [sender, receiver] = async::channel<QueryEvent>();

  // A table given in the parameters wins over the one in the context, and a new one is made only
  // if neither exists. This happens before the task starts, so context resets within the turn keep
  // it.
  if (params.file_read_state) {
    context.read_state = *params.file_read_state;
  } else if (!context.read_state) {
    context.read_state = tool::ReadStateTable();
  }

  // The turn's channel broker (behind whatever wraps it) asks the person through this turn's
  // event channel.
  std::vector<async::AbortHandle> relays;
  for (const auto& broker : {context.permission_broker, params.turn_broker}) {
    if (!broker) continue;
    auto channel_broker =
        std::dynamic_pointer_cast<permissions::ChannelPermissionBroker>(formatting::find_channel_broker(broker));
    if (!channel_broker) continue;
    auto [query_sender, query_receiver] = async::channel<permissions::PermissionQuery>();
    channel_broker->set_direct_sender(std::move(query_sender));
    // The relay takes a copy of the event sender, so this has to happen before `sender` is moved
    // into the task below.
    relays.push_back(async::spawn(relay_permission_queries(std::move(query_receiver), sender)).abort_handle());
  }

  // Everything is handed over as parameters and nothing is captured: parameters are stored in the
  // coroutine frame, while captures would die with the temporary lambda at the end of this
  // statement.
  auto task = async::spawn(
      [](std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client,
         QueryParams params, tool::ToolContext context, async::InterruptSignal interrupt, QueryEventSender events,
         std::vector<async::AbortHandle> relays) -> async::Task<void> {
        // Stops the relays when the turn ends, however it ends. They hold copies of the event
        // sender and could otherwise keep the channel open after the final event.
        AbortOnExit stop_relays{std::move(relays)};
        co_await query_task(std::move(registry), std::move(client), std::move(params), std::move(context),
                            std::move(interrupt), std::move(events));
      }(std::move(registry), std::move(client), std::move(params), std::move(context), std::move(interrupt),
        std::move(sender), std::move(relays)));
  return SpawnedQuery{std::move(receiver), std::move(task)};
}

QueryEventReceiver spawn_query(std::shared_ptr<const tool::ToolRegistry> registry,
                               std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                               async::InterruptSignal interrupt) {
  auto spawned = spawn_query_task(std::move(registry), std::move(client), std::move(params), std::move(context),
                                  std::move(interrupt));
  // Nobody joins this task, so the receiver is the caller's only link to it. A caller that must
  // wait for the task itself uses spawn_query_task.
  spawned.task.detach();
  return std::move(spawned.events);
}

std::vector<std::string> enabled_tool_names(const tool::ToolRegistry& registry) {
  std::vector<std::string> names;
  for (const auto& t : registry.tools()) {
    if (t->is_enabled()) names.push_back(t->name());
  }
  return names;
}

async::Task<ToolOutcome> run_pre_tool_use_hooks(std::shared_ptr<const tool::ToolRegistry> registry,
                                                std::string tool_use_id, std::string tool_name, json::Value input,
                                                tool::ToolContext context, QueryEventSender events,
                                                SharedHookRunner hooks,
                                                permissions::SharedPermissionBroker turn_broker) {
  auto [progress_sender, progress_receiver] = async::channel<tool::ToolProgressEvent>();
  // The id and the progress channel are set on this call's own copy of the context, so concurrent
  // calls do not mix their progress.
  context.tool_call_id = tool_use_id;
  context.progress = std::move(progress_sender);

  if (hooks) {
    auto effects = co_await hooks->run_event_hooks(
        ToolHookInput{HookEventName::PreToolUse, tool_name, tool_use_id, input, std::nullopt, std::nullopt, context.cwd,
                      context.session_id});
    if (!effects.ok()) {
      // The input was only copied into the hook event, so after a hook failure the call goes on
      // with it unchanged.
      log::warn(kTarget, "PreToolUse hook runtime failed; continuing tool dispatch",
                {{"error", effects.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
    } else {
      auto applied = apply_pre_tool_use_effects(std::move(input), effects.value());
      // A block returns before the tool runs, so the post-tool hooks are skipped too. The reason
      // becomes the error text that the model reads.
      if (auto* block = std::get_if<PreToolUseBlock>(&applied)) co_return ToolOutcome::failure(block->reason);
      input = std::get<json::Value>(std::move(applied));
    }
  }

  auto receiver = std::make_shared<async::Receiver<tool::ToolProgressEvent>>(std::move(progress_receiver));
  auto forwarder = async::spawn(forward_progress(receiver, tool_use_id, tool_name, events));
  AbortOnExit stop_forwarder{{forwarder.abort_handle()}};
  // Copied before the input is moved into the call, so post-tool hooks see the input with the
  // pre-tool changes applied.
  json::Value hook_input = input;
  ToolOutcome outcome = co_await invoke_tool(std::move(context), tool_name, tool_use_id, std::move(input),
                                             std::move(hook_input), hooks, registry, turn_broker);
  // Progress the forwarder has not taken yet still goes out before the result.
  while (auto record = receiver->try_recv()) {
    events.send(query_event::ToolProgress{tool_use_id, tool_name, std::move(*record)});
  }
  // On leaving, the guard aborts the forwarder, so it does not go on sending for a finished call.
  co_return outcome;
}

async::Task<ToolOutcome> invoke_tool(tool::ToolContext context, std::string tool_name, std::string tool_use_id,
                                     json::Value input, json::Value hook_input, SharedHookRunner hooks,
                                     std::shared_ptr<const tool::ToolRegistry> registry,
                                     permissions::SharedPermissionBroker turn_broker) {
  // A replay of a call the user approved after a denial skips the permission gate; the call road
  // logs that and runs the tool directly.
  auto result = co_await tool::run_tool_call(*registry, tool_name, std::move(input), context, std::move(turn_broker));
  // The tool's result or error is turned into an outcome first, so the hooks see both in the same
  // form. The context was not moved into the call, because its directory and session id are still
  // read here.
  co_return co_await run_post_tool_hooks(outcome_of(std::move(result)), std::move(tool_name), std::move(tool_use_id),
                                         std::move(hook_input), std::move(hooks), context.cwd, context.session_id);
}

async::Task<ToolOutcome> run_post_tool_hooks(ToolOutcome outcome, std::string tool_name, std::string tool_use_id,
                                             json::Value hook_input, SharedHookRunner hooks,
                                             std::optional<std::filesystem::path> cwd,
                                             std::optional<std::string> session_id) {
  if (!hooks) co_return outcome;
  if (outcome.is_success()) {
    auto effects = co_await hooks->run_event_hooks(ToolHookInput{HookEventName::PostToolUse, tool_name, tool_use_id,
                                                                 hook_input, outcome.value(), std::nullopt, cwd,
                                                                 session_id});
    if (!effects.ok()) {
      log::warn(kTarget, "PostToolUse hook runtime failed; preserving original tool output",
                {{"error", effects.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
      // A failing hook run leaves the tool's own output standing.
      co_return outcome;
    }
    json::Value output = apply_post_tool_use_effects(outcome.value(), effects.value());
    // A blocking PostToolUse hook and added context speak to the model beside the output.
    if (auto feedback = post_tool_use_feedback(effects.value())) output = attach_hook_feedback(std::move(output), *feedback);
    // Hooks can replace the output or add feedback, but a successful call stays successful.
    co_return ToolOutcome::success(std::move(output));
  }
  auto effects = co_await hooks->run_event_hooks(ToolHookInput{HookEventName::PostToolUseFailure, tool_name, tool_use_id,
                                                               hook_input, std::nullopt, outcome.error_text(), cwd,
                                                               session_id});
  if (!effects.ok()) {
    log::warn(kTarget, "PostToolUseFailure hook runtime failed; preserving original tool error",
              {{"error", effects.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
    co_return outcome;
  }
  // Failure hooks cannot change the outcome: their messages are logged, other effects are noted as
  // unsupported, and the original error is returned.
  for (const auto& effect : effects.value()) {
    if (const auto* message = std::get_if<hook_effect::SystemMessage>(&effect)) {
      log::info("tavik_engine::hooks", "post-tool-use-failure hook message", {{"message", message->text}});
    } else {
      log::debug("tavik_engine::hooks",
                 "unsupported PostToolUseFailure hook effect ignored: tool errors are already surfaced as strings at "
                 "this seam",
                 {{"effect", hook_effect_debug(effect)}});
    }
  }
  co_return outcome;
}

}  // namespace run_loop

}  // namespace tavik::engine
