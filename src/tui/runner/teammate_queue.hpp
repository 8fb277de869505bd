#pragma once
// Teammates' messages that reach the lead while a turn runs wait in the queue above the composer
// until the turn takes them: the engine reads the lead's inbox before each further request and at
// the next prompt, and the list follows the inbox until then. Only what that reading takes is
// listed (the teammates' own protocol messages are left to the parts that answer them); a
// teammate's idle notice is kept in the list and left out when the list is shown.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/change_check.hpp"
#include "tasks/team_mailbox.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// What the loop remembers between its looks at the lead's inbox.
struct TeammateQueueWatch {
  std::optional<std::filesystem::path> inbox;
  fs::ChangeCheck check;
};

// The row a waiting message shows as: the heading the transcript gives it ("@bob❯ a greeting"),
// its first line after the sender's name when it has no summary, the one-line summary of a
// protocol message.
std::string teammate_queue_label(const tasks::MailboxMessage& message);

// Follows the lead's inbox of `inbox` (none: the session leads no team) while a turn runs and
// fills the App's list; with no turn running, or no team, the list is empty.
void refresh_teammate_queue(App& app, TeammateQueueWatch& watch, const std::optional<std::filesystem::path>& inbox,
                            bool turn_running);

}  // namespace tavik::tui::runner
