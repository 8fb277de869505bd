#include "engine-core/query/tool_dispatch.hpp"

#include <algorithm>
#include <exception>

#include "engine-core/prompt/context_capsule.hpp"
#include "engine-core/query/formatting.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/base/error.hpp"
#include "platform/log/log.hpp"
#include "tool/web_search_tool.hpp"

namespace tavik::engine::tool_dispatch {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::run_loop";

struct ToolCallOutput {
  std::string tool_use_id;
  std::string tool_name;
  std::size_t index = 0;
  ToolOutcome outcome;
};

struct ToolCallInput {
  std::string tool_use_id;
  std::string tool_name;
  json::Value input;
  bool not_available = false;
  std::optional<McpToolRef> mcp_target;
  std::size_t index = 0;
  bool capsule_posted = false;
};

// Removes the call's capsule when the call ends, however it ends.
struct DropCapsule {
  std::string id;
  bool armed;
  ~DropCapsule() {
    if (armed) capsule::drop_call_capsule(id);
  }
};

// The tool call task: settles what must not run, dispatches the rest, reports the outcome.
async::Task<ToolCallOutput> tool_call_task(std::shared_ptr<const tool::ToolRegistry> registry, ToolCallInput call,
                                           tool::ToolContext context, async::InterruptSignal interrupt,
                                           QueryEventSender events, SharedHookRunner hooks,
                                           permissions::SharedPermissionBroker turn_broker) {
  const DropCapsule drop{call.tool_use_id, call.capsule_posted};
  std::optional<ToolOutcome> outcome;
  if (interrupt.is_raised()) {
    outcome = ToolOutcome::failure(std::string(kInterruptedByUser));
  } else if (call.not_available) {
    outcome = ToolOutcome::failure("tool `" + call.tool_name + "` is not available in this session");
  } else if (call.mcp_target) {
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
  events.send(query_event::ToolResult{call.tool_use_id, call.tool_name, *outcome});
  co_return ToolCallOutput{call.tool_use_id, call.tool_name, call.index, std::move(*outcome)};
}

std::optional<std::string> approval_note(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("permissionExtraText");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

api::ContentBlock result_block(const ToolCallOutput& output, bool& interrupted,
                               const async::InterruptSignal& interrupt) {
  if (!output.outcome.is_success()) {
    if (output.outcome.is_interruption() && interrupt.is_raised()) interrupted = true;
    return api::block::ToolResult{output.tool_use_id, output.outcome.error_text(), true};
  }
  const json::Value& value = output.outcome.value();
  auto content = formatting::format_tool_result(output.tool_name, value);
  formatting::append_approval_note(content, approval_note(value));
  if (const auto& feedback = output.outcome.hook_feedback()) append_hook_feedback(content, *feedback);
  return api::block::ToolResult{output.tool_use_id, std::move(content), false};
}

// The capsule an Agent call asks for, built from the conversation the loop holds.
bool post_capsule_for(const DispatchInputs& in, const api::block::ToolUse& use) {
  return in.messages && capsule::post_capsule_for_call(use.name, use.id, use.input, *in.messages);
}

// A call of a built-in tool that changes files and declares it cannot run beside other calls.
bool runs_alone(const DispatchInputs& in, const api::block::ToolUse& use) {
  if (!in.registry) return false;
  if (in.mcp_tools_by_name && in.mcp_tools_by_name->contains(use.name)) return false;
  const tool::SharedTool tool = in.registry->find_tool_by_name(use.name);
  return tool && !tool->is_concurrency_safe() && tool->is_destructive(use.input);
}

}  // namespace

std::vector<const api::block::ToolUse*> tool_uses_of(const api::ModelTurnResponse& response) {
  std::vector<const api::block::ToolUse*> uses;
  for (const auto& block : response.content) {
    if (const auto* use = std::get_if<api::block::ToolUse>(&block)) uses.push_back(use);
  }
  return uses;
}

async::Task<DispatchResult> run_tool_calls(const DispatchInputs& in, const api::ModelTurnResponse& response) {
  DispatchResult result;
  auto uses = tool_uses_of(response);
  if (in.interrupt.is_raised()) {
    for (const auto* use : uses) {
      in.sink.send(query_event::ToolResult{use->id, use->name, ToolOutcome::failure(std::string(kInterruptedByUser))});
    }
    result.interrupted = true;
    co_return result;
  }

  // Calls run side by side, except one that changes files and cannot share them with others
  // (Edit, Write): it waits for the calls before it and holds back those after it, so two edits
  // of one file in one answer never read the same old content.
  std::vector<std::size_t> batch_of(uses.size(), 0);
  for (std::size_t i = 1; i < uses.size(); ++i)
    batch_of[i] = batch_of[i - 1] + ((runs_alone(in, *uses[i]) || runs_alone(in, *uses[i - 1])) ? 1 : 0);

  std::vector<ToolCallOutput> outputs;
  for (std::size_t start = 0; start < uses.size();) {
    std::size_t end = start;
    while (end < uses.size() && batch_of[end] == batch_of[start]) ++end;
    std::vector<async::JoinHandle<ToolCallOutput>> handles;
    std::vector<async::AbortHandle> abort_handles;
    async::AbortOnExit guard;
    for (std::size_t i = start; i < end; ++i) {
      const auto* use = uses[i];
      in.sink.send(query_event::ToolStarted{use->id, use->name, use->input});
      ToolCallInput call{use->id, use->name, use->input, false, std::nullopt, i, false};
      // The call runs as a call of the generic Mcp tool, which the tool filter does not judge by
      // the server tool's name: the filter judges the name the model called here, as it does for
      // the tool's loaded form and its gateway call, or a tool the session denies would still run.
      const bool filtered_out = in.context.tool_filter && !in.context.tool_filter->allows(use->name);
      if (in.mcp_tools_by_name && !filtered_out) {
        if (auto it = in.mcp_tools_by_name->find(use->name); it != in.mcp_tools_by_name->end()) {
          call.mcp_target = it->second;
        }
      }
      const bool offered = in.allowed_tool_names && in.allowed_tool_names->contains(use->name);
      call.not_available = !offered && !call.mcp_target && !tool::answers_without_runner(use->name, in.context);
      call.capsule_posted = post_capsule_for(in, *use);
      handles.push_back(async::spawn(tool_call_task(in.registry, std::move(call), in.context, in.interrupt,
                                                    in.sink.sender(), in.hooks, in.turn_broker)));
      abort_handles.push_back(handles.back().abort_handle());
      guard.handles.push_back(handles.back().abort_handle());
    }
    // An interrupt abandons the calls still running (a shell command's process group is killed
    // with its task); their results read "Interrupted by user". Left to run, a call that never
    // returns (a silent MCP server, a stalled fetch) would hold the interrupted turn forever.
    auto watcher = async::spawn(async::abort_when_raised(in.interrupt, abort_handles));
    guard.handles.push_back(watcher.abort_handle());

    for (std::size_t k = 0; k < handles.size(); ++k) {
      const std::size_t i = start + k;
      auto joined = co_await handles[k].join();
      if (joined.ok()) {
        outputs.push_back(std::move(joined).value());
      } else if (joined.cancelled()) {
        auto outcome = ToolOutcome::failure(std::string(kInterruptedByUser));
        in.sink.send(query_event::ToolResult{uses[i]->id, uses[i]->name, outcome});
        outputs.push_back(ToolCallOutput{uses[i]->id, uses[i]->name, i, std::move(outcome)});
      } else {
        log::error(kTarget, "tool dispatch task panicked", {{"error", exception_text(joined.exception())}});
      }
    }
    start = end;
  }
  std::stable_sort(outputs.begin(), outputs.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

  for (auto& output : outputs) {
    if (in.session_control) {
      in.session_control->on_tool_result(output.tool_name, output.outcome.is_success(),
                                         output.outcome.is_success() ? &output.outcome.value() : nullptr);
    }
    result.blocks.push_back(result_block(output, result.interrupted, in.interrupt));
  }
  co_return result;
}

}  // namespace tavik::engine::tool_dispatch
