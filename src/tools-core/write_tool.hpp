#pragma once
// Write (alias FileWriteTool): creates a file or replaces its whole content. An existing file must
// have been read in this turn and be unchanged since; the file is replaced whole through a
// temporary file, keeping its mode.

#include "tool/tool.hpp"

namespace tavik::tools_core {

class WriteTool final : public tool::Tool {
 public:
  std::string name() const override { return "Write"; }
  std::vector<std::string_view> aliases() const override { return {"FileWriteTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return false; }
  bool is_read_only() const override { return false; }
  bool is_destructive(const json::Value&) const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

// Lines of a text: split at "\n" ("\r\n" is one break), a final "\n" starts no line; "" has 0.
std::uint64_t count_lines(std::string_view text);

}  // namespace tavik::tools_core
