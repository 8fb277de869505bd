/*
 * Maps permission modes to their written names and back through a single switch, so both
 * directions share one spelling, and sorts modes by two fixed yes-or-no tests.
 */
#include "permissions/permission_mode.hpp"

namespace tavik::permissions {

std::string_view permission_mode_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::AcceptEdits:
      return "acceptEdits";
    case PermissionMode::BypassPermissions:
      return "bypassPermissions";
    case PermissionMode::Default:
      return "default";
    case PermissionMode::DontAsk:
      return "dontAsk";
    case PermissionMode::Plan:
      return "plan";
    case PermissionMode::Auto:
      return "auto";
    case PermissionMode::Bubble:
      return "bubble";
  }
  // Reached only by a value outside the enumerators, such as 9 cast to the enum.
  return "default";
}

std::optional<PermissionMode> permission_mode_from_name(std::string_view name) {
  // A mode left out of kAllPermissionModes would still have a name but never be found here; "Plan"
  // matches nothing and gives nullopt.
  for (PermissionMode mode : kAllPermissionModes) {
    if (permission_mode_name(mode) == name) return mode;
  }
  return std::nullopt;
}

bool selectable_on_command_line(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Default:
    case PermissionMode::Plan:
    case PermissionMode::AcceptEdits:
    case PermissionMode::BypassPermissions:
    case PermissionMode::Auto:
      return true;
    case PermissionMode::DontAsk:
    case PermissionMode::Bubble:
      return false;
  }
  // An out-of-range value is refused here, even though its name reads "default".
  return false;
}

bool needs_background_acceptance(PermissionMode mode) {
  return mode == PermissionMode::BypassPermissions || mode == PermissionMode::Auto;
}

}  // namespace tavik::permissions
