#pragma once
// The seam through which the query loop runs the user's tool hooks (PreToolUse, PostToolUse,
// PostToolUseFailure) and the permission gate gets its PermissionRequest hooks.
//
// A session has an optional `HookRunner`; without one the hook stages are skipped. A runner
// finishes a run with the effects the matching hooks produced, in order, or with an error text
// (a runtime failure; the caller logs it at warn and goes on: a hook never fails a call).
// `SettingsHookRunner` runs the hooks of the user's (and the trusted project's) settings, read
// afresh at every event. The effect vocabulary and the functions
// that apply effects are the hooks component's (hooks/runtime.hpp, hooks/engine_effects.hpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/content.hpp"
#include "hooks/engine_effects.hpp"
#include "hooks/runtime.hpp"
#include "hooks/service.hpp"
#include "tool/permission_broker.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine {

enum class HookEventName : std::uint8_t { PreToolUse, PostToolUse, PostToolUseFailure };
std::string_view hook_event_name(HookEventName event);

// The fields of one tool-hook event.
struct ToolHookInput {
  HookEventName event = HookEventName::PreToolUse;
  std::string tool_name;
  std::string tool_use_id;
  json::Value tool_input;
  std::optional<json::Value> tool_response;  // PostToolUse
  std::optional<std::string> error;          // PostToolUseFailure
  // The session the call belongs to (its working directory is the project whose settings apply).
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> session_id;
};

namespace hook_effect = hooks::effect;
using HookEffect = hooks::HookEffect;
inline std::string hook_effect_debug(const HookEffect& effect) { return hooks::effect_debug(effect); }

// The effects of a tool event's hooks and how long each hook took.
struct ToolHookRun {
  std::vector<HookEffect> effects;
  std::vector<hooks::HookRunTime> run_times;
};

class HookRunner {
 public:
  virtual ~HookRunner() = default;
  // The effects of the hooks matching `input`, or the runtime error's text.
  virtual async::Task<Result<std::vector<HookEffect>>> run_event_hooks(ToolHookInput input) const = 0;
  // The same run with the time each hook took; a runner that does not time its hooks reports none.
  virtual async::Task<Result<ToolHookRun>> run_timed_event_hooks(ToolHookInput input) const;
  // The effects of the hooks of a session event (UserPromptSubmit, Stop, Notification,
  // SessionStart, SessionEnd) for the session working in `cwd`; by default none.
  virtual async::Task<Result<std::vector<HookEffect>>> run_session_event(hooks::HookEventPayload payload,
                                                                         std::filesystem::path cwd,
                                                                         std::string session_id) const;
  // The context of a front end's own dispatch (hooks/front_end_entry.hpp) for the session working
  // in `cwd`; none: this runner has no settings hooks to dispatch.
  virtual std::optional<hooks::HookContext> dispatch_context(const std::filesystem::path&, const std::string&) const {
    return std::nullopt;
  }
  // The turn's broker with the PermissionRequest hooks put in front of it; by default unchanged.
  virtual permissions::SharedPermissionBroker wrap_permission_broker(permissions::SharedPermissionBroker inner) const {
    return inner;
  }
};

using SharedHookRunner = std::shared_ptr<const HookRunner>;

// The hooks of the settings files, run through the hooks service.
class SettingsHookRunner final : public HookRunner {
 public:
  explicit SettingsHookRunner(hooks::SharedHookService service) : service_(std::move(service)) {}
  async::Task<Result<std::vector<HookEffect>>> run_event_hooks(ToolHookInput input) const override;
  async::Task<Result<ToolHookRun>> run_timed_event_hooks(ToolHookInput input) const override;
  async::Task<Result<std::vector<HookEffect>>> run_session_event(hooks::HookEventPayload payload,
                                                                 std::filesystem::path cwd,
                                                                 std::string session_id) const override;
  permissions::SharedPermissionBroker wrap_permission_broker(permissions::SharedPermissionBroker inner) const override;
  std::optional<hooks::HookContext> dispatch_context(const std::filesystem::path& cwd,
                                                     const std::string& session_id) const override {
    return service_->context_for(cwd, session_id);
  }

 private:
  hooks::SharedHookService service_;
};

// The runner of an engine whose sessions keep their transcripts under `sessions_root`.
// `settings_dir`: the folder whose settings files hold the hooks of work in a folder; none: its own.
SharedHookRunner settings_hook_runner(std::filesystem::path sessions_root,
                                      hooks::HookService::SettingsDirFn settings_dir = {});

using hooks::apply_post_tool_use_effects;
using hooks::apply_pre_tool_use_effects;
using hooks::post_tool_use_feedback;
using hooks::PreToolUseBlock;
using hooks::PreToolUseOutcome;

// Appends the feedback to the content the model reads, as a text of its own.
void append_hook_feedback(api::ToolResultContent& content, const std::string& feedback);

}  // namespace tavik::engine
