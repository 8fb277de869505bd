#include "tasks/team_mailbox.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/end_write.hpp"
#include "platform/fs/settings_file.hpp"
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

Status write_inbox_text(const sfs::path& path, std::string_view text) {
  if (Status written = fs::write_private_file(path, text); !written) {
    return std::move(written).error().context("failed to write " + fs::path_display(path));
  }
  return ok_status();
}

// One message: "\n  {", its keys one per line, "\n  }".
void append_encoded_message(std::string& out, const MailboxMessage& m) {
  out += "\n  {";
  auto key = [&](const char* name) {
    out += "\n    \"";
    out += name;
    out += "\": ";
  };
  key("from");
  append_json_string(out, m.from);
  out += ',';
  key("text");
  append_json_string(out, m.text);
  out += ',';
  key("timestamp");
  append_json_string(out, m.timestamp);
  out += ',';
  key("read");
  out += m.read ? "true" : "false";
  if (m.color) {
    out += ',';
    key("color");
    append_json_string(out, *m.color);
  }
  if (m.summary) {
    out += ',';
    key("summary");
    append_json_string(out, *m.summary);
  }
  out += "\n  }";
}

// Strict: the text must be one JSON array of well-formed messages. It is read with its source
// positions so that a message giving one of its keys twice is refused rather than read with
// whichever value came last.
std::optional<std::vector<MailboxMessage>> decode_messages(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto doc = json::parse_document(text);
  if (!doc.ok() || !doc->root().is_array()) return std::nullopt;
  const json::Node root = json::root_node(*doc);
  std::vector<MailboxMessage> messages;
  for (const auto& element : doc->root()) {
    MailboxMessage m;
    json::ReadStatus status = json::Record(root.child(element), "struct TeamMailboxMessage")
                                  .required("from", m.from)
                                  .required("text", m.text)
                                  .required("timestamp", m.timestamp)
                                  .required("read", m.read)
                                  .optional("color", m.color)
                                  .optional("summary", m.summary)
                                  .no_positional()
                                  .finish();
    if (!status) return std::nullopt;
    messages.push_back(std::move(m));
  }
  return messages;
}

Result<std::vector<MailboxMessage>> decode_inbox(std::string_view text, const sfs::path& path) {
  if (auto messages = decode_messages(text)) return std::move(*messages);
  if (!text::is_valid_utf8(text)) return Error("failed to read " + fs::path_display(path));
  return Error("failed to parse mailbox " + fs::path_display(path));
}

// Whether `text` is, byte for byte, what encode_inbox writes for a non-empty list of messages:
// then it decodes strictly, and encoding what it decodes gives the same bytes back, so a change
// may keep the bytes it does not touch. Found in one pass over the text, without decoding it;
// `first_unread` is where the first unread message opens ("\n  {"), or npos.
class OwnEncoding {
 public:
  explicit OwnEncoding(std::string_view text) : t_(text) {}

  bool scan() {
    if (!text::is_valid_utf8(t_) || !literal("[")) return false;
    do {
      if (!message()) return false;
    } while (literal(","));
    return literal("\n]") && i_ == t_.size();
  }
  std::size_t first_unread() const { return first_unread_; }

 private:
  bool literal(std::string_view s) {
    if (t_.substr(i_).starts_with(s)) {
      i_ += s.size();
      return true;
    }
    return false;
  }
  static bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
  static int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }
  // A JSON string escaped exactly as append_json_string escapes it.
  bool string() {
    if (!literal("\"")) return false;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (i_ + 1 >= t_.size()) return false;
      const char e = t_[i_ + 1];
      if (std::string_view("\"\\btnfr").find(e) != std::string_view::npos) {
        i_ += 2;
        continue;
      }
      if (e != 'u' || i_ + 6 > t_.size() || t_.substr(i_ + 2, 2) != "00" || !lower_hex(t_[i_ + 4]) ||
          !lower_hex(t_[i_ + 5])) {
        return false;
      }
      const int code = hex_value(t_[i_ + 4]) * 16 + hex_value(t_[i_ + 5]);
      if (code >= 0x20 || code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
      i_ += 6;
    }
    return false;
  }
  bool message() {
    const std::size_t open = i_;
    if (!literal("\n  {\n    \"from\": ") || !string() || !literal(",\n    \"text\": ") || !string() ||
        !literal(",\n    \"timestamp\": ") || !string() || !literal(",\n    \"read\": ")) {
      return false;
    }
    if (literal("false")) {
      if (first_unread_ == std::string_view::npos) first_unread_ = open;
    } else if (!literal("true")) {
      return false;
    }
    if (literal(",\n    \"color\": ") && !string()) return false;
    if (literal(",\n    \"summary\": ") && !string()) return false;
    return literal("\n  }");
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t first_unread_ = std::string_view::npos;
};

}  // namespace

std::string team_key(std::string_view team_name) { return normalize_team_name(team_name); }

Result<sfs::path> inbox_path(const sfs::path& config_dir, std::string_view team_name, std::string_view member_name) {
  // One plain file-name component as Linux knows it: "/" is the only separator, and ':' or '\\'
  // are ordinary name bytes (a member "a:b" has the inbox a:b.json). A NUL would end the name the
  // system sees early and lead to another member's file.
  if (member_name.empty() || member_name == "." || member_name == ".." ||
      member_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Error("invalid team member name `" + std::string(member_name) +
                 "`: it must be a single file name without a path separator");
  }
  return config_dir / "teams" / team_key(team_name) / "inboxes" / (std::string(member_name) + ".json");
}

Result<sfs::path> inbox_path(std::string_view team_name, std::string_view member_name) {
  return inbox_path(config::resolve_config_dir(), team_name, member_name);
}

Result<std::vector<MailboxMessage>> read_inbox_file(const sfs::path& path) {
  auto bytes = fs::read_file_as_opened(path, fs::kMailboxFileLimit, "a team inbox");
  if (!bytes) return std::move(bytes).error();
  if (!*bytes) return std::vector<MailboxMessage>();
  return decode_inbox(**bytes, path);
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
    if (i > 0) out += ',';
    append_encoded_message(out, messages[i]);
  }
  out += "\n]";
  return out;
}

Status append_to_inbox(std::string_view team_name, std::string_view member_name, MailboxMessage message) {
  auto path = inbox_path(team_name, member_name);
  if (!path) return std::move(path).error();
  const sfs::path dir = path->parent_path();
  if (Status made = fs::create_private_dirs(dir); !made) {
    return std::move(made).error().context("failed to create inbox dir " + fs::path_display(dir));
  }
  auto lock = lock_inbox(*path);
  if (!lock) return std::move(lock).error();

  // Every message already there is checked first: an inbox damaged anywhere, not only at its
  // ends, refuses the delivery, since a message appended behind the damage would be reported sent
  // and yet be unreadable by every reader and drain.
  auto bytes = fs::read_file_as_opened(*path, fs::kMailboxFileLimit, "a team inbox");
  if (!bytes) return std::move(bytes).error();
  // The usual case encodes the new message only: an inbox that is exactly its own encoding gets
  // it in place of its closing "\n]", and the messages before it are copied as they are.
  if (*bytes && OwnEncoding(**bytes).scan()) {
    std::string updated = std::move(**bytes);
    updated.resize(updated.size() - 2);
    updated += ',';
    append_encoded_message(updated, message);
    updated += "\n]";
    return write_inbox_text(*path, updated);
  }
  // A new or empty inbox, or another writer's layout: decode it all (a damaged inbox fails here
  // and is left alone) and write it whole.
  std::vector<MailboxMessage> messages;
  if (*bytes) {
    auto decoded = decode_inbox(**bytes, *path);
    if (!decoded) return std::move(decoded).error();
    messages = std::move(*decoded);
  }
  messages.push_back(std::move(message));
  return write_inbox_text(*path, encode_inbox(messages));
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
  auto bytes = fs::read_file_as_opened(*path, fs::kMailboxFileLimit, "a team inbox");
  if (!bytes) return std::move(bytes).error();
  if (!*bytes) return taken;
  const std::string_view text = **bytes;

  // Messages are read in delivery order and taken ones are usually the newest, so in an inbox
  // that is exactly its own encoding (checked whole: damage before the first unread message must
  // fail the drain as it fails every read) only the messages from the first unread one on are
  // decoded and written anew; the bytes before it are kept as they are. Anything else is decoded
  // whole.
  std::size_t kept = 0;  // bytes of the file kept unchanged: "[" or "...\n  },"
  std::vector<MailboxMessage> messages;
  bool decoded = false;
  if (OwnEncoding own(text); own.scan()) {
    const std::size_t open = own.first_unread();
    if (open == std::string_view::npos) return taken;
    std::string rest = "[";
    rest += text.substr(open);
    if (auto tail = decode_messages(rest)) {
      kept = open;
      messages = std::move(*tail);
      decoded = true;
    }
  }
  if (!decoded) {
    auto all = decode_inbox(text, *path);
    if (!all) return std::move(all).error();
    messages = std::move(*all);
  }

  for (auto& m : messages) {
    if (taken.size() >= limit) break;
    if (m.read || (wanted && !wanted(m))) continue;
    taken.push_back(m);
    m.read = true;
  }
  if (taken.empty()) return taken;
  std::string updated(text.substr(0, kept));
  updated += kept == 0 ? encode_inbox(messages) : encode_inbox(messages).substr(1);
  if (Status written = write_inbox_text(*path, updated); !written) return std::move(written).error();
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
