#include "engine-core/prompt/teammate_mailbox.hpp"

#include <cstdlib>
#include <map>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "tasks/team_file.hpp"

namespace tavik::engine::teammate_mailbox {

namespace {

constexpr std::string_view kTarget = "tavik_engine::attachments";

const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_type_of(std::string_view text) {
  json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json::Value* type = member(value, "type");
  if (!type || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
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

std::optional<std::string> current_team_name() { return tasks::current_team_name(); }

bool is_protocol_message(std::string_view text) {
  auto type = json_type_of(text);
  if (!type) return false;
  for (std::string_view t : {"shutdown_approved", "shutdown_response", "permission_request", "permission_response",
                             "teammate_terminated", "plan_approval_request", "plan_approval_response"}) {
    if (*type == t) return true;
  }
  return false;
}

std::optional<std::string> idle_notification_sender(std::string_view text) {
  json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json::Value* type = member(value, "type");
  const json::Value* from = member(value, "from");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "idle_notification") return std::nullopt;
  if (!from || !from->is_string()) return std::nullopt;
  return from->get<std::string>();
}

bool meant_for_model(const MailboxMessage& m) {
  // A teammate's plan approval request is the lead's to answer (SendMessage's instructions say so):
  // the model sees it. Left unread for another consumer, it would wait for ever where there is
  // none: only the terminal interface approves one itself, and only when it reads the inbox
  // between turns, so a lead run over ACP would leave the teammate paused with no answer.
  return !is_protocol_message(m.text) || json_type_of(m.text) == "plan_approval_request";
}

std::vector<MailboxMessage> unread_for_model(const std::filesystem::path& inbox) {
  auto messages = read_inbox(inbox);
  if (!messages) return {};
  std::vector<MailboxMessage> out;
  for (auto& m : *messages) {
    if (!m.read && meant_for_model(m)) out.push_back(std::move(m));
  }
  return out;
}

std::vector<MailboxMessage> drain_unread(const std::filesystem::path& config_dir, std::string_view team_name,
                                         std::string_view member_name) {
  // Teammates add to the file while the lead drains it; the drain is one read-change-write under
  // the inbox's lock, so nothing added meanwhile is lost.
  auto drained = tasks::take_unread(config_dir, team_name, member_name, meant_for_model);
  if (!drained) {
    warn(drained.error(), team_name, member_name);
    return {};
  }
  std::vector<MailboxMessage> taken = std::move(drained).value();
  // Only each sender's latest idle notification is worth reading.
  std::map<std::string, std::size_t> last_idle;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (auto sender = idle_notification_sender(taken[i].text)) last_idle[*sender] = i;
  }
  std::vector<MailboxMessage> shown;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    auto sender = idle_notification_sender(taken[i].text);
    if (sender && last_idle[*sender] != i) continue;
    shown.push_back(std::move(taken[i]));
  }
  return shown;
}

std::string escape_xml_attr(std::string_view text) { return escape_markup(text, true); }
std::string escape_xml_text(std::string_view text) { return escape_markup(text, false); }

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
    text += ">" + escape_xml_text(m.text) + "</teammate-message>";
  }
  return text;
}

}  // namespace tavik::engine::teammate_mailbox
