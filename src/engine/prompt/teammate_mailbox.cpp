/*
 * Carries messages from a teammate's JSON inbox file into the text of the model's next request.
 * The drain resolves the inbox path, takes the lock, parses the file, marks what it takes, writes
 * the whole file back and only then hands the messages out; a separate step renders them as
 * markup. Nothing is remembered in the process between calls: the read flag in the file is the
 * sole record of what was delivered. The encoder is the counterpart of the strict reader, so a
 * field added to one has to be added to the other.
 */
#include "engine/prompt/teammate_mailbox.hpp"

#include <cstdlib>
#include <map>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::teammate_mailbox {

namespace {

constexpr std::string_view kTarget = "tavik_engine::attachments";

// How long a drain waits for another writer of the inbox before it gives up until the next pass.
constexpr std::chrono::milliseconds kLockWait{2000};

// Gives a pointer into `object`, so the object must outlive it. Null means the key is absent; a
// key holding a JSON null still gives a pointer, which is why callers also test the type.
const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Ordinary prose is not JSON, so a failed parse is an expected outcome here: exceptions are off
// and the discarded value gives nothing. Valid JSON that is no object, such as `[1]`, gives
// nothing either.
std::optional<std::string> json_type_of(std::string_view text) {
  json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json::Value* type = member(value, "type");
  if (!type || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

// Appends `text` with its surrounding quotation marks. Bytes from 0x20 up, UTF-8 sequences
// included, pass through unchanged apart from the quotation mark and the backslash.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where plain char is signed, the bytes of a multi-byte character are negative and would pass
    // the `< 0x20` test below; the unsigned copy prevents that.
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

void warn(const Error& error, std::string_view team_name, std::string_view member_name) {
  log::warn(
      kTarget, "teammate_mailbox: failed to drain mailbox",
      {{"error", error.message()}, {"team_name", std::string(team_name)}, {"agent_name", std::string(member_name)}});
}

// The three characters markup needs escaped, and the quotation mark too inside an attribute.
std::string escape_markup(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the ampersands this function writes are never escaped again: `<`
    // becomes `&lt;`, not `&amp;lt;`.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"' && in_attribute) {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// A value that is not valid UTF-8 counts as unset. The result is a copy, since the trimmed view
// points into the environment's own storage.
std::optional<std::string> current_team_name() {
  const char* value = std::getenv("TAVIK_TEAM_NAME");
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The result holds only a-z, 0-9, "_" and "-", so it cannot name a parent directory or add a path
// level: "../x" becomes "---x".
std::string team_key(std::string_view team_name) {
  std::string key;
  for (std::size_t i = 0; i < team_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(team_name[i]);
    if (c >= 0x80) {
      // One hyphen for the whole character: skip its continuation bytes.
      while (i + 1 < team_name.size() && (static_cast<unsigned char>(team_name[i + 1]) & 0xC0) == 0x80) ++i;
      key += '-';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      // Explicit ASCII ranges keep the directory name independent of the process locale, so
      // processes with different locales agree on it.
      key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else {
      key += '-';
    }
  }
  return key;
}

Result<std::filesystem::path> inbox_path(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name) {
  // The member name goes into the path as it stands, unlike the team name, so whatever could
  // change the directory is refused instead of replaced. The colon is refused as well because
  // Windows gives it a meaning in paths.
  if (member_name.empty() || member_name == "." || member_name == ".." ||
      member_name.find_first_of("/\\") != std::string_view::npos || member_name.find(':') != std::string_view::npos) {
    return Error("invalid team member name `" + std::string(member_name) +
                 "`: it must be a single file name without a path separator");
  }
  return config_dir / "teams" / team_key(team_name) / "inboxes" / (std::string(member_name) + ".json");
}

Result<std::vector<MailboxMessage>> read_inbox(const std::filesystem::path& path) {
  auto bytes = fs::read_file_if_exists(path);
  // Two cases share this error: the read itself failed, or the file exists but its bytes are not
  // UTF-8. A missing file is neither and falls through to the empty list below.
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
    // One malformed element rejects the whole inbox. The drain rewrites the file from this list,
    // so an element skipped here would vanish from disk at the next write.
    if (!status) return unparsable;
    messages.push_back(std::move(m));
  }
  return messages;
}

std::string encode_inbox(const std::vector<MailboxMessage>& messages) {
  if (messages.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // The fields are gathered before any is written, because the optional ones decide which is
    // last and so goes without a comma.
    std::vector<std::pair<const char*, std::string>> fields;
    auto text_field = [&](const char* key, std::string_view value) {
      std::string encoded;
      append_json_string(encoded, value);
      fields.emplace_back(key, std::move(encoded));
    };
    text_field("from", m.from);
    text_field("text", m.text);
    text_field("timestamp", m.timestamp);
    // The values are already encoded JSON, so the flag goes in as a bare literal without quotation
    // marks.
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

// Compares the "type" of a JSON object exactly. Idle notifications are not in the list, so the
// drain takes them like ordinary text and collapses them afterwards.
bool is_protocol_message(std::string_view text) {
  auto type = json_type_of(text);
  if (!type) return false;
  for (std::string_view t : {"shutdown_approved", "shutdown_response", "permission_request", "permission_response",
                             "teammate_terminated", "plan_approval_request", "plan_approval_response"}) {
    if (*type == t) return true;
  }
  return false;
}

// The sender is the "from" inside the JSON text, not the `from` field of the surrounding message.
// A notification without a string there counts as ordinary text and is never collapsed.
std::optional<std::string> idle_notification_sender(std::string_view text) {
  json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json::Value* type = member(value, "type");
  const json::Value* from = member(value, "from");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "idle_notification") return std::nullopt;
  if (!from || !from->is_string()) return std::nullopt;
  return from->get<std::string>();
}

std::vector<MailboxMessage> drain_unread(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name) {
  auto path = inbox_path(config_dir, team_name, member_name);
  if (!path) {
    warn(path.error(), team_name, member_name);
    return {};
  }
  // A missing inbox is empty: nothing to lock, nothing created.
  if (!fs::file_exists(*path)) return {};
  // Teammates add to the file while the lead drains it; both rewrite it whole, so each
  // read-change-write happens under the inbox's lock and nothing added meanwhile is lost.
  auto lock = fs::FileLock::lock_for(path->string() + ".lock", kLockWait);
  // Two different failures: an error while locking, or no error but no lock once the wait ran out.
  // Either way the messages stay unread for a later pass.
  if (!lock || !*lock) {
    warn(lock ? Error("the inbox is locked by another writer") : lock.error(), team_name, member_name);
    return {};
  }
  // Read only once the lock is held. A list read earlier could lack a message added in between,
  // and writing it back would erase that message.
  auto messages = read_inbox(*path);
  if (!messages) {
    warn(messages.error(), team_name, member_name);
    return {};
  }
  std::vector<MailboxMessage> taken;
  for (auto& m : *messages) {
    // Skipped messages stay in `messages` with their flag as it was, so the rewrite below keeps
    // them in the file.
    if (m.read || is_protocol_message(m.text)) continue;
    // Copied before the flag is set, so the returned messages still say `read == false`; only the
    // file's version changes.
    taken.push_back(m);
    m.read = true;
  }
  if (taken.empty()) return {};
  // The file is written before anything is returned. If the write fails nothing is shown, since a
  // message shown but still unread in the file would be shown again by the next drain.
  if (auto written = fs::write_file_atomic(*path, encode_inbox(*messages)); !written) {
    warn(Error("failed to write " + fs::path_display(*path) + ": " + written.error().message()), team_name,
         member_name);
    return {};
  }
  // Only each sender's latest idle notification is worth reading.
  std::map<std::string, std::size_t> last_idle;
  // Later indexes overwrite earlier ones. With idle notes from one sender at 0 and 2 and plain
  // text at 1, the map holds 2, and the loop below returns messages 1 and 2.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (auto sender = idle_notification_sender(taken[i].text)) last_idle[*sender] = i;
  }
  std::vector<MailboxMessage> shown;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    auto sender = idle_notification_sender(taken[i].text);
    // The superseded notification was already marked read in the file, so dropping it here is
    // final.
    if (sender && last_idle[*sender] != i) continue;
    shown.push_back(std::move(taken[i]));
  }
  return shown;
}

std::string escape_xml_attr(std::string_view text) { return escape_markup(text, true); }

// The elements are separated by a line feed, and the optional attributes are left out when there
// is no value for them.
std::optional<std::string> teammate_messages_text(const std::vector<MailboxMessage>& messages) {
  if (messages.empty()) return std::nullopt;
  std::string text =
      "You have received the following message(s) from your teammate(s). Read them, and respond if needed \u2014 "
      "you can use the SendMessage tool to reply or forward. Do not mention this reminder.\n\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (i > 0) text += '\n';
    text += "<teammate-message teammate_id=\"" + escape_xml_attr(m.from) + "\"";
    if (m.summary) text += " summary=\"" + escape_xml_attr(*m.summary) + "\"";
    if (m.color) text += " color=\"" + escape_xml_attr(*m.color) + "\"";
    if (!m.timestamp.empty()) text += " timestamp=\"" + escape_xml_attr(m.timestamp) + "\"";
    // The body is escaped too, so a message that itself contains `</teammate-message>` cannot end
    // its element early. Quotation marks stay as they are, since they have no special meaning
    // outside an attribute.
    text += ">" + escape_markup(m.text, false) + "</teammate-message>";
  }
  return text;
}

}  // namespace tavik::engine::teammate_mailbox
