#pragma once
// The registry's side of a teammate: an `InProcessTeammate` task whose detail holds its identity,
// its queue of messages, its permission mode and the flags its run loop reads between turns.
// Each call is one short change under the registry's lock; a task of another kind, or one that
// already ended, is never changed (a killed teammate is never brought back).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coordinator/task_registry.hpp"

namespace tavik::coordinator::teammates {

// Registers the teammate running, in the background, described as "@<name>", with metadata
// {"agent_id": ...}; answers the task id.
std::string register_teammate_task(TaskRegistry& registry, const std::string& task_id, TeammateTaskDetail detail,
                                   async::InterruptSignal interrupt);

// The id of a pending or running teammate of `team` (exact) whose name matches `name` ignoring
// ASCII case.
std::optional<std::string> find_active_teammate_task(const TaskRegistry& registry, std::string_view team,
                                                     std::string_view name);

// Queues text for a pending or running teammate; false otherwise.
bool queue_message_to_teammate(TaskRegistry& registry, std::string_view id, std::string text);
// The oldest queued message, taken off the queue.
std::optional<std::string> pop_teammate_message(TaskRegistry& registry, std::string_view id);

// Sets the shutdown mark of a running teammate that has none yet; false otherwise.
bool request_teammate_shutdown(TaskRegistry& registry, std::string_view id);
// False when the flag already had the value, or no teammate is there.
bool set_teammate_awaiting_plan_approval(TaskRegistry& registry, std::string_view id, bool value);
// The teammate now waits for the answer to plan approval request `request_id` (kept in the task's
// metadata under kPlanRequestKey) about `plan`; both go once the wait ends.
bool await_plan_approval(TaskRegistry& registry, std::string_view id, std::string request_id, std::string plan = {});
// The plan approval request a teammate waits on an answer to.
std::optional<std::string> outstanding_plan_request(const TaskSnapshot& task);
inline constexpr std::string_view kPlanRequestKey = "plan_request_id";
void set_teammate_permission_mode(TaskRegistry& registry, std::string_view id, std::string mode);

// A turn begins: running, not idle, no end time. Only a pending or running task is resumed.
bool resume_teammate_task(TaskRegistry& registry, std::string_view id);
// A turn was recorded: idle, with its summary and counts.
void set_teammate_idle(TaskRegistry& registry, std::string_view id, std::optional<std::string> summary,
                       std::uint64_t tool_calls, std::uint64_t total_tokens);
// The teammate ends with `status` unless it already ended (a kill is never overwritten).
void finish_teammate_task(TaskRegistry& registry, std::string_view id, TaskStatus status,
                          std::optional<std::string> summary, std::optional<std::string> error);

}  // namespace tavik::coordinator::teammates
