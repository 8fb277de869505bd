#pragma once
// SaveMemory (alias SaveMemoryTool): the model's narrow front to saving and deleting durable
// memories (memory/save.hpp). Strict input reading; every failure is an invalid-input error with
// code 400. The result carries `memoryNotification`, a one-line notice naming the changed file.

#include "memory/save.hpp"
#include "tool/tool.hpp"

namespace tavik::memory {

// The model's input read into a request, or the first failure's message.
std::variant<save::SaveMemoryInput, std::string> parse_save_memory_input(const json::Value& input);

class SaveMemoryTool final : public tool::Tool {
 public:
  std::string name() const override { return "SaveMemory"; }
  std::vector<std::string_view> aliases() const override { return {"SaveMemoryTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_read_only() const override { return false; }
  bool is_destructive(const json::Value& input) const override;
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::memory
