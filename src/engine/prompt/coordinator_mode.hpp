#pragma once
// Coordinator mode: the main conversation does no project work itself; it hands the work to
// background workers through the Agent tool, answers their escalated questions and reports to
// the user. The switch is TAVIK_COORDINATOR_MODE (1, on, yes or true), read at each call; the
// tool lists of both sides are `tool::filter::coordinator_tool_names` and `worker_tool_names`.

#include <optional>
#include <string>

namespace tavik::engine::coordinator_mode {

bool is_enabled();

// The system prompt that replaces the standard base text in coordinator mode. `simple`:
// TAVIK_SIMPLE; `use_worktree`: coordinator.useWorktree of config.json.
std::string coordinator_system_prompt(bool simple, bool use_worktree);

// "Workers spawned via the Agent tool have access to these tools: ..." in coordinator mode;
// none otherwise.
std::optional<std::string> worker_capabilities(bool coordinator, bool simple);

}  // namespace tavik::engine::coordinator_mode
