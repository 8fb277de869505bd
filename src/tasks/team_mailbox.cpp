#include "tasks/team_mailbox.hpp"

#include <chrono>
#include <system_error>

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"

namespace tavik::tasks {

namespace sfs = std::filesystem;

namespace {

// How long a delivery or a drain waits for another writer of the same inbox. A holder that dies
// lets go at once (flock), so only live writers are waited on; on a loaded machine with durable
// writes a busy inbox can keep a writer waiting for seconds.
constexpr std::chrono::seconds kLockWait{60};

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Result<fs::FileLock> lock_inbox(const sfs::path& path) {
  auto lock = fs::FileLock::lock_for(sfs::path(path.string() + ".lock"), kLockWait);
  if (!lock) return std::move(lock).error().context("failed to lock " + fs::path_display(path));
  if (!*lock) return Error("failed to lock " + fs::path_display(path) + ": another writer holds it");
  return std::move(**lock);
}

Status write_inbox(const sfs::path& path, const std::vector<MailboxMessage>& messages) {
  if (Status written = fs::write_file_atomic(path, encode_inbox(messages)); !written) {
    return std::move(written).error().context("failed to write " + fs::path_display(path));
  }
  return ok_status();
}

}  // namespace

std::string team_key(std::string_view team_name) { return normalize_team_name(team_name); }

Result<sfs::path> inbox_path(const sfs::path& config_dir, std::string_view team_name, std::string_view member_name) {
  if (member_name.empty() || member_name == "." || member_name == ".." ||
      member_name.find_first_of("/\\") != std::string_view::npos || member_name.find(':') != std::string_view::npos) {
    return Error("invalid team member name `" + std::string(member_name) +
                 "`: it must be a single file name without a path separator");
  }
  return config_dir / "teams" / team_key(team_name) / "inboxes" / (std::string(member_name) + ".json");
}

Result<sfs::path> inbox_path(std::string_view team_name, std::string_view member_name) {
  return inbox_path(config::resolve_config_dir(), team_name, member_name);
}

Result<std::vector<MailboxMessage>> read_inbox_file(const sfs::path& path) {
  auto bytes = fs::read_file_if_exists(path);
  if (!bytes || (*bytes && !text::is_valid_utf8(**bytes))) {
    return Error("failed to read " + fs::path_display(path));
  }
  std::vector<MailboxMessage> messages;
  if (!*bytes) return messages;
  const Error unparsable("failed to parse mailbox " + fs::path_display(path));
  auto parsed = json::parse(**bytes);
  if (!parsed.ok() || !parsed.value().is_array()) return unparsable;
  for (const auto& element : parsed.value()) {
    MailboxMessage m;
    json::ReadStatus status = json::Record(json::Node(element), "struct TeamMailboxMessage")
                                  .required("from", m.from)
                                  .required("text", m.text)
                                  .required("timestamp", m.timestamp)
                                  .required("read", m.read)
                                  .optional("color", m.color)
                                  .optional("summary", m.summary)
                                  .no_positional()
                                  .finish();
    if (!status) return unparsable;
    messages.push_back(std::move(m));
  }
  return messages;
}

Result<std::vector<MailboxMessage>> read_inbox(std::string_view team_name, std::string_view member_name) {
  auto path = inbox_path(team_name, member_name);
  if (!path) return std::move(path).error();
  return read_inbox_file(*path);
}

std::string encode_inbox(const std::vector<MailboxMessage>& messages) {
  if (messages.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    std::vector<std::pair<const char*, std::string>> fields;
    auto text_field = [&](const char* key, std::string_view value) {
      std::string encoded;
      append_json_string(encoded, value);
      fields.emplace_back(key, std::move(encoded));
    };
    text_field("from", m.from);
    text_field("text", m.text);
    text_field("timestamp", m.timestamp);
    fields.emplace_back("read", m.read ? "true" : "false");
    if (m.color) text_field("color", *m.color);
    if (m.summary) text_field("summary", *m.summary);
    out += "\n  {";
    for (std::size_t f = 0; f < fields.size(); ++f) {
      out += "\n    \"";
      out += fields[f].first;
      out += "\": ";
      out += fields[f].second;
      if (f + 1 < fields.size()) out += ',';
    }
    out += "\n  }";
    if (i + 1 < messages.size()) out += ',';
  }
  out += "\n]";
  return out;
}

Status append_to_inbox(std::string_view team_name, std::string_view member_name, MailboxMessage message) {
  auto path = inbox_path(team_name, member_name);
  if (!path) return std::move(path).error();
  const sfs::path dir = path->parent_path();
  std::error_code ec;
  sfs::create_directories(dir, ec);
  if (ec) return Error(ec.message()).context("failed to create inbox dir " + fs::path_display(dir));
  auto lock = lock_inbox(*path);
  if (!lock) return std::move(lock).error();
  auto messages = read_inbox_file(*path);
  if (!messages) return std::move(messages).error();
  messages->push_back(std::move(message));
  return write_inbox(*path, *messages);
}

Result<std::vector<MailboxMessage>> take_unread(const sfs::path& config_dir, std::string_view team_name,
                                                std::string_view member_name,
                                                const std::function<bool(const MailboxMessage&)>& wanted,
                                                std::size_t limit) {
  auto path = inbox_path(config_dir, team_name, member_name);
  if (!path) return std::move(path).error();
  std::vector<MailboxMessage> taken;
  // A missing inbox is empty: nothing to lock, nothing created.
  if (!fs::file_exists(*path) || limit == 0) return taken;
  auto lock = lock_inbox(*path);
  if (!lock) return std::move(lock).error();
  auto messages = read_inbox_file(*path);
  if (!messages) return std::move(messages).error();
  for (auto& m : *messages) {
    if (taken.size() >= limit) break;
    if (m.read || (wanted && !wanted(m))) continue;
    taken.push_back(m);
    m.read = true;
  }
  if (taken.empty()) return taken;
  if (Status written = write_inbox(*path, *messages); !written) return std::move(written).error();
  return taken;
}

Result<std::vector<MailboxMessage>> take_unread(std::string_view team_name, std::string_view member_name,
                                                const std::function<bool(const MailboxMessage&)>& wanted,
                                                std::size_t limit) {
  return take_unread(config::resolve_config_dir(), team_name, member_name, wanted, limit);
}

Result<std::vector<MailboxMessage>> mark_inbox_messages_read(std::string_view team_name, std::string_view member_name) {
  return take_unread(team_name, member_name);
}

MailboxMessage new_mailbox_message(std::string from, std::string text, std::optional<std::string> summary) {
  return MailboxMessage{std::move(from), std::move(text), std::to_string(epoch_ms()), false, std::nullopt,
                        std::move(summary)};
}

}  // namespace tavik::tasks
