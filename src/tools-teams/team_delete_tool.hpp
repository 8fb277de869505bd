#pragma once
// TeamDelete: ends the process's current team. The team manager on the context deletes it (it
// refuses while a teammate of the team is pending or running, and otherwise removes the team's
// directory and its task list); the process then has no current team. Without a current team the
// call answers that there is nothing to delete.

#include "tool/tool.hpp"

namespace tavik::tools_teams {

class TeamDeleteTool final : public tool::Tool {
 public:
  std::string name() const override { return "TeamDelete"; }
  std::vector<std::string_view> aliases() const override { return {"TeamDeleteTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_teams
