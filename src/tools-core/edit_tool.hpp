#pragma once
// Edit (alias FileEditTool): exact string replacement in a text file, or creation of a missing
// file with an empty `old_string`. The file must have been read in this turn and be unchanged
// since; both strings take the file's line-ending style; the file is replaced whole through a
// temporary file, keeping its mode.

#include "tool/tool.hpp"

namespace tavik::tools_core {

class EditTool final : public tool::Tool {
 public:
  std::string name() const override { return "Edit"; }
  std::vector<std::string_view> aliases() const override { return {"FileEditTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return false; }
  bool is_read_only() const override { return false; }
  bool is_destructive(const json::Value&) const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

enum class LineEnding { Lf, CrLf };
// CRLF: every "\r\n" to "\n", then every "\n" to "\r\n". LF: every "\r\n" to "\n". A lone "\r"
// stays in both.
std::string normalize_line_endings(std::string_view text, LineEnding ending);

}  // namespace tavik::tools_core
