#pragma once
// PlanLedger: the model keeps the requirement ledger of the running ultraplan (the acceptance
// criteria R1..Rn the final plan must cover) in the run's shared state: `set_requirements` once
// for a run without a manifest file, `add` for criteria drawn from the user's feedback, `list`.
// A run without a manifest file plans against the ledger itself, rendered as its manifest.

#include <string>
#include <string_view>

#include "tool/tool.hpp"

namespace tavik::tools_plan {

inline constexpr std::string_view kPlanLedgerName = "PlanLedger";

class PlanLedgerTool final : public tool::Tool {
 public:
  std::string name() const override { return std::string(kPlanLedgerName); }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_plan
