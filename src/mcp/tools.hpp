#pragma once
// The two ways the model reaches MCP server tools: the generic `Mcp` tool, whose input names a
// server, a tool and its arguments, and one `mcp__<server>__<tool>` tool per listed server tool
// with the server's own description, schema and hints. Both call through the McpClient on the
// tool context and answer {"content","isError","name","server"}; a result the server marks as an
// error is still a successful call (the model reads "isError": true), while a transport failure
// (a server that died mid-call, a time-out) is a tool error that names it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/descriptors.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::mcp {

class McpTool final : public tool::Tool {
 public:
  std::string name() const override { return "Mcp"; }
  std::vector<std::string_view> aliases() const override { return {"McpTool", "MCPTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  // Also refuses a target whose own name the session's tool filter denies.
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

class McpDynamicTool final : public tool::Tool {
 public:
  McpDynamicTool(std::string server, McpToolDescriptor descriptor);

  std::string name() const override { return name_; }
  std::string_view description() const override { return descriptor_.description; }
  std::string_view prompt() const override { return descriptor_.description; }
  json::Value input_schema() const override { return descriptor_.input_schema; }
  bool is_deferred() const override { return !descriptor_.always_load; }
  std::optional<std::string_view> search_hint() const override;
  bool is_concurrency_safe() const override { return descriptor_.read_only_hint; }
  bool is_read_only() const override { return descriptor_.read_only_hint; }
  bool is_destructive(const json::Value&) const override { return descriptor_.destructive_hint; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<permissions::PermissionCheck>> check_permissions(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;

  const std::string& server() const { return server_; }
  const McpToolDescriptor& descriptor() const { return descriptor_; }

 private:
  std::string name_;
  std::string server_;
  McpToolDescriptor descriptor_;
};

// The dynamic tool of `name` among the tools listed on the context, or null.
tool::SharedTool find_listed_dynamic_tool(const tool::ToolContext& context, std::string_view name);

}  // namespace tavik::mcp
