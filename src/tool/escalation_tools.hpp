#pragma once
// EscalateQuestion (a worker asks its coordinator a blocking question and waits for the answer)
// and ResolveEscalation (the coordinator answers one by its id). Neither asks the user for
// permission: asking and answering change nothing outside the conversation.

#include <optional>
#include <string>
#include <vector>

#include "tool/escalation.hpp"
#include "tool/tool.hpp"

namespace tavik::tool {

struct EscalateQuestionInput {
  std::string question;  // trimmed, never empty
  std::optional<std::vector<json::Value>> options;
  std::optional<std::string> context;
};

// The readers both tools' validate_input and call share; the first failure only.
ToolResult<EscalateQuestionInput> read_escalate_question_input(const json::Value& input);
ToolResult<EscalationResolution> read_resolve_escalation_input(const json::Value& input);

// What both tools share: they run side by side with others and never ask the user.
class EscalationTool : public Tool {
 public:
  std::string_view prompt() const override { return description(); }
  bool is_concurrency_safe() const override { return true; }
  bool requires_permission(const json::Value&) const override { return false; }
};

class EscalateQuestionTool final : public EscalationTool {
 public:
  std::string name() const override { return "EscalateQuestion"; }
  std::string_view description() const override;
  json::Value input_schema() const override;
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

class ResolveEscalationTool final : public EscalationTool {
 public:
  std::string name() const override { return "ResolveEscalation"; }
  std::string_view description() const override;
  json::Value input_schema() const override;
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
