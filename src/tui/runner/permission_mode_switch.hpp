#pragma once
// The mode key (Shift+Tab) steps the session's permission mode through one cycle: default, plan,
// bypassPermissions, acceptEdits, auto and back to default; dontAsk and bubble leave the cycle to
// default. The new mode reaches App, the cell the engine reads and the session's "permissions"
// option at once; bypassPermissions and auto are also recorded in config.json as accepted for
// background sessions, since the user has now run an interactive session in them.

#include "permissions/permission_mode.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

permissions::PermissionMode next_permission_mode(permissions::PermissionMode mode);

// `turn_running`: a switch made while a turn runs is logged, since it changes that turn's
// remaining tool calls.
void switch_permission_mode(App& app, bool turn_running);

// Sets `mode` as an answer of the permission modal does (plan-mode entry, plan review).
void apply_modal_permission_mode(App& app, permissions::PermissionMode mode);

// Records bypassPermissions and auto in config.json as accepted for background sessions; other
// modes write nothing. A failed write is logged and changes nothing else.
void persist_background_mode_acceptance(permissions::PermissionMode mode);

}  // namespace tavik::tui::runner
