#pragma once
// ExitPlanMode: the model submits its finished plan. In the user's own session the plan is put to
// the user through the permission broker with four answers (clear the context and bypass
// permissions, accept edits, approve edits by hand, reject); an accepted call reports that plan
// mode is over, and the turn's session control then sets the mode to "default" and keeps the plan
// (or, with `clearContext`, starts a fresh context from it). A teammate of a team is never asked:
// its plan goes to the team lead through the team manager.

#include <optional>
#include <string>
#include <string_view>

#include "tool/tool.hpp"

namespace tavik::tools_plan {

inline constexpr std::string_view kExitPlanModeName = "ExitPlanMode";

// The plan of an input: trimmed, never empty; else the tool's invalid-input error (code 400).
tool::ToolResult<std::string> read_plan(const json::Value& input);

// Why `plan` does not cover the manifest of the turn's ultraplan run (the whole message the model
// reads), or none: no run, no manifest, or every required item covered by a known marker under a
// "## Manifest Coverage" section.
std::optional<std::string> manifest_coverage_problem(std::string_view plan, const tool::ToolContext& context);

class ExitPlanModeTool final : public tool::Tool {
 public:
  std::string name() const override { return std::string(kExitPlanModeName); }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(const json::Value& input,
                                                                        const tool::ToolContext& context) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_plan
