#pragma once
// TeamCreate: the model starts a team of agents. The requested name becomes a free team key, the
// team's task list directory and its team file (the lead, "team-lead", its only member) are
// created, and the team becomes the process's current team: the task tools move onto the team's
// shared list and the lead's inbox is read before each further request. Only one team at a time.
//
// TeamDelete: ends the current team through the team manager, which refuses while a teammate of
// the team still runs; afterwards the process has no current team.

#include <optional>
#include <string>

#include "tool/tool.hpp"

namespace tavik::tools_teams {

struct TeamCreateInput {
  std::string team_name;  // trimmed, never empty
  std::optional<std::string> description;
  std::optional<std::string> agent_type;
};

tool::ToolResult<TeamCreateInput> parse_team_create_input(const json::Value& input);

class TeamCreateTool final : public tool::Tool {
 public:
  std::string name() const override { return "TeamCreate"; }
  std::vector<std::string_view> aliases() const override { return {"TeamCreateTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override { return "multi-agent team parallel collaboration"; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_teams
