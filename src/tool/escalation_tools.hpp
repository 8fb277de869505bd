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

class EscalateQuestionTool final : public Tool {
 public:
  std::string name() const override { return "EscalateQuestion"; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

class ResolveEscalationTool final : public Tool {
 public:
  std::string name() const override { return "ResolveEscalation"; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool requires_permission(const json::Value&) const override { return false; }
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
