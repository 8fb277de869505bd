#pragma once
// SendMessage: the one way a model's words reach another agent. Inside a team it addresses a
// member by name (a teammate, or the lead as "team-lead"), or every other member with "*"; it
// also carries the team's structured replies (shutdown request and response, plan approval
// response). Outside a team it queues plain text for a background agent task by its id.
//
// Who sends: in a teammate's turn the teammate (its name and team from the context), otherwise
// the lead "team-lead" of the process's current team.

#include <optional>
#include <string>

#include "tool/tool.hpp"
#include "tools-teams/message_route.hpp"

namespace tavik::tools_teams {

struct SendMessageInput {
  std::string to;  // trimmed, never empty
  std::optional<std::string> summary;
  SendMessagePayload message;
};

tool::ToolResult<SendMessageInput> parse_send_message_input(const json::Value& input);

class SendMessageTool final : public tool::Tool {
 public:
  std::string name() const override { return "SendMessage"; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  // The catalogue's mark only: the check allows every call, so no front end asks. A teammate,
  // whom nobody can be asked for, must reach its lead and answer a shutdown request.
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_teams
