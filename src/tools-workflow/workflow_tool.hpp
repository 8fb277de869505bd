#pragma once
// The Workflow tool: the model hands over a JavaScript workflow script (inline, by library name,
// by file, or an earlier run to resume) that orchestrates local sub-agents, or asks which runs are
// live. Before a run the user sees the launch review (the script's plan, its agent calls, its
// warnings) and allows it once or rejects it; the call then waits for the run and returns its
// result. The running-workflows query needs no approval.

#include "tool/tool.hpp"

namespace tavik::tools_workflow {

class WorkflowTool final : public tool::Tool {
 public:
  std::string name() const override { return "Workflow"; }
  std::vector<std::string_view> aliases() const override { return {"RunWorkflow"}; }
  std::string_view description() const override;
  std::string_view prompt() const override;
  json::Value input_schema() const override;
  std::optional<std::string_view> search_hint() const override;
  bool is_enabled() const override;
  bool requires_permission(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

// Whether workflow runs can start here: a script host program is found (a tavik copied without
// its `tavik-workflow` cannot run a single workflow, so the tool is not offered then).
bool workflow_runs_available();

}  // namespace tavik::tools_workflow
