#pragma once
// The engine's side of hooks: running the hooks of one event with the settings read afresh, and
// the functions that apply one run's effects for the event at hand (tool input, tool output,
// permission decision, lifecycle texts, stop block). The pure functions change nothing; their
// callers act on what they return. Effects an event does not honour are logged and dropped.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hooks/input.hpp"
#include "hooks/runtime.hpp"
#include "hooks/settings.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::hooks {

// Loads the settings for the context's cwd, builds the input and runs the event's hooks with the
// command and HTTP executors. Fails only with the settings error ("settings file is not valid
// JSON: ...", "settings file I/O error: ..."); then no hook ran.
async::Task<Result<HookRunSummary>> run_hooks_with_settings(std::vector<ConfiguredHook> extra_hooks,
                                                            HookEventPayload payload, HookContext context);

// The same with no extra hooks.
async::Task<Result<HookRunSummary>> run_event_hooks(HookEventPayload payload, HookContext context);

struct PreToolUseBlock {
  std::string reason;
};
using PreToolUseOutcome = std::variant<json::Value, PreToolUseBlock>;

// A block stops at once; AllowToolCall/AskPermission with an updated input and UpdateToolInput
// replace the input (the last wins); SystemMessage is logged.
PreToolUseOutcome apply_pre_tool_use_effects(json::Value input, const std::vector<HookEffect>& effects);

// UpdateToolOutput replaces the output (the last wins); SystemMessage is logged.
json::Value apply_post_tool_use_effects(json::Value output, const std::vector<HookEffect>& effects);

// What a PostToolUse run has to tell the model beside the output: the blocking feedback of a
// hook that blocked (exit code 2 or "decision": "block") and every added context, or nothing.
std::optional<std::string> post_tool_use_feedback(const std::vector<HookEffect>& effects);

struct PermissionRequestHookOutcome {
  enum class Decision : std::uint8_t { None, Allow, Deny };
  Decision decision = Decision::None;
  std::string deny_message;  // Deny
  json::Value input;         // None and Allow
};

PermissionRequestHookOutcome apply_permission_request_effects(json::Value tool_input,
                                                              const std::vector<HookEffect>& effects);

// Runs the PermissionDenied hooks and logs their effects; nothing of them reaches the caller.
async::Task<Status> run_permission_denied_hooks(HookContext context, std::string tool_name, std::string tool_use_id,
                                                std::optional<std::string> message, json::Value tool_input);

// What one UserPromptSubmit run says about a prompt, for every front end that submits one. A
// block, or a hook asking that nothing go on, refuses the prompt and the effects after it are not
// read; otherwise the added contexts go with the prompt and the messages are for the person, each
// in the order the hooks gave them. How a front end shows or wraps them is its own.
struct PromptSubmitEffects {
  std::optional<std::string> refusal;
  std::vector<std::string> added_context;
  std::vector<std::string> messages;
  std::vector<std::string> titles;  // session titles the hooks asked for
};
PromptSubmitEffects prompt_submit_effects(const std::vector<HookEffect>& effects);

std::vector<std::string> session_lifecycle_texts(const std::vector<HookEffect>& effects);
// Of those texts, the ones written for the model (added context, a seeded first message): a
// hook's `systemMessage` is a message for the user and is left out.
std::vector<std::string> session_lifecycle_context_texts(const std::vector<HookEffect>& effects);
std::optional<std::string> stop_block_reason(const std::vector<HookEffect>& effects);

}  // namespace tavik::hooks
