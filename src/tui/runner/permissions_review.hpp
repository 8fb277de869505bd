#pragma once
// `/permissions`: the calls refused while the session ran in auto mode, reviewed by the person:
// listed, approved, retried (the refused call runs in a turn of its own, without the model) or
// cleared.
//
//   auto command = parse_permissions_command("/permissions retry auto-mode-denial-0");
//   PermissionsOutcome out = run_permissions_command(*store, *command);  // "↻ retrying ...", one replay

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-core/permission/denial_store.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::tui::runner {

struct PermissionsCommand {
  enum class Kind : std::uint8_t { List, Approve, Retry, Clear, ClearAll };
  Kind kind = Kind::List;
  std::string id;  // Approve, Retry
};

// None when the line is not this command (an unknown sub-command, approve or retry without an
// id, clear with another word than "all").
std::optional<PermissionsCommand> parse_permissions_command(std::string_view line);

struct PermissionsOutcome {
  std::string text;
  std::vector<session::PermissionDenial> replays;  // Retry: the calls to run again
};

// The answer to a retry asked for while a turn runs: the replay would be a second turn.
inline constexpr std::string_view kRetryWhileTurnRuns =
    "Cannot retry permissions while a prompt is running. Please retry after the current turn finishes.";

// `turn_running`: a retry of a denial that could be retried is refused with kRetryWhileTurnRuns
// and leaves the denial as it was, so that the retry the text asks for later still finds it.
PermissionsOutcome run_permissions_command(permissions::AutoModeDenialStore& store, const PermissionsCommand& command,
                                           bool turn_running = false);

}  // namespace tavik::tui::runner
