#pragma once
// The `agentView` section of config.json as start-up needs it: the Agent View switch and the
// permission modes accepted for background sessions.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions/permission_mode.hpp"
#include "platform/base/error.hpp"

namespace tavik::config {

struct AgentViewPreferences {
  std::string grouping = "state";  // "state" or "directory"
  bool disabled = false;
};

// The section of the resolved config.json; an invalid section is logged and read as defaults.
// Fails only when config.json cannot be read or parsed.
Result<AgentViewPreferences> read_agent_view_preferences();

// The accepted mode names of an `agentView` value (nullptr when absent): the texts
// "bypassPermissions" and "auto" of its array, in stored order.
std::vector<std::string> accepted_background_permission_modes(const nlohmann::json* agent_view);

// Records that the user ran an interactive session in `mode` (bypassPermissions and auto only;
// other modes succeed without touching the file).
Status write_accepted_background_permission_modes(permissions::PermissionMode mode);

// Keeps the Agent View's grouping ("directory" or "state") for the next time it opens.
Status write_agent_view_grouping(bool by_directory);

// Refuses bypassPermissions and auto for a background session unless recorded as accepted.
Status ensure_background_mode_accepted(permissions::PermissionMode mode);

// Fails with "agent view is disabled by config or VERADO_CODE_DISABLE_AGENT_VIEW" when the
// environment switch is on (1, on, yes, true in any case, blanks around ignored) or the
// configuration disables the Agent View. An unreadable configuration counts as not disabled.
Status agent_view_disabled();

}  // namespace tavik::config
