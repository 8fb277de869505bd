#pragma once
// One message from one member of a team to another. Plain text for a teammate running in this
// process goes through the team manager (queued for its next turn); plain text for the lead, or
// for anybody when no team manager is at hand, goes into the recipient's inbox. A shutdown
// request goes to the team manager only. Shutdown and plan-approval responses always go into the
// recipient's inbox as a compact JSON document in the message text.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tool/team_manager.hpp"

namespace tavik::tools_teams {

namespace payload {
struct Plain {
  std::string text;
};
struct ShutdownRequest {
  std::optional<std::string> reason;
};
struct ShutdownResponse {
  std::string request_id;
  bool approve = false;
  std::optional<std::string> reason;
};
struct PlanApprovalResponse {
  std::string request_id;
  bool approve = false;
  std::optional<std::string> feedback;
};
}  // namespace payload

using SendMessagePayload =
    std::variant<payload::Plain, payload::ShutdownRequest, payload::ShutdownResponse, payload::PlanApprovalResponse>;

// "team-lead" in any ASCII case.
bool is_lead_name(std::string_view name);

// The compact documents written into an inbox message's text.
std::string shutdown_response_document(std::string_view from, const payload::ShutdownResponse& response);
std::string plan_approval_response_document(const payload::PlanApprovalResponse& response);

// Delivers `message`; the error's message is the text to show.
async::Task<Status> route_message(std::string team_name, std::string sender, std::string recipient,
                                  std::optional<std::string> summary, SendMessagePayload message,
                                  std::shared_ptr<tool::TeamManagerService> manager);

}  // namespace tavik::tools_teams
