#pragma once
// What a hook handler answers: its JSON output (the asynchronous form {"async": ...} or the
// synchronous form with continue/decision/systemMessage/hookSpecificOutput), the enumerated
// values and the permission-request result inside it, and the reading of one completed run
// (exit code, standard output or reply body, standard error) into a `HookResult` or a
// `HookOutputError`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hooks/events.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::hooks {

enum class HookDecision : std::uint8_t { Approve, Block };
enum class HookPermissionDecision : std::uint8_t { Ask, Deny, Allow, Passthrough, Defer };
enum class ElicitationAction : std::uint8_t { Accept, Decline, Cancel };

std::string_view hook_decision_name(HookDecision value);
std::string_view hook_permission_decision_name(HookPermissionDecision value);
std::string_view elicitation_action_name(ElicitationAction value);

// Each reader accepts the string form and the one-member object form ({"deny": null}; the
// permission decision and the action also {"deny": {}}).
Result<HookDecision> read_hook_decision(const json::Value& value);
Result<HookPermissionDecision> read_hook_permission_decision(const json::Value& value);
Result<ElicitationAction> read_elicitation_action(const json::Value& value);

// The answer of a PermissionRequest hook, tagged by "behavior".
struct PermissionRequestResult {
  enum class Behavior : std::uint8_t { Allow, Deny };
  Behavior behavior = Behavior::Allow;
  // Allow
  std::optional<json::Value> updated_input;  // an object
  std::optional<std::vector<json::Value>> updated_permissions;
  // Deny
  std::optional<std::string> message;
  std::optional<bool> interrupt;

  // Object form {"behavior": "allow"|"deny"|0|1, ...} or array form ["deny", "m", true].
  static Result<PermissionRequestResult> from_json(const json::Value& value);
  json::OrderedValue to_json() const;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const PermissionRequestResult&, const PermissionRequestResult&);
};

// The event-specific part of a synchronous output: the alternative's event and its members
// (only those of that alternative can be set).
struct HookSpecificOutput {
  HookEvent event = HookEvent::PreToolUse;
  std::optional<HookPermissionDecision> permission_decision;
  std::optional<std::string> permission_decision_reason;
  std::optional<json::Value> updated_input;
  std::optional<std::string> additional_context;
  std::optional<std::string> session_title;
  std::optional<std::string> initial_user_message;
  std::optional<std::vector<std::string>> watch_paths;
  std::optional<bool> goal_completed;
  std::optional<std::string> continuation_prompt;
  std::optional<std::string> reason;
  std::optional<json::Value> updated_mcp_tool_output;
  std::optional<bool> retry;
  std::optional<PermissionRequestResult> decision;
  std::optional<ElicitationAction> action;
  std::optional<json::Value> content;
  std::optional<std::string> worktree_path;

  // The sixteen events that have an alternative, in tag-index order.
  static const std::vector<HookEvent>& alternatives();
  // Object form (tag "hookEventName": a name or an index) or array form (tag first).
  static Result<HookSpecificOutput> from_json(const json::Value& value);
};

// The part's JSON form: hookEventName first, then the present members of the alternative.
json::OrderedValue write_hook_specific_output(const HookSpecificOutput& output);

struct AsyncHookJsonOutput {
  bool async = false;
  std::optional<double> async_timeout;
};

struct SyncHookJsonOutput {
  std::optional<bool> continue_;
  std::optional<bool> suppress_output;
  std::optional<std::string> stop_reason;
  std::optional<HookDecision> decision;
  std::optional<std::string> reason;
  std::optional<std::string> system_message;
  std::optional<HookSpecificOutput> hook_specific_output;
};

using HookJsonOutput = std::variant<AsyncHookJsonOutput, SyncHookJsonOutput>;

inline constexpr std::string_view kUntaggedMismatch = "data did not match any variant of untagged enum HookJsonOutput";

// Reads a parsed value as one of the two forms, asynchronous first.
Result<HookJsonOutput> read_hook_json_output(const json::Value& value);

struct ParsedHookOutput {
  std::optional<HookJsonOutput> output;
  std::optional<std::string> plain_text;  // command output not taken as JSON, whole
  std::optional<std::string> error;       // why the output was rejected
};

ParsedHookOutput parse_command_stdout(std::string_view stdout_text);
ParsedHookOutput parse_http_response_body(std::string_view body);
// The text as a hook output, or the validation message.
Result<HookJsonOutput> parse_hook_json_output(std::string_view text);

// One completed run as an executor reports it.
struct HookRunOutput {
  std::optional<HookJsonOutput> output;
  std::string stderr_text;
  std::string command;  // the handler's label
  std::optional<std::string> stdout_text;
  std::optional<std::string> output_error;
  std::int32_t exit_code = 0;
};

struct HookBlockingError {
  std::string blocking_error;
  std::string command;
  friend bool operator==(const HookBlockingError&, const HookBlockingError&) = default;
};

struct HookOutputError {
  std::string command;
  std::string message;
};

enum class HookOutcome : std::uint8_t { Success, Blocking, NonBlockingError };

struct ElicitationOverride {
  ElicitationAction action = ElicitationAction::Accept;
  std::optional<json::Value> content;
};

struct HookResult {
  std::optional<json::Value> updated_input;
  std::optional<ElicitationOverride> elicitation_response;
  std::optional<ElicitationOverride> elicitation_result_override;
  std::optional<PermissionRequestResult> permission_request_result;
  std::optional<std::string> system_message;
  std::optional<std::string> worktree_path;
  std::optional<HookBlockingError> blocking_error;
  std::optional<std::string> stop_reason;
  std::optional<std::string> decision_reason;
  std::optional<std::string> additional_context;
  std::optional<std::string> session_title;
  std::optional<std::string> initial_user_message;
  std::optional<std::string> continuation_prompt;
  std::optional<std::string> session_end_reason;
  std::optional<std::vector<std::string>> watch_paths;
  std::optional<json::Value> updated_mcp_tool_output;
  std::optional<bool> prevent_continuation;
  std::optional<bool> goal_completed;
  std::optional<bool> retry;
  HookOutcome outcome = HookOutcome::Success;
  std::optional<HookPermissionDecision> permission_behavior;
};

using ProcessedHookOutput = std::variant<HookResult, HookOutputError>;

// One completed run for the event being run (none: no event-name check).
ProcessedHookOutput process_handler_output(HookRunOutput run, std::optional<HookEvent> expected);

// Exit 0: Success; 2: Blocking with "[label]: text" (or "No stderr output"); else NonBlockingError.
HookResult result_from_exit_code(std::int32_t exit_code, const std::string& label, const std::string& text);

struct HookEventMismatch {
  std::string expected;
  std::string got;
  std::string rendered;
};
std::variant<HookResult, HookEventMismatch> result_from_sync_output(const SyncHookJsonOutput& output,
                                                                    const std::string& label,
                                                                    std::optional<HookEvent> expected);

// Two-space indented rendering of a synchronous output (members in declaration order).
std::string render_sync_output(const SyncHookJsonOutput& output);

}  // namespace tavik::hooks
