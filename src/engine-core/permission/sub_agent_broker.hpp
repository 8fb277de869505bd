#pragma once
// SubAgentPermissionBroker: the broker a sub-agent's engine gets around its parent's broker.
// A sub-agent runs its calls without asking anybody, except the shell commands that need the
// user's own approval wherever else calls go through unasked: those that change git's stash,
// delete files or throw away working-tree changes, and lines that cannot be taken apart with
// confidence, and every call the stored deny rules could not judge (a check that says a person
// must answer). Run unasked, such a line would be the very call the stash and delete tests are
// there to stop, only in a form they cannot see through, and a check nobody could judge would
// pass as approved. For an Ask check on such a command:
//   background sub-agent   refused with kBackgroundApprovalRefusal; nothing runs, nobody is asked
//   foreground sub-agent   the parent's broker decides (it asks the same person the parent asks)
// Allow and Deny checks, and Ask checks on every other call, get the default handling: a deny is
// refused with its message, anything else runs with the check's input, else the received one.
// The background check is asked anew at every such call: a sub-agent may be sent to the
// background while it runs.
//
// A sub-agent confined to its granted roots (one working in a git worktree of its own) runs
// unasked only what stays inside them: a file edit (Write, Edit) of a path outside the context's
// allowed roots (else its working directory), and a shell line that names such a path, are put
// to the parent's broker like the commands above, so they are asked exactly as the parent's own
// would be, or refused where nobody can be asked. Paths are judged with their symbolic links
// resolved, so a link inside the worktree cannot carry a write out of it.

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string_view>
#include <vector>

#include "permissions/permission.hpp"
#include "tool/permission_broker.hpp"

namespace tavik::permissions {

// Whether the sub-agent now runs in the background (nobody can be asked). Null: it never does.
using AgentBackgroundCheck = std::function<bool()>;

class SubAgentPermissionBroker final : public PermissionBroker {
 public:
  // `parent` must not be null.
  SubAgentPermissionBroker(SharedPermissionBroker parent, AgentBackgroundCheck background = nullptr,
                           bool confined_to_roots = false);

  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             PermissionCheck check) override;

  const SharedPermissionBroker& parent() const { return parent_; }

 private:
  SharedPermissionBroker parent_;
  AgentBackgroundCheck background_;
  bool confined_to_roots_ = false;
};

// Whether a call needs the user's own approval even where calls run unasked.
bool needs_user_approval(std::string_view tool_name, const json::Value& input);

// Whether a file edit or a shell line reaches a path outside `roots` (relative paths taken from
// `cwd`). A shell line reaches out when a word of a command it runs (its program aside) is, or
// holds after an "=", a `~` path or a path that resolves outside every root (absolute, with "..",
// or through a symbolic link); /dev/null and the standard streams do not count.
bool reaches_outside_roots(std::string_view tool_name, const json::Value& input,
                           const std::vector<std::filesystem::path>& roots,
                           const std::optional<std::filesystem::path>& cwd);

inline constexpr std::string_view kBackgroundApprovalRefusal =
    "this command requires interactive user approval, which a background agent cannot request. The command was NOT "
    "run. Do not retry it; continue with the rest of the task without it.";

}  // namespace tavik::permissions
