#pragma once
// The hooks of a session's own events on the engine's side: UserPromptSubmit before a turn runs
// (a block refuses the prompt, added context travels with it), Stop when the turn has ended
// (with its stop reason), and Notification when the client is asked for a permission. A hook
// run that fails is logged and changes nothing: hooks never fail a turn.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/permission/front_end_request.hpp"
#include "engine/query/hooks.hpp"

namespace tavik::engine::executor {

struct PromptSubmission {
  std::optional<std::string> blocked;      // the reason a hook refused the prompt
  std::vector<std::string> added_context;  // texts to send with the prompt, in order
};

async::Task<PromptSubmission> run_prompt_submit_hooks(const HookRunner& hooks, std::string prompt,
                                                      std::filesystem::path cwd, std::string session_id);

// `stop_reason`: "end_turn", "cancelled", ... or none when the turn failed.
async::Task<void> run_stop_hooks(const HookRunner& hooks, std::optional<std::string> stop_reason,
                                 std::filesystem::path cwd, std::string session_id);

// The asker with the Notification hooks run before each question reaches the client.
permissions::SharedClientPermissionAsker notifying_asker(permissions::SharedClientPermissionAsker inner,
                                                         SharedHookRunner hooks, std::filesystem::path cwd);

}  // namespace tavik::engine::executor
