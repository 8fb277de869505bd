#pragma once
// Skill (alias SkillTool): the model invokes a registered skill by name and receives its
// expanded prompt with title, description and suggested tools; the model then follows the
// prompt in the same conversation. Reads the session's SkillRegistry from the tool context.

#include "tool/tool.hpp"

namespace tavik::skills {

class SkillTool final : public tool::Tool {
 public:
  std::string name() const override { return "Skill"; }
  std::vector<std::string_view> aliases() const override { return {"SkillTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_read_only() const override { return true; }
  bool is_destructive(const json::Value&) const override { return false; }
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::skills
