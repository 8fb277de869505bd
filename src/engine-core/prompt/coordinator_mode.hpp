#pragma once
// Coordinator mode: the main conversation does no project work itself; it hands the work to
// background workers through the Agent tool, answers their escalated questions and reports to
// the user. The switch is TAVIK_COORDINATOR_MODE (1, on, yes or true), read at each call; the
// tool lists of both sides are `tool::filter::coordinator_tool_names` and `worker_tool_names`.

#include <optional>
#include <string>
#include <vector>

namespace tavik::engine::coordinator_mode {

bool is_enabled();

// The system prompt that replaces the standard base text in coordinator mode. `simple`:
// TAVIK_SIMPLE; `use_worktree`: coordinator.useWorktree of config.json.
std::string coordinator_system_prompt(bool simple, bool use_worktree);

// "Workers spawned via the Agent tool have access to these tools: ..." in coordinator mode;
// none otherwise. `runnable`, when given, holds the names of the tools this build can run: a
// worker tool it lacks is left out, as the model would otherwise send workers after it.
std::optional<std::string> worker_capabilities(bool coordinator, bool simple,
                                               const std::vector<std::string>* runnable = nullptr);

// A stored session opened again runs in the mode it was stored with: `current` is the flag in
// force, `session_mode` the mode stored with the session ("coordinator" or "normal"; none for a
// session stored without one, which changes nothing). The notice says what changed, if anything:
// "Entered coordinator mode to match resumed session." or "Exited ...".
struct ModeSwitch {
  bool on = false;
  std::optional<std::string> notice;
  friend bool operator==(const ModeSwitch&, const ModeSwitch&) = default;
};
ModeSwitch mode_switch_notice(bool current, const std::optional<std::string>& session_mode);

}  // namespace tavik::engine::coordinator_mode
