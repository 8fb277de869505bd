/*
 * Gives each permission mode a numeric rank and lets an agent's mode replace a different session
 * mode only when its rank is strictly lower.
 */
#include "agents/permission_clamp.hpp"

namespace tavik::agents {
namespace {

using permissions::PermissionMode;

int freedom(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Plan:
    case PermissionMode::DontAsk:
      return 0;
    case PermissionMode::Default:
    case PermissionMode::Bubble:
      return 1;
    case PermissionMode::AcceptEdits:
      return 2;
    case PermissionMode::Auto:
      return 3;
    case PermissionMode::BypassPermissions:
      return 4;
  }
  // A value outside the enumerators ranks as the freest, so as an agent's wish it never wins over
  // another session mode.
  return 4;
}

}  // namespace

PermissionMode clamp_agent_permission_mode(std::optional<std::string_view> agent_mode, PermissionMode session_mode) {
  if (!agent_mode) return session_mode;
  const std::optional<PermissionMode> wanted = permissions::permission_mode_from_name(*agent_mode);
  if (!wanted) return session_mode;
  // Plan (0) under Default (1) is taken; Auto (3) under AcceptEdits (2) is not.
  if (*wanted == session_mode || freedom(*wanted) < freedom(session_mode)) return *wanted;
  return session_mode;
}

}  // namespace tavik::agents
