#include "tools-teams/message_route.hpp"

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"
#include "tasks/team_mailbox.hpp"

namespace tavik::tools_teams {

namespace {

std::string now_text() { return std::to_string(tasks::epoch_ms()); }

// The inbox error's own line, without its cause.
Status deliver(const std::string& team, const std::string& recipient, tasks::MailboxMessage message) {
  if (Status appended = tasks::append_to_inbox(team, recipient, std::move(message)); !appended) {
    return Error(appended.error().message());
  }
  return ok_status();
}

}  // namespace

bool is_lead_name(std::string_view name) { return text::ascii_iequals(name, tasks::kTeamLead); }

std::string shutdown_response_document(std::string_view from, const payload::ShutdownResponse& response) {
  json::Value doc = json::Value::object();
  doc["from"] = std::string(from);
  if (!response.approve) doc["reason"] = response.reason.value_or("");
  doc["request_id"] = response.request_id;
  doc["timestamp"] = now_text();
  doc["type"] = response.approve ? "shutdown_approved" : "shutdown_rejected";
  return json::dump(doc);
}

std::string plan_approval_response_document(const payload::PlanApprovalResponse& response) {
  json::Value doc = json::Value::object();
  doc["approved"] = response.approve;
  doc["feedback"] = response.feedback ? json::Value(*response.feedback) : json::Value(nullptr);
  doc["permissionMode"] = response.approve ? json::Value("default") : json::Value(nullptr);
  doc["requestId"] = response.request_id;
  doc["timestamp"] = now_text();
  doc["type"] = "plan_approval_response";
  return json::dump(doc);
}

async::Task<Status> route_message(std::string team_name, std::string sender, std::string recipient,
                                  std::optional<std::string> summary, SendMessagePayload message,
                                  std::shared_ptr<tool::TeamManagerService> manager) {
  if (auto* plain = std::get_if<payload::Plain>(&message)) {
    if (manager && !is_lead_name(recipient)) {
      co_return co_await manager->message_teammate(std::move(team_name), std::move(recipient), std::move(plain->text));
    }
    co_return co_await async::blocking(
        [team_name, recipient, note = tasks::new_mailbox_message(sender, std::move(plain->text), summary)] {
          return deliver(team_name, recipient, note);
        });
  }
  if (auto* request = std::get_if<payload::ShutdownRequest>(&message)) {
    if (is_lead_name(recipient)) co_return Error("shutdown_request must target a teammate, not team-lead");
    if (!manager) co_return Error("shutdown_request requires a TeamManager");
    auto id = co_await manager->request_shutdown(std::move(team_name), std::move(recipient), request->reason);
    if (!id) co_return std::move(id).error();
    co_return ok_status();
  }
  if (auto* response = std::get_if<payload::ShutdownResponse>(&message)) {
    std::string doc = shutdown_response_document(sender, *response);
    std::string note = sender + (response->approve ? " acknowledges shutdown" : " rejects shutdown");
    co_return co_await async::blocking(
        [team_name, recipient, m = tasks::new_mailbox_message(sender, std::move(doc), std::move(note))] {
          return deliver(team_name, recipient, m);
        });
  }
  const auto& plan = std::get<payload::PlanApprovalResponse>(message);
  std::string doc = plan_approval_response_document(plan);
  std::string note = plan.approve ? "plan approved" : "plan rejected";
  co_return co_await async::blocking(
      [team_name, recipient, m = tasks::new_mailbox_message(sender, std::move(doc), std::move(note))] {
        return deliver(team_name, recipient, m);
      });
}

}  // namespace tavik::tools_teams
