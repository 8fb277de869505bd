/*
 * Runs clamp_agent_permission_mode over pairs of an agent's requested mode and the session's mode,
 * and compares the mode the worker ends up with. The request takes effect only where it is
 * narrower than the session; otherwise the session's mode stands.
 */
#include <gtest/gtest.h>

#include "agents/permission_clamp.hpp"

namespace tavik::agents {
namespace {

using permissions::PermissionMode;

// A repository's agent file must never lift a worker above the mode the user gave the session.
TEST(PermissionClamp, AgentModeNeverRaisesTheSessionMode) {
  struct Case {
    // Kept optional so that a missing mode and an empty one are separate rows, though both leave
    // the session's mode as it is.
    std::optional<std::string_view> agent;
    PermissionMode session;
    PermissionMode expected;
  };
  // Read together, the rows rank the modes from narrow to wide as Plan, Default, AcceptEdits,
  // Auto, BypassPermissions. So `auto` in an AcceptEdits session stays AcceptEdits, but in a
  // BypassPermissions session it brings the worker down to Auto. Spelling must match exactly: a
  // capital B makes the word unknown.
  const Case cases[] = {
      {std::nullopt, PermissionMode::Default, PermissionMode::Default},
      {"bypassPermissions", PermissionMode::Default, PermissionMode::Default},
      {"bypassPermissions", PermissionMode::Plan, PermissionMode::Plan},
      {"auto", PermissionMode::AcceptEdits, PermissionMode::AcceptEdits},
      {"acceptEdits", PermissionMode::Default, PermissionMode::Default},
      {"acceptEdits", PermissionMode::DontAsk, PermissionMode::DontAsk},
      {"default", PermissionMode::Plan, PermissionMode::Plan},
      {"dontAsk", PermissionMode::Plan, PermissionMode::Plan},
      // Narrowing is always allowed.
      {"plan", PermissionMode::BypassPermissions, PermissionMode::Plan},
      {"default", PermissionMode::Auto, PermissionMode::Default},
      {"acceptEdits", PermissionMode::BypassPermissions, PermissionMode::AcceptEdits},
      {"auto", PermissionMode::BypassPermissions, PermissionMode::Auto},
      {"bypassPermissions", PermissionMode::BypassPermissions, PermissionMode::BypassPermissions},
      // Unknown or differently spelled texts change nothing.
      {"BypassPermissions", PermissionMode::Auto, PermissionMode::Auto},
      {"", PermissionMode::Default, PermissionMode::Default},
      {"yolo", PermissionMode::Plan, PermissionMode::Plan},
  };
  for (const Case& c : cases) {
    // The label names both inputs, as many rows share the same expected mode.
    EXPECT_EQ(clamp_agent_permission_mode(c.agent, c.session), c.expected)
        << (c.agent ? std::string(*c.agent) : "none") << " in " << permissions::permission_mode_name(c.session);
  }
}

}  // namespace
}  // namespace tavik::agents
