#pragma once
// One inbox per team member: <config>/teams/<team key>/inboxes/<member>.json, a JSON array of
// every message delivered to that member, oldest first, each with a read flag. Senders append,
// the member drains. Leads, teammates and panes in several processes share an inbox, so every
// delivery and every drain happens under the inbox's lock ("<member>.json.lock" beside it) and
// nothing added meanwhile is lost.
//
// Every change checks the whole inbox first, so an inbox damaged anywhere, its end included,
// refuses reads, deliveries and drains alike and is left as it is until someone repairs or
// removes it. Every change replaces the file whole through a temporary name, so no reader, and
// no writer that dies midway, ever meets a half-written inbox. Inboxes only grow, so neither
// change decodes and encodes every message of an inbox that is exactly its own encoding (one
// pass over the bytes tells): a delivery puts the new message's bytes in place of the closing
// bracket; a drain decodes and re-encodes only the messages from the first unread one on. Any
// other inbox is decoded and written whole.
//
//   tasks::append_to_inbox(team, "alice", message);               // deliver
//   auto mine = tasks::take_unread(team, "alice", wanted, 1);     // act on one, the rest stay unread

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace tavik::tasks {

struct MailboxMessage {
  std::string from;
  std::string text;
  std::string timestamp;  // milliseconds since the epoch, as the sender wrote it; never parsed
  bool read = false;
  std::optional<std::string> color;
  std::optional<std::string> summary;

  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};

// The team's directory name: every character but an ASCII letter, digit or "_" becomes one "-"
// (a multi-byte character one "-" too), then lower-cased.
std::string team_key(std::string_view team_name);

// <config_dir>/teams/<team key>/inboxes/<member>.json. Fails for a member name that is not one
// plain file-name component.
Result<std::filesystem::path> inbox_path(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name);
// The same under the configuration directory.
Result<std::filesystem::path> inbox_path(std::string_view team_name, std::string_view member_name);

// The inbox's messages in file order; a missing file is an empty inbox. Errors: "failed to read <path>" and "failed to parse mailbox <path>".
Result<std::vector<MailboxMessage>> read_inbox_file(const std::filesystem::path& path);
Result<std::vector<MailboxMessage>> read_inbox(std::string_view team_name, std::string_view member_name);

// The file's text: a pretty-printed array (two-space indent, keys in the order from, text,
// timestamp, read, color, summary; the optional ones only when present), "[]" when empty, no
// final line feed. Only quotation marks, backslashes and control characters are escaped.
std::string encode_inbox(const std::vector<MailboxMessage>& messages);

// Adds the message after every message already there; creates the directories and the file.
Status append_to_inbox(std::string_view team_name, std::string_view member_name, MailboxMessage message);

// Takes unread messages in file order: those `wanted` accepts (every unread one when it is null),
// at most `limit` of them, marks exactly those read and returns them as they were (read false).
// The others stay unread for a later drain. The file is rewritten only when something was taken.
Result<std::vector<MailboxMessage>> take_unread(const std::filesystem::path& config_dir, std::string_view team_name,
                                                std::string_view member_name,
                                                const std::function<bool(const MailboxMessage&)>& wanted,
                                                std::size_t limit = static_cast<std::size_t>(-1));
Result<std::vector<MailboxMessage>> take_unread(std::string_view team_name, std::string_view member_name,
                                                const std::function<bool(const MailboxMessage&)>& wanted = {},
                                                std::size_t limit = static_cast<std::size_t>(-1));

// Every unread message, marked read.
Result<std::vector<MailboxMessage>> mark_inbox_messages_read(std::string_view team_name, std::string_view member_name);

// A message as the system's writers fill it: now as the timestamp, unread, no colour.
MailboxMessage new_mailbox_message(std::string from, std::string text, std::optional<std::string> summary);

}  // namespace tavik::tasks
