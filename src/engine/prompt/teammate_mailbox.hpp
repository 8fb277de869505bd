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

namespace tavik::engine::teammate_mailbox {

struct MailboxMessage {
  std::string from;
  std::string text;
  std::string timestamp;  // milliseconds since the epoch, as the sender wrote it; never parsed
  bool read = false;
  std::optional<std::string> color;
  std::optional<std::string> summary;

  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};

// The team named by TAVIK_TEAM_NAME, trimmed; nothing when unset or blank.
std::optional<std::string> current_team_name();

// The team's directory name: every character but an ASCII letter, digit or "_" becomes one "-"
// (a multi-byte character one "-" too), then lower-cased.
std::string team_key(std::string_view team_name);

// <config>/teams/<team key>/inboxes/<member>.json. Fails for a member name that is not one plain
// file-name component.
Result<std::filesystem::path> inbox_path(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name);

// The inbox's messages in file order; a missing file is an empty inbox. Errors: "failed to read
// <path>" and "failed to parse mailbox <path>".
Result<std::vector<MailboxMessage>> read_inbox(const std::filesystem::path& path);

// The file's text: a pretty-printed array (two-space indent, keys in the order from, text,
// timestamp, read, color, summary; the optional ones only when present), "[]" when empty, no
// final line feed. Only quotation marks, backslashes and control characters are escaped.
std::string encode_inbox(const std::vector<MailboxMessage>& messages);

// Whether `text` is a message of the teammates' own protocol, left for the parts that answer it.
bool is_protocol_message(std::string_view text);
// The sender of an idle notification; nothing for any other text.
std::optional<std::string> idle_notification_sender(std::string_view text);

// Takes the unread messages meant for the model, marks them read in the file (written whole,
// under a lock shared with every writer that takes it) and returns them with each sender's idle
// notifications collapsed to the latest. Never fails: a problem is logged and gives nothing.
std::vector<MailboxMessage> drain_unread(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name);

// "&" "\"" "<" ">" as entities; apostrophes stay.
std::string escape_xml_attr(std::string_view text);

// The reminder text for drained messages: one <teammate-message> element per message. Nothing
// for none.
std::optional<std::string> teammate_messages_text(const std::vector<MailboxMessage>& messages);

}  // namespace tavik::engine::teammate_mailbox
