#pragma once
// AskUserQuestion: the model puts one to four multiple-choice questions to the user mid-turn. The
// tool never talks to the user itself: its permission check always asks, the front end shows the
// questions and allows the call with the input plus `answers` (question text -> answer text) and
// optional `annotations`; `call` then returns the questions with those answers. A front end that
// cannot collect answers leaves `answers` out, and the call fails with a text saying so.

#include <optional>
#include <string>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::tool {

namespace ask_user_question {

struct QuestionOption {
  std::string label;
  std::string description;
  std::optional<std::string> preview;
};

struct QuestionItem {
  std::string question;
  std::string header;  // at most 12 characters
  std::vector<QuestionOption> options;
  bool multi_select = false;
};

struct AskUserQuestionInput {
  std::vector<QuestionItem> questions;
  std::optional<json::Value> answers;
  std::optional<json::Value> annotations;
  std::optional<json::Value> metadata;
};

// The first broken rule, as the tool's invalid-input error (code 400).
ToolResult<AskUserQuestionInput> parse_input(const json::Value& input);
ToolResult<QuestionItem> parse_question(const json::Value& element);
// The uniqueness rule: question texts differ, and option labels differ within each question.
std::optional<std::string> check_unique(const std::vector<QuestionItem>& questions);

}  // namespace ask_user_question

class AskUserQuestionTool final : public Tool {
 public:
  std::string name() const override { return "AskUserQuestion"; }
  std::string_view description() const override;
  std::string_view prompt() const override;
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  bool requires_permission(const json::Value&) const override { return true; }
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolResult<permissions::PermissionCheck>> check_permissions(const json::Value& input,
                                                                          const ToolContext& context) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
