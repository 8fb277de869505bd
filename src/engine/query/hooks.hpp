#pragma once
// The seam through which the query loop runs the user's tool hooks (PreToolUse, PostToolUse,
// PostToolUseFailure).
//
// A session has an optional `HookRunner`; without one the hook stages are skipped. A runner
// finishes a run with the effects the matching hooks produced, in order, or with an error text
// (a runtime failure; the caller logs it at warn and goes on: a hook never fails a call).
// `NoHooksConfigured` is the runner of a session whose settings configure no hooks: every run
// finds none and produces no effect.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/async/runtime.hpp"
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
};

namespace hook_effect {
struct BlockToolCall {
  std::string reason;
  std::vector<std::string> blocking_errors;
};
struct AskPermission {
  std::string reason;
  std::optional<json::Value> updated_input;
};
struct AllowToolCall {
  std::optional<json::Value> updated_input;
};
struct UpdateToolOutput {
  json::Value output;
};
struct UpdateToolInput {
  json::Value input;
};
struct SystemMessage {
  std::string text;
};
// Any effect this seam does not act on (context injection, titles, ...), by its debug form.
struct Other {
  std::string debug_text;
};
}  // namespace hook_effect

using HookEffect = std::variant<hook_effect::BlockToolCall, hook_effect::AskPermission, hook_effect::AllowToolCall,
                                hook_effect::UpdateToolOutput, hook_effect::UpdateToolInput,
                                hook_effect::SystemMessage, hook_effect::Other>;

// The log form of an effect ("BlockToolCall { reason: \"...\" }", ...).
std::string hook_effect_debug(const HookEffect& effect);

class HookRunner {
 public:
  virtual ~HookRunner() = default;
  // The effects of the hooks matching `input`, or the runtime error's text.
  virtual async::Task<Result<std::vector<HookEffect>>> run_event_hooks(ToolHookInput input) const = 0;
};

using SharedHookRunner = std::shared_ptr<const HookRunner>;

// "no hooks configured": every run matches nothing.
class NoHooksConfigured final : public HookRunner {
 public:
  async::Task<Result<std::vector<HookEffect>>> run_event_hooks(ToolHookInput input) const override;
};

// The input to use, or the reason of a block.
struct PreToolUseBlock {
  std::string reason;
};
using PreToolUseOutcome = std::variant<json::Value, PreToolUseBlock>;

// Applies PreToolUse effects in order: a block stops (later effects unseen); AllowToolCall and
// AskPermission with an updated input, and UpdateToolInput, replace the input; SystemMessage is
// logged; anything else is logged as unsupported.
PreToolUseOutcome apply_pre_tool_use_effects(json::Value input, const std::vector<HookEffect>& effects);

// Applies PostToolUse effects in order: UpdateToolOutput replaces the output (the last wins);
// SystemMessage is logged; anything else is logged as unsupported.
json::Value apply_post_tool_use_effects(json::Value output, const std::vector<HookEffect>& effects);

}  // namespace tavik::engine
