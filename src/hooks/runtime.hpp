#pragma once
// One hook run: select the configured hooks whose matcher accepts the event (ordered by source
// and matcher, duplicates removed), run them all at once, read each completed run, and fold the
// results into one aggregate and the effects the event's consumers act on.
//
// Every list and every first-wins or last-wins rule follows the order in which the hooks were
// selected, never the order in which they finished. A hook's failure is a value in the summary;
// it never fails the run. Dropping a run aborts its unfinished handlers.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hooks/events.hpp"
#include "hooks/executor.hpp"
#include "hooks/input.hpp"
#include "hooks/output.hpp"
#include "hooks/settings.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::hooks {

// ---- Effects -----------------------------------------------------------------------------------

namespace effect {
struct BlockToolCall {
  std::string reason;
  std::vector<HookBlockingError> blocking_errors;
};
struct AskPermission {
  std::optional<std::string> reason;
  std::optional<json::Value> updated_input;
};
struct AllowToolCall {
  std::optional<json::Value> updated_input;
};
struct PermissionRequestDecision {
  PermissionRequestResult decision;
};
struct InjectContext {
  std::string text;
};
struct UpdateToolOutput {
  json::Value output;
};
struct UpdateToolInput {
  json::Value input;
};
struct SetSessionTitle {
  std::string title;
};
struct SeedInitialUserMessage {
  std::string text;
};
struct ContinueGoal {
  std::string prompt;
  std::optional<std::string> reason;
};
struct RetryDeniedTool {};
struct PreventContinuation {
  std::optional<std::string> reason;
};
struct BlockStop {
  std::string reason;
};
struct UpdateWatchPaths {
  std::vector<std::string> paths;
};
struct WorktreePath {
  std::string path;
};
struct SystemMessage {
  std::string text;
};
}  // namespace effect

using HookEffect =
    std::variant<effect::BlockToolCall, effect::AskPermission, effect::AllowToolCall, effect::PermissionRequestDecision,
                 effect::InjectContext, effect::UpdateToolOutput, effect::UpdateToolInput, effect::SetSessionTitle,
                 effect::SeedInitialUserMessage, effect::ContinueGoal, effect::RetryDeniedTool,
                 effect::PreventContinuation, effect::BlockStop, effect::UpdateWatchPaths, effect::WorktreePath,
                 effect::SystemMessage>;

// The log form: the variant's name and its fields by name ("BlockToolCall { reason: \"r\", ... }").
std::string effect_debug(const HookEffect& effect);
// The log form of a list of texts: ["a", "b"].
std::string text_list_debug(const std::vector<std::string>& texts);

// ---- Aggregation -------------------------------------------------------------------------------

struct AggregatedHookResult {
  std::optional<json::Value> updated_input;
  std::optional<ElicitationOverride> elicitation_response;
  std::optional<ElicitationOverride> elicitation_result_override;
  std::optional<PermissionRequestResult> permission_request_result;
  std::vector<HookBlockingError> blocking_errors;
  std::vector<std::string> additional_contexts;
  std::vector<std::string> watch_paths;
  std::optional<std::string> stop_reason;
  std::optional<std::string> decision_reason;
  std::optional<std::string> session_title;
  std::optional<std::string> initial_user_message;
  std::optional<std::string> continuation_prompt;
  std::optional<std::string> session_end_reason;
  std::optional<std::string> system_message;
  std::optional<std::string> worktree_path;
  std::optional<json::Value> updated_mcp_tool_output;
  std::optional<bool> prevent_continuation;
  std::optional<bool> goal_completed;
  std::optional<bool> retry;
  std::optional<HookPermissionDecision> permission_behavior;
};

// Folds the results in run order (deny over ask over allow over passthrough over defer).
AggregatedHookResult aggregate_hook_results(const std::vector<HookResult>& results);
// The effects of the aggregate for the event, in their fixed order.
std::vector<HookEffect> derive_hook_effects(HookEvent event, const AggregatedHookResult& aggregate);

// ---- Execution task and runner -----------------------------------------------------------------

struct HookRunContext {
  // A deadline over every hook of the run; none: each hook keeps its own time-out.
  std::optional<std::chrono::nanoseconds> time_limit;
  std::shared_ptr<const HookConfiguration> configuration;
  std::shared_ptr<const HookEventTable> event_metadata;
  std::shared_ptr<const HookExecutorSet> executors;
};

// The context of one run, with the handles kept as given and no deadline of its own over the
// hooks' own time-outs.
HookRunContext new_hook_run_context(std::shared_ptr<const HookConfiguration> configuration,
                                    std::shared_ptr<const HookEventTable> event_metadata,
                                    std::shared_ptr<const HookExecutorSet> executors);

struct HookHandlerRun {
  ConfiguredHook hook;
  HookExecution result;
  std::uint64_t duration_ms = 0;  // from the handler's start to its end
};

// Runs every hook at once, each in a task of its own; one record per hook in the given order,
// then placeholder records ("<panicked>") for tasks that ended without a result.
async::Task<std::vector<HookHandlerRun>> execute_handlers(std::vector<ConfiguredHook> hooks,
                                                          const HookRunContext& context, const HookInput& input);

struct HookFailure {
  std::string label;
  std::string message;
};

// How long one hook of a run took, by its label; the interface sums them up under a tool call.
struct HookRunTime {
  std::string name;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const HookRunTime&, const HookRunTime&) = default;
};

struct HookRunSummary {
  AggregatedHookResult aggregate;
  // One entry per hook handed to the execution task, in run order, failed runs included.
  std::vector<HookRunTime> run_times;
  std::vector<HookResult> results;
  std::vector<HookEffect> effects;
  std::vector<HookFailure> failures;
  std::vector<HookOutputError> output_errors;
  std::uint64_t hook_count = 0;
};

// Whole-value regular-expression match of a matcher key; "" and "*" match anything; a key that
// is not a valid expression matches only the identical text; no value: only the empty key.
bool matcher_matches(std::string_view key, const std::optional<std::string>& value);

// The hooks of the input's event that the configuration selects, in run order.
std::vector<ConfiguredHook> select_hooks(const HookConfiguration& configuration, const HookEventTable& metadata,
                                         const HookInput& input);

async::Task<HookRunSummary> run_hooks_for_event(const HookRunContext& context, const HookInput& input);

}  // namespace tavik::hooks
