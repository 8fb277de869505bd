#pragma once
// The lead's inbox in a team of agents: teammates add messages to a JSON file per member; before
// each further request of a prompt the engine takes the lead's unread messages, marks them read
// in the file and shows them to the model in one note. Messages of the teammates' own protocol
// (shutdown, permission and plan-approval exchanges, termination notices) stay unread for the
// parts that answer them, and of each teammate's idle notifications only the latest is shown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "tasks/team_mailbox.hpp"

namespace tavik::engine::teammate_mailbox {

// The inbox file itself is the task component's (tasks/team_mailbox.hpp); these names are kept
// here for the attachment pass.
using tasks::MailboxMessage;
using tasks::encode_inbox;
using tasks::inbox_path;
using tasks::team_key;

// The team of the process (TeamCreate's, else TAVIK_TEAM_NAME), trimmed; nothing when unset or blank.
std::optional<std::string> current_team_name();

// The inbox's messages in file order; a missing file is an empty inbox.
inline Result<std::vector<MailboxMessage>> read_inbox(const std::filesystem::path& path) {
  return tasks::read_inbox_file(path);
}

// Whether `text` is a message of the teammates' own protocol, left for the parts that answer it.
bool is_protocol_message(std::string_view text);
// The sender of an idle notification; nothing for any other text.
std::optional<std::string> idle_notification_sender(std::string_view text);

// Whether the lead's drain takes the message to the model: anything but the teammates' own
// protocol, a plan approval request aside (the lead answers it).
bool meant_for_model(const MailboxMessage& message);

// The unread messages a drain would take now, in file order, left unread. Never fails: an inbox
// that cannot be read gives nothing.
std::vector<MailboxMessage> unread_for_model(const std::filesystem::path& inbox);

// Takes the unread messages meant for the model, marks them read in the file (written whole,
// under a lock shared with every writer that takes it) and returns them with each sender's idle
// notifications collapsed to the latest. Never fails: a problem is logged and gives nothing.
std::vector<MailboxMessage> drain_unread(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name);

// "&" "\"" "<" ">" as entities; apostrophes stay.
std::string escape_xml_attr(std::string_view text);
// "&" "<" ">" as entities: an element's text, where quotation marks stay.
std::string escape_xml_text(std::string_view text);

// The reminder text for drained messages: one <teammate-message> element per message. Nothing
// for none.
std::optional<std::string> teammate_messages_text(const std::vector<MailboxMessage>& messages);

}  // namespace tavik::engine::teammate_mailbox
