#include "engine-core/query/run_loop.hpp"

#include "engine-core/query/deferred_gateway.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/log/log.hpp"
#include "protocol/tool_hook_times.hpp"
#include "tool/call_road.hpp"
#include "tool/invoke_deferred_tool.hpp"

// One tool call's stages: PreToolUse hooks, the call road, the post-tool hooks, and the progress
// forwarded while it runs.
namespace tavik::engine {
namespace {

constexpr std::string_view kTarget = "tavik_engine::query::run_loop";

ToolOutcome outcome_of(tool::ToolCallOutcome result) {
  if (result.ok()) return ToolOutcome::success(std::move(result).value());
  return ToolOutcome::failure(result.error().display());
}

async::Task<void> forward_progress(std::shared_ptr<async::Receiver<tool::ToolProgressEvent>> progress,
                                   std::string tool_use_id, std::string tool_name, QueryEventSender events) {
  for (;;) {
    auto record = co_await progress->recv();
    if (!record) co_return;
    events.send(query_event::ToolProgress{tool_use_id, tool_name, std::move(*record)});
  }
}

}  // namespace

namespace run_loop {

async::Task<ToolOutcome> run_pre_tool_use_hooks(std::shared_ptr<const tool::ToolRegistry> registry,
                                                std::string tool_use_id, std::string tool_name, json::Value input,
                                                tool::ToolContext context, QueryEventSender events,
                                                SharedHookRunner hooks,
                                                permissions::SharedPermissionBroker turn_broker) {
  auto [progress_sender, progress_receiver] = async::channel<tool::ToolProgressEvent>();
  context.tool_call_id = tool_use_id;
  context.progress = std::move(progress_sender);

  // Deferred tools are called through the gateway, so hooks that matched the gateway's name and
  // input never saw them: a PreToolUse guard on Mcp, PowerShell, CronCreate or an MCP server's
  // tools let every such call through. The hooks see the target's own name and arguments instead,
  // as a direct call of it is seen, and that call goes on; a call the gateway refuses stays the
  // gateway's.
  if (tool_name == tool::InvokeDeferredTool::kName) {
    if (auto unwrapped = deferred_gateway::unwrap(*registry, context, input); unwrapped.ok()) {
      tool_name = std::move(unwrapped.value().tool_name);
      input = std::move(unwrapped.value().arguments);
    }
  }

  if (hooks) {
    auto run =
        co_await hooks->run_timed_event_hooks(ToolHookInput{HookEventName::PreToolUse, tool_name, tool_use_id, input,
                                                            std::nullopt, std::nullopt, context.cwd,
                                                            context.session_id});
    if (!run.ok()) {
      log::warn(kTarget, "PreToolUse hook runtime failed; continuing tool dispatch",
                {{"error", run.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
    } else {
      // The front end sums the hooks' time up under the call; a run that matched nothing says nothing.
      if (!run->run_times.empty()) {
        std::vector<protocol::tool_hook_times::HookTime> times;
        for (const auto& t : run->run_times) times.push_back({t.name, t.duration_ms});
        events.send(query_event::ToolProgress{
            tool_use_id, tool_name,
            tool::ToolProgressEvent{std::string(protocol::tool_hook_times::kProgressKind), std::nullopt,
                                    protocol::tool_hook_times::to_meta(times)}});
      }
      auto applied = apply_pre_tool_use_effects(std::move(input), run->effects);
      if (auto* block = std::get_if<PreToolUseBlock>(&applied)) co_return ToolOutcome::failure(block->reason);
      input = std::get<json::Value>(std::move(applied));
    }
  }

  auto receiver = std::make_shared<async::Receiver<tool::ToolProgressEvent>>(std::move(progress_receiver));
  auto forwarder = async::spawn(forward_progress(receiver, tool_use_id, tool_name, events));
  async::AbortOnExit stop_forwarder{{forwarder.abort_handle()}};
  json::Value hook_input = input;
  ToolOutcome outcome = co_await invoke_tool(std::move(context), tool_name, tool_use_id, std::move(input),
                                             std::move(hook_input), hooks, registry, turn_broker);
  // Progress the forwarder has not taken yet still goes out before the result.
  while (auto record = receiver->try_recv()) {
    events.send(query_event::ToolProgress{tool_use_id, tool_name, std::move(*record)});
  }
  co_return outcome;
}

async::Task<ToolOutcome> invoke_tool(tool::ToolContext context, std::string tool_name, std::string tool_use_id,
                                     json::Value input, json::Value hook_input, SharedHookRunner hooks,
                                     std::shared_ptr<const tool::ToolRegistry> registry,
                                     permissions::SharedPermissionBroker turn_broker) {
  // A replay of a call the user approved after a denial skips the permission gate; the call road
  // logs that and runs the tool directly.
  // A deferred tool's call arrives wrapped in the gateway's; from here on it is the target's call.
  std::string target_name = tool_name;
  if (tool_name == tool::InvokeDeferredTool::kName) {
    auto unwrapped = deferred_gateway::unwrap(*registry, context, input);
    if (!unwrapped.ok()) {
      co_return co_await run_post_tool_hooks(outcome_of(std::move(unwrapped).error()), std::move(tool_name),
                                             std::move(tool_use_id), std::move(hook_input), std::move(hooks),
                                             context.cwd, context.session_id);
    }
    target_name = std::move(unwrapped.value().tool_name);
    input = std::move(unwrapped.value().arguments);
  }
  auto result = co_await tool::run_tool_call(*registry, target_name, std::move(input), context, std::move(turn_broker));
  co_return co_await run_post_tool_hooks(outcome_of(std::move(result)), std::move(tool_name), std::move(tool_use_id),
                                         std::move(hook_input), std::move(hooks), context.cwd, context.session_id);
}

async::Task<ToolOutcome> run_post_tool_hooks(ToolOutcome outcome, std::string tool_name, std::string tool_use_id,
                                             json::Value hook_input, SharedHookRunner hooks,
                                             std::optional<std::filesystem::path> cwd,
                                             std::optional<std::string> session_id) {
  if (!hooks) co_return outcome;
  if (outcome.is_success()) {
    auto effects =
        co_await hooks->run_event_hooks(ToolHookInput{HookEventName::PostToolUse, tool_name, tool_use_id, hook_input,
                                                      outcome.value(), std::nullopt, cwd, session_id});
    if (!effects.ok()) {
      log::warn(kTarget, "PostToolUse hook runtime failed; preserving original tool output",
                {{"error", effects.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
      co_return outcome;
    }
    json::Value output = apply_post_tool_use_effects(outcome.value(), effects.value());
    // A blocking PostToolUse hook and added context speak to the model beside the output: a
    // hook that rejects what the tool did (a formatter, a linter) would otherwise be dropped, and
    // the model would go on as if the change had been accepted.
    co_return ToolOutcome::success(std::move(output), post_tool_use_feedback(effects.value()));
  }
  auto effects =
      co_await hooks->run_event_hooks(ToolHookInput{HookEventName::PostToolUseFailure, tool_name, tool_use_id,
                                                    hook_input, std::nullopt, outcome.error_text(), cwd, session_id});
  if (!effects.ok()) {
    log::warn(kTarget, "PostToolUseFailure hook runtime failed; preserving original tool error",
              {{"error", effects.error().message()}, {"tool", tool_name}, {"tool_use_id", tool_use_id}});
    co_return outcome;
  }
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
