#pragma once
// The permission mode a sub-agent runs in.
//
// An agent file may name a `permission_mode`, but agent files can come from a repository, and a
// repository must not be able to give its agents more freedom than the user gave the session.
// So the agent's mode is taken only when it lets through no more than the session's own mode;
// otherwise the worker keeps the session's mode.
//
// Modes ordered by what they let through without asking:
//   plan, dontAsk  <  default, bubble  <  acceptEdits  <  auto  <  bypassPermissions
// Two different modes of the same rank are not comparable (plan refuses edits, dontAsk refuses
// every question), so the session's mode stays.

#include <optional>
#include <string_view>

#include "permissions/permission_mode.hpp"

namespace tavik::agents {

// The mode a worker runs in: `agent_mode` (a definition's `permission_mode` text) when it is a
// known mode no more permissive than `session_mode`, else `session_mode`.
permissions::PermissionMode clamp_agent_permission_mode(std::optional<std::string_view> agent_mode,
                                                        permissions::PermissionMode session_mode);

}  // namespace tavik::agents
