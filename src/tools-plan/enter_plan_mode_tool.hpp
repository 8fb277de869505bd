#pragma once
// EnterPlanMode: the model asks the user to switch the session into plan mode, a read-only phase
// of exploring and designing before anything changes. The tool always asks; when the user allows
// it, the call answers with the instructions for the phase, and the turn's session control then
// sets the session's mode to "plan" (the call itself changes no mode). A teammate of a team is
// refused: plan mode belongs to the user's own session.

#include <string>
#include <string_view>

#include "tool/tool.hpp"

namespace tavik::tools_plan {

inline constexpr std::string_view kEnterPlanModeName = "EnterPlanMode";
inline constexpr std::string_view kEnterPlanModeAgentContext = "EnterPlanMode tool cannot be used in agent contexts";

class EnterPlanModeTool final : public tool::Tool {
 public:
  std::string name() const override { return std::string(kEnterPlanModeName); }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

// The text the model receives once plan mode is entered.
std::string_view entered_plan_mode_message();

}  // namespace tavik::tools_plan
