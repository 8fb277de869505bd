#pragma once
// PowerShell: the Bash tool with a fixed shell and a smaller input. It runs `pwsh -NoProfile
// -NonInteractive -Command <command>`; where PowerShell is not installed every call fails with
// the launch error that names the missing program. Background runs are refused as for Bash.

#include "tool/tool.hpp"

namespace tavik::tools_core {

class PowerShellTool final : public tool::Tool {
 public:
  std::string name() const override { return "PowerShell"; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return false; }
  bool is_destructive(const json::Value&) const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

// The program the tool runs, looked up on PATH when the call starts.
inline constexpr std::string_view kPowerShellProgram = "pwsh";

// Whether `pwsh` is on PATH now. Where it is not, the tool is not offered: every call would fail.
bool powershell_installed();

// The arguments before the command: -NoProfile -NonInteractive -Command.
std::vector<std::string> powershell_arguments(std::string command);

}  // namespace tavik::tools_core
