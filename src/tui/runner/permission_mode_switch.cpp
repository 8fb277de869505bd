/*
 * Moves the session from one permission mode to the next and records the modes that need it. The
 * key path computes the successor, applies it through `app::set_permission_mode`, then reads the
 * mode back before it records or logs anything. The modal path is given its mode and skips both
 * the cycle and the read-back. No state is held here; the current mode lives in `App`.
 */
#include "tui/runner/permission_mode_switch.hpp"

#include <string>

#include "config/agent_view.hpp"
#include "platform/log/log.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::permission_mode";

std::string_view switch_label(permissions::PermissionMode mode) {
  using M = permissions::PermissionMode;
  switch (mode) {
    case M::AcceptEdits:
      return "Accept edits";
    case M::BypassPermissions:
      return "Bypass Permissions";
    case M::Default:
    case M::Bubble:
      return "Default";
    case M::DontAsk:
      return "Don't Ask";
    case M::Plan:
      return "Plan Mode";
    case M::Auto:
      return "Auto mode";
  }
  return "Default";
}

}  // namespace

permissions::PermissionMode next_permission_mode(permissions::PermissionMode mode) {
  using M = permissions::PermissionMode;
  switch (mode) {
    case M::Default:
      return M::Plan;
    case M::Plan:
      return M::BypassPermissions;
    case M::BypassPermissions:
      return M::AcceptEdits;
    case M::AcceptEdits:
      return M::Auto;
    // No mode leads to `DontAsk` or `Bubble`, they only lead out: one key press from either lands
    // on `Default`, the next on `Plan`.
    case M::Auto:
    case M::DontAsk:
    case M::Bubble:
      return M::Default;
  }
  // Reached only if `mode` holds a value outside the listed enumerators; it then enters the cycle
  // at its start.
  return M::Default;
}

void persist_background_mode_acceptance(permissions::PermissionMode mode) {
  if (!permissions::needs_background_acceptance(mode)) return;
  if (Status st = config::write_accepted_background_permission_modes(mode); !st) {
    log::debug(kTarget, "failed to persist interactive background permission-mode acceptance",
               {{"mode", std::string(permissions::permission_mode_name(mode))}, {"error", st.error().message()}});
  }
}

void switch_permission_mode(App& app, bool turn_running) {
  const permissions::PermissionMode old = app.permission_mode;
  const permissions::PermissionMode next = next_permission_mode(old);
  app::set_permission_mode(app, next);
  // The successor always differs from `old`, so an unchanged mode means the switch did not take
  // effect, and nothing is recorded or logged.
  if (app.permission_mode == old) return;
  persist_background_mode_acceptance(next);
  if (turn_running) {
    log::debug(kTarget, "tavik-cli: permission mode switched to " + std::string(switch_label(next)) + " mid-turn",
               {{"mode", std::string(permissions::permission_mode_name(next))}});
  }
}

void apply_modal_permission_mode(App& app, permissions::PermissionMode mode) {
  app::set_permission_mode(app, mode);
  persist_background_mode_acceptance(mode);
}

}  // namespace tavik::tui::runner
