#pragma once
// The permission-mode vocabulary shared by the command line, the configuration, the background
// jobs and the permission engine. The names are the ones written everywhere (files, protocol,
// command line messages).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::permissions {

enum class PermissionMode : std::uint8_t {
  AcceptEdits,
  BypassPermissions,
  Default,
  DontAsk,
  Plan,
  Auto,
  Bubble,
};

inline constexpr std::array<PermissionMode, 7> kAllPermissionModes = {
    PermissionMode::AcceptEdits, PermissionMode::BypassPermissions,
    PermissionMode::Default,     PermissionMode::DontAsk,
    PermissionMode::Plan,        PermissionMode::Auto,
    PermissionMode::Bubble,
};

// The name under which the mode is written ("acceptEdits", "bypassPermissions", ...).
std::string_view permission_mode_name(PermissionMode mode);

// Exact, case-sensitive inverse of permission_mode_name.
std::optional<PermissionMode> permission_mode_from_name(std::string_view name);

// The modes the top-level command line can choose: default, plan, acceptEdits,
// bypassPermissions and auto. The others are reached only from inside the program.
bool selectable_on_command_line(PermissionMode mode);

// bypassPermissions and auto: a background session may use them only after the user ran an
// interactive session in that mode once.
bool needs_background_acceptance(PermissionMode mode);

}  // namespace tavik::permissions
