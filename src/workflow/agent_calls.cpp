/*
 * Takes a script's agent call from counting to settlement. `count_agent_call` comes first, because
 * the key and number it gives are what both `replay_agent_call` and `start_agent_call` work from.
 * A replay answers from a recorded result without running a worker; a start journals the call and
 * spawns a detached task, which runs the worker and passes its outcome through `finish_agent_run`
 * to the `deliver` callback. These steps share the `RunState`, which holds the token spend, call
 * counters, current phase, journal path and interrupt.
 */
#include "workflow/agent_calls.hpp"

#include <memory>
#include <utility>

#include "platform/async/runtime.hpp"
#include "platform/fs/files.hpp"
#include "tool/sub_agent.hpp"
#include "tools-core/file_common.hpp"
#include "workflow-script/protocol.hpp"
#include "workflow/agent_options.hpp"
#include "workflow/call_key.hpp"
#include "workflow/progress.hpp"
#include "workflow/run_files.hpp"
#include "workflow/structured.hpp"
#include "workflow/text.hpp"

namespace tavik::workflow {

namespace {

// An explicit null `schema` counts as no schema. Whether there is one also decides how a call
// settles: without it a failed worker gives the script null, with it an error.
std::optional<json::Value> schema_of(const json::Value& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find("schema");
  if (it == options.end() || it->is_null()) return std::nullopt;
  return *it;
}

// Reads a count leniently from a journal record: missing, negative, fractional or non-numeric
// members give 0, so -3 and 2.5 both read as 0.
std::uint64_t count_member(const json::Value& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// The first name present decides. If its value is not an array the list is empty, and the later
// names are not tried.
std::vector<json::Value> tool_call_list(const json::Value& record) {
  for (const char* name : {"toolCallDetails", "subAgentToolCalls", "sub_agent_tool_calls"}) {
    auto it = record.find(name);
    if (it == record.end()) continue;
    if (!it->is_array()) return {};
    return std::vector<json::Value>(it->begin(), it->end());
  }
  return {};
}

json::Value diagnostics_member(const std::optional<json::Value>& metadata, const char* key) {
  if (!metadata || !metadata->is_object()) return nullptr;
  auto it = metadata->find(key);
  return it == metadata->end() ? json::Value(nullptr) : *it;
}

std::string roots_text(const std::vector<std::filesystem::path>& roots) {
  std::string out;
  for (const auto& r : roots) {
    if (!out.empty()) out += ", ";
    out += fs::path_display(r);
  }
  return out;
}

// The worker's directory, checked against the roots the caller may use.
Status scope_cwd(tool::SubAgentRequest& request, const tool::ToolContext& context) {
  std::error_code ec;
  const std::filesystem::path parent = context.cwd ? *context.cwd : std::filesystem::current_path(ec);
  // With no directory requested, the worker inherits the caller's without a root check; if the
  // caller has none either, the member stays unset.
  if (!request.cwd) {
    if (context.cwd) request.cwd = context.cwd->string();
    return ok_status();
  }
  std::filesystem::path wanted(*request.cwd);
  // A relative path is taken from the caller's directory: with parent `/repo`, `src` becomes
  // `/repo/src`. The root test below then sees the same normalized path that is stored in the
  // request.
  if (!wanted.is_absolute()) wanted = parent / wanted;
  wanted = fs::normal_directory(wanted);
  std::vector<std::filesystem::path> roots = context.allowed_roots;
  // Without configured roots, the caller's own directory is the only one allowed.
  if (roots.empty()) roots.push_back(parent);
  for (const auto& root : roots) {
    if (tools_core::path_within_root(wanted.string(), root.string())) {
      request.cwd = wanted.string();
      return ok_status();
    }
  }
  return Error("Workflow agent `cwd` must stay within parent authorized roots " + roots_text(roots) + "; `" +
               fs::path_display(wanted) + "` is outside that scope.");
}

// Delivers a call's settlement exactly once. A worker task dropped before it delivered (its
// frame destroyed unfinished) settles the call with kAgentChannelClosed, so the script waiting on
// it fails instead of waiting for ever.
class SettleOnce {
 public:
  explicit SettleOnce(SettleFn deliver) : deliver_(std::move(deliver)) {}
  // `std::exchange` leaves the source empty, which a plain move of a `std::function` does not
  // promise. Otherwise the moved-from object's destructor could deliver a false failure.
  SettleOnce(SettleOnce&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  SettleOnce(const SettleOnce&) = delete;
  SettleOnce& operator=(const SettleOnce&) = delete;
  SettleOnce& operator=(SettleOnce&&) = delete;
  ~SettleOnce() {
    if (deliver_) deliver_(Error(std::string(kAgentChannelClosed)));
  }
  void operator()(Settlement settlement) {
    // The callback is cleared before it is called, so a second call or the destructor finds
    // nothing left to deliver.
    if (SettleFn deliver = std::exchange(deliver_, nullptr)) deliver(std::move(settlement));
  }

 private:
  SettleFn deliver_;
};

// Everything is taken by value because the task is detached: its frame outlives
// `start_agent_call`, and references to that function's locals would dangle at the first
// suspension.
async::Task<void> agent_run_task(std::shared_ptr<tool::SubAgentService> spawner, tool::SubAgentRequest request,
                                 tool::ToolContext parent, AgentRunContext call, SharedRunState state,
                                 async::InterruptSignal stop, SettleOnce deliver) {
  Result<SubAgentOutcome> outcome = Error(std::string(workflow_script::protocol::kAborted));
  // A stop raised before the task gets going skips the worker altogether, and the outcome stays
  // the aborted error set above.
  if (!stop.is_raised() && !state->interrupt.is_raised()) {
    auto result = co_await spawner->run_with_context(std::move(request), std::move(parent));
    if (stop.is_raised() || state->interrupt.is_raised()) {
      // Stopped with its run: not a finished call, so nothing is journaled that a resume would
      // replay instead of running it again.
      result = Error(std::string(workflow_script::protocol::kAborted));
    }
    if (result) {
      outcome = outcome_from_result(*result);
    } else {
      outcome = std::move(result).error();
    }
  }
  deliver(finish_agent_run(*state, std::move(outcome), call));
}

}  // namespace

std::string call_label(const json::Value& options, std::string_view prompt) {
  if (auto label = non_blank_option(options, "label")) return *label;
  return workflow_text::truncate_with_ellipsis(prompt, 96);
}

// The checks run in order, and only a call that passes the first three raises the counter. An
// aborted, unsupported or over-budget call therefore uses up neither a call number nor a key.
Result<CountedCall> count_agent_call(RunState& state, std::string_view prompt, const json::Value& options) {
  if (state.interrupt.is_raised()) return Error(std::string(workflow_script::protocol::kAborted));
  if (auto refused = unsupported_options_message(options)) return Error(*refused);
  // Spend is added when a call finishes or is replayed, not when it starts. With a budget of 1000,
  // a call at 999 spent is still let through and one at 1000 is refused, so agents already running
  // can carry the total past the budget.
  if (state.token_budget && state.tokens_spent >= *state.token_budget) {
    return Error("Workflow token budget exhausted (" + std::to_string(*state.token_budget) +
                 "); no more agents may be spawned");
  }
  // A refused call still counts: a script that keeps calling past the limit keeps being refused.
  if (++state.agent_call_count > kAgentCallLimit) {
    return Error("Workflow agent call limit exceeded (" + std::to_string(kAgentCallLimit) + ")");
  }
  const std::string base = agent_call_key(prompt, options);
  // Identical calls get distinct keys in the order they are made: `K`, then `K#1`, then `K#2`. A
  // resumed run finds the matching records only if it repeats identical calls in the same order.
  const std::uint64_t seen = state.call_key_counts[base]++;
  return CountedCall{seen == 0 ? base : base + "#" + std::to_string(seen), state.agent_call_count};
}

json::Value replay_agent_call(RunState& state, const PendingAgentCall& call) {
  // The caller must already know that `resume_results` holds this key; there is no fallback here.
  const json::Value& record = state.resume_results.at(call.key);
  std::optional<std::string> phase = non_blank_option(call.options, "phase");
  if (!phase) phase = state.current_phase;
  // Replayed output tokens count towards the budget just as live ones do, so a resumed run reaches
  // its budget check with the earlier spend included.
  state.tokens_spent += count_member(record, "outputTokens");

  AgentProgress update;
  update.index = call.call_number;
  update.state = "completed";
  update.label = call_label(call.options, call.prompt);
  update.phase_title = phase;
  update.tokens = count_member(record, "tokens");
  update.tool_calls = count_member(record, "toolCalls");
  update.tool_call_details = tool_call_list(record);
  if (auto d = record.find("durationMs"); d != record.end() && (d->is_number_unsigned() ||
                                                                (d->is_number_integer() && d->get<std::int64_t>() >= 0))) {
    update.duration_ms = d->get<std::uint64_t>();
  }
  send_workflow_progress(state.registry.get(), state.task_id, state.context, update);

  json::Value value = record.contains("data") ? record["data"] : json::Value(nullptr);
  // Without a schema the script expects text, so a recorded `{"finalText": "done"}` is returned as
  // `"done"`. With a schema the recorded data is returned unchanged.
  if (!schema_of(call.options) && value.is_object()) {
    if (auto text = value.find("finalText"); text != value.end() && text->is_string()) value = *text;
  }
  return value;
}

// An error returned from here means that no task was spawned and `deliver` will not be called, so
// the caller must settle the call itself. After an ok status the settlement arrives through
// `deliver`.
Status start_agent_call(const SharedRunState& state, PendingAgentCall call, async::InterruptSignal stop,
                        SettleFn deliver) {
  AgentRunContext run;
  run.label = call_label(call.options, call.prompt);
  run.phase = non_blank_option(call.options, "phase");
  if (state->interrupt.is_raised()) return Error(std::string(workflow_script::protocol::kAborted));
  // The phase is fixed when the call starts; a later change of the run's current phase does not
  // move this agent's progress updates.
  if (!run.phase) run.phase = state->current_phase;
  run.started_at_ms = unix_ms();
  // The context holds the spawner under another type, so the cast gives null both when there is
  // none and when it is not a `SubAgentService`.
  auto spawner = std::dynamic_pointer_cast<tool::SubAgentService>(state->context.agent_spawner);
  if (!spawner) return Error(std::string(kNoSpawner));

  AgentProgress start;
  start.index = call.call_number;
  start.state = "start";
  start.label = run.label;
  start.phase_title = run.phase;
  send_workflow_progress(state->registry.get(), state->task_id, state->context, start);

  json::Value started = {{"type", "started"},
                         {"key", call.key},
                         {"prompt", call.prompt},
                         {"opts", call.options},
                         {"timestamp", unix_ms()}};
  // Written before the worker is spawned, so a worker never runs without a started record in the
  // journal; a failed write ends the call here.
  if (auto written = append_journal_record(state->journal_path, started); !written) return written;

  run.schema = schema_of(call.options);
  tool::SubAgentRequest request;
  request.prompt = call.prompt;
  request.max_iterations = 600;
  request.system = sub_agent_system_prompt(run.schema);
  request.allowed_tools = sub_agent_tool_filter(state->context, run.schema.has_value());
  request.eager_tools = sub_agent_eager_tools(state->context, run.schema.has_value());
  apply_agent_options(request, call.options);
  // Comes after `apply_agent_options`, so a directory set from the call's options is checked too.
  if (auto scoped = scope_cwd(request, state->context); !scoped) return scoped;
  json::Value facts = {{"workflow_run_id", state->run_id},
                       {"workflow_phase", run.phase ? json::Value(*run.phase) : json::Value(nullptr)}};
  if (run.schema) facts["__structured_output_schema"] = *run.schema;
  merge_json_object(request.metadata, std::move(facts));
  apply_run_context(request, state->context, run.schema.has_value());
  request.permission_broker = state->context.permission_broker;

  // The worker answers to the run: its stop, not the tool call's progress channel.
  tool::ToolContext parent = state->context;
  parent.progress.reset();
  parent = std::move(parent).with_interrupt(stop);

  // Moved only now, because the journal record, the request and the option handling above still
  // read these members of `call`.
  run.key = std::move(call.key);
  run.prompt = std::move(call.prompt);
  run.options = std::move(call.options);
  run.call_number = call.call_number;
  // Detached: the call's end comes back through `deliver`.
  (void)async::spawn(agent_run_task(std::move(spawner), std::move(request), std::move(parent), std::move(run), state,
                              std::move(stop), SettleOnce(std::move(deliver))));
  return ok_status();
}

// Turns the worker's outcome into the value or error the script sees, sending the closing progress
// update along the way. A worker that failed or was stopped leaves no result record; one that
// returned an outcome is journaled even if its structured output could not be extracted.
Settlement finish_agent_run(RunState& state, Result<SubAgentOutcome> outcome, const AgentRunContext& call) {
  AgentProgress update;
  update.index = call.call_number;
  update.label = call.label;
  update.phase_title = call.phase;
  if (!outcome) {
    const std::string message = outcome.error().message();
    update.state = "error";
    update.error = message;
    send_workflow_progress(state.registry.get(), state.task_id, state.context, update);
    // An abort must reach the script as an error, and so must a failure where a schema promised a
    // shape. Any other failed agent settles as null, so the script can carry on without it.
    if (message == workflow_script::protocol::kAborted || call.schema) return Error(message);
    return json::Value(nullptr);
  }
  const SubAgentOutcome& o = *outcome;
  std::uint64_t duration = 0;
  if (o.duration_ms) {
    duration = *o.duration_ms;
  } else {
    const std::uint64_t now = unix_ms();
    // Guards the unsigned subtraction against a clock set back during the run: start 4200 and now
    // 5000 give 800, while now 4000 gives 0 instead of a huge number.
    duration = now > call.started_at_ms ? now - call.started_at_ms : 0;
  }
  json::Value record = {{"type", "result"},
                        {"key", call.key},
                        {"prompt", call.prompt},
                        {"opts", call.options},
                        {"tool_visibility", diagnostics_member(o.metadata, "tool_visibility")},
                        {"validators", diagnostics_member(o.metadata, "validators")},
                        {"durationMs", duration},
                        {"timestamp", unix_ms()}};
  update.tokens = o.tokens.value_or(0);
  update.tool_calls = o.tool_calls;
  update.tool_call_details = o.tool_call_records.value_or(std::vector<json::Value>{});
  update.duration_ms = duration;

  auto extracted = extract_structured_output(o, call.schema, call.label, call.phase);
  if (!extracted) {
    const std::string message = extracted.error().message();
    // The failed extraction is recorded with null data, and the statistics and diagnostics keep
    // the reason.
    record["data"] = nullptr;
    record["structured_output"] = structured_output_stats_json(o, call.schema, message);
    record["agent_result"] = agent_result_json(o, "none", message);
    if (auto written = append_journal_record(state.journal_path, record); !written) return std::move(written).error();
    update.state = "error";
    update.error = message;
    send_workflow_progress(state.registry.get(), state.task_id, state.context, update);
    return Error(message);
  }
  // Only output tokens are charged to the budget; the total in `tokens` is just reported and
  // recorded.
  state.tokens_spent += o.output_tokens.value_or(0);
  const json::Value details = update.tool_call_details;
  record["data"] = extracted->data;
  record["tokens"] = o.tokens.value_or(0);
  record["outputTokens"] = o.output_tokens.value_or(0);
  record["toolCalls"] = o.tool_calls;
  record["toolCallDetails"] = details;
  // The same list is stored under two names, both of which `tool_call_list` accepts when the
  // record is replayed.
  record["subAgentToolCalls"] = details;
  record["structured_output"] = extracted->stats;
  record["agent_result"] = extracted->diagnostics;
  // The record goes to the journal before the completed update is sent, so an agent shown as
  // completed has its result on record. If the write fails, the script gets that error instead of
  // the value.
  if (auto written = append_journal_record(state.journal_path, record); !written) return std::move(written).error();
  update.state = "completed";
  send_workflow_progress(state.registry.get(), state.task_id, state.context, update);
  return std::move(extracted->data);
}

}  // namespace tavik::workflow
