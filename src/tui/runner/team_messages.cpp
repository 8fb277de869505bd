#include "tui/runner/team_messages.hpp"

#include <utility>

#include "engine-core/prompt/teammate_mailbox.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "tasks/team_file.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::team_messages";

json::Value parse_object(std::string_view text) {
  json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return !value.is_discarded() && value.is_object() ? value : json::Value();
}

std::string_view kind_name(TeamMessageKind kind) {
  switch (kind) {
    case TeamMessageKind::PlanApprovalRequest: return "plan_approval_request";
    case TeamMessageKind::ShutdownApproved: return "shutdown_approved";
    case TeamMessageKind::TeammateTerminated: return "teammate_terminated";
    case TeamMessageKind::IdleNotification: return "idle_notification";
    case TeamMessageKind::Regular: return "regular";
  }
  return "regular";
}

// The teammate asked the lead to approve its plan: the answer goes to its inbox from the lead.
void approve_plan(std::string_view team, const tasks::MailboxMessage& request, std::uint64_t now_ms) {
  auto answer = plan_approval_answer(request.text, now_ms);
  if (!answer) return;
  tasks::MailboxMessage reply;
  reply.from = std::string(tasks::kTeamLead);
  reply.text = std::move(*answer);
  reply.timestamp = std::to_string(now_ms);
  reply.summary = "plan approved";
  (void)tasks::append_to_inbox(team, request.from, std::move(reply));
}

}  // namespace

TeamMessageKind classify_team_message(std::string_view text) {
  const json::Value object = parse_object(text);
  if (!object.is_object()) return TeamMessageKind::Regular;
  auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return TeamMessageKind::Regular;
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "plan_approval_request") return TeamMessageKind::PlanApprovalRequest;
  if (name == "shutdown_approved") return TeamMessageKind::ShutdownApproved;
  if (name == "teammate_terminated") return TeamMessageKind::TeammateTerminated;
  if (name == "idle_notification") return TeamMessageKind::IdleNotification;
  return TeamMessageKind::Regular;
}

std::string render_teammate_message(const tasks::MailboxMessage& message) {
  // The same escaping as the engine's reminder of drained messages: one text, two readers.
  using engine::teammate_mailbox::escape_xml_attr;
  std::string out = "<teammate-message teammate_id=\"" + escape_xml_attr(message.from) + "\"";
  if (message.summary) out += " summary=\"" + escape_xml_attr(*message.summary) + "\"";
  if (message.color) out += " color=\"" + escape_xml_attr(*message.color) + "\"";
  return out + ">" + engine::teammate_mailbox::escape_xml_text(message.text) + "</teammate-message>";
}

std::optional<std::string> plan_approval_answer(std::string_view request_text, std::uint64_t now_ms) {
  const json::Value request = parse_object(request_text);
  if (!request.is_object()) return std::nullopt;
  auto id = request.find("requestId");
  if (id == request.end() || !id->is_string()) return std::nullopt;
  // json::Value keeps its keys sorted, which is the order the answer is written in.
  json::Value answer{{"approved", true},
                     {"permissionMode", "default"},
                     {"requestId", id->get<std::string>()},
                     {"timestamp", std::to_string(now_ms)},
                     {"type", "plan_approval_response"}};
  return json::dump(answer);
}

void drain_lead_inbox(App& app, std::string_view team, std::uint64_t now_ms) {
  auto messages = tasks::mark_inbox_messages_read(team, tasks::kTeamLead);
  if (!messages) {
    // Looked at on every idle pass: each failed look is logged, and the user is told once per
    // fault.
    std::string fault = messages.error().message();
    log::warn(kTarget, "tavik-cli: failed to drain team mailbox", {{"error", fault}, {"team_name", std::string(team)}});
    if (app.lead_inbox_fault == fault) return;
    app::push_system_message(app, protocol::SystemMessageLevel::Warning,
                             "Teammates' messages cannot be read: " + fault +
                                 ". They wait in the inbox until it reads again; repair or remove the file.");
    app.lead_inbox_fault = std::move(fault);
    return;
  }
  app.lead_inbox_fault.reset();
  for (const tasks::MailboxMessage& message : *messages) {
    const TeamMessageKind kind = classify_team_message(message.text);
    if (kind == TeamMessageKind::ShutdownApproved || kind == TeamMessageKind::TeammateTerminated) {
      log::debug(kTarget, "tavik-cli: skipping internal teammate lifecycle message",
                 {{"msg_type", std::string(kind_name(kind))}, {"from", message.from}});
      continue;
    }
    if (kind == TeamMessageKind::PlanApprovalRequest) approve_plan(team, message, now_ms);
    std::string rendered = render_teammate_message(message);
    app.pending_teammate_messages.push_back(rendered);
    protocol::UserMessage row;
    // Rows under one id replace each other: a sender's second message read in the same
    // millisecond gets a number of its own.
    const std::string base = "u-teammate-" + message.from + "-" + std::to_string(now_ms);
    row.uuid = base;
    for (int n = 2; state::find_entry(app.transcript, row.uuid) != nullptr; ++n) row.uuid = base + "-" + std::to_string(n);
    row.timestamp = message.timestamp;
    row.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{std::move(rendered)}));
    state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
    app.transcript_follow = true;
  }
}

}  // namespace tavik::tui::runner
