/*
 * Runs the configured hooks around tool calls and session events and hands their effects back to
 * the caller. A tool event is turned into a payload, run by the hook service with a context made
 * from the working directory and session id, and reduced to effects and run times. HookRunner
 * supplies plain defaults, while SettingsHookRunner does the real work through one shared service,
 * which its permission broker wrapper uses as well. Errors of a whole run are returned; failures
 * of single hooks are only logged.
 */
#include "engine-core/query/hooks.hpp"

#include "hooks/front_end_entry.hpp"

#include "session/paths.hpp"
#include "hooks/permission_broker.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine {

std::string_view hook_event_name(HookEventName event) {
  switch (event) {
    case HookEventName::PreToolUse:
      return "PreToolUse";
    case HookEventName::PostToolUse:
      return "PostToolUse";
    case HookEventName::PostToolUseFailure:
      return "PostToolUseFailure";
  }
  // Reached only by a value outside the enumerators; without a default label, the compiler can
  // warn when a new event is not handled above.
  return "PreToolUse";
}

// Default for runners that only produce effects: it calls run_event_hooks and reports no run
// times.
async::Task<Result<ToolHookRun>> HookRunner::run_timed_event_hooks(ToolHookInput input) const {
  auto effects = co_await run_event_hooks(std::move(input));
  if (!effects) co_return std::move(effects).error();
  co_return ToolHookRun{std::move(effects).value(), {}};
}

// Here the dependency is the reverse of the base class: the untimed form calls the timed one and
// drops the times. Both overrides must therefore stay together, since with the base's timed form
// the two would call each other without end.
async::Task<Result<std::vector<HookEffect>>> SettingsHookRunner::run_event_hooks(ToolHookInput input) const {
  auto run = co_await run_timed_event_hooks(std::move(input));
  if (!run) co_return std::move(run).error();
  co_return std::move(run->effects);
}

async::Task<Result<ToolHookRun>> SettingsHookRunner::run_timed_event_hooks(ToolHookInput input) const {
  hooks::HookEventPayload payload;
  // Each case moves the tool's name, input and id out of `input`, so these are spent after the
  // switch. The working directory and session id are left alone, as the context below still needs
  // them.
  switch (input.event) {
    case HookEventName::PreToolUse:
      payload = hooks::HookEventPayload::pre_tool_use(std::move(input.tool_name), std::move(input.tool_input),
                                                      std::move(input.tool_use_id));
      break;
    case HookEventName::PostToolUse:
      // A missing response is passed to the hooks as JSON null, and in the failure case a missing
      // error as an empty string.
      payload = hooks::HookEventPayload::post_tool_use(std::move(input.tool_name), std::move(input.tool_input),
                                                       input.tool_response.value_or(json::Value()),
                                                       std::move(input.tool_use_id));
      break;
    case HookEventName::PostToolUseFailure:
      payload = hooks::HookEventPayload::post_tool_use_failure(std::move(input.tool_name), std::move(input.tool_input),
                                                               std::move(input.tool_use_id),
                                                               input.error.value_or(std::string()));
      break;
  }
  auto summary = co_await service_->run(std::move(payload), service_->context_for(input.cwd, input.session_id));
  if (!summary) co_return std::move(summary).error();
  // One broken hook does not fail the run: its failure is logged and the effects collected from
  // the run are still returned.
  for (const auto& failure : summary->failures) {
    log::warn("tavik_engine::hooks", "hook failed", {{"hook", failure.label}, {"error", failure.message}});
  }
  for (const auto& error : summary->output_errors) {
    log::warn("tavik_engine::hooks", "hook output unusable", {{"hook", error.command}, {"error", error.message}});
  }
  co_return ToolHookRun{std::move(summary->effects), std::move(summary->run_times)};
}

permissions::SharedPermissionBroker SettingsHookRunner::wrap_permission_broker(
    permissions::SharedPermissionBroker inner) const {
  return hooks::wrap_with_permission_hooks(std::move(inner), service_);
}

// A runner without session hooks succeeds with no effects, so callers need no special case for it.
async::Task<Result<std::vector<HookEffect>>> HookRunner::run_session_event(hooks::HookEventPayload,
                                                                           std::filesystem::path, std::string) const {
  co_return std::vector<HookEffect>{};
}

async::Task<Result<std::vector<HookEffect>>> SettingsHookRunner::run_session_event(hooks::HookEventPayload payload,
                                                                                   std::filesystem::path cwd,
                                                                                   std::string session_id) const {
  // Session events arrive with a finished payload and go through dispatch_event; the service only
  // supplies the context.
  auto summary = co_await hooks::dispatch_event(std::move(payload), service_->context_for(cwd, session_id));
  if (!summary) co_return std::move(summary).error();
  co_return std::move(summary->effects);
}

SharedHookRunner settings_hook_runner(std::filesystem::path sessions_root,
                                      hooks::HookService::SettingsDirFn settings_dir) {
  // The lambda owns the root because the service keeps it beyond this call. The working directory
  // and session id come in with each use, so one service can serve many sessions.
  auto transcript = [root = std::move(sessions_root)](const std::filesystem::path& cwd, const std::string& session_id) {
    return tavik::session::transcript_path(root, cwd.string(), session_id);
  };
  return std::make_shared<SettingsHookRunner>(std::make_shared<hooks::HookService>(
      std::move(transcript), hooks::HookMetadataContext{}, std::move(settings_dir)));
}

// Adds the feedback as its own text block, or after a blank line when the content is a string.
// Empty feedback is not filtered out here, so callers decide whether there is anything to add.
void append_hook_feedback(api::ToolResultContent& content, const std::string& feedback) {
  if (auto* blocks = std::get_if<std::vector<api::ToolResultContentBlock>>(&content)) {
    blocks->emplace_back(api::tool_result::Text{feedback});
    return;
  }
  auto& text = std::get<std::string>(content);
  text = text.empty() ? feedback : text + "\n\n" + feedback;
}

}  // namespace tavik::engine
