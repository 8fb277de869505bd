#pragma once
// CronCreate, CronList and CronDelete: the model schedules a prompt on a five-field cron
// expression, lists what is scheduled and cancels it. Tasks are session-only (the context's
// SessionCronStore, gone with the process) or durable (the project's `.tavik/scheduled_tasks.json`);
// the tools only keep the stores, the scheduler fires them. At most 50 tasks per project and
// session together. A teammate of a team is refused: scheduled prompts belong to the main session.

#include <string>
#include <string_view>

#include "tool/tool.hpp"

namespace tavik::tools_cron {

class CronCreateTool final : public tool::Tool {
 public:
  std::string name() const override { return "CronCreate"; }
  std::vector<std::string_view> aliases() const override { return {"CronCreateTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override {
    return "schedule recurring one-shot cron prompt timer";
  }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

class CronListTool final : public tool::Tool {
 public:
  std::string name() const override { return "CronList"; }
  std::vector<std::string_view> aliases() const override { return {"CronListTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override { return "list scheduled cron jobs"; }
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

class CronDeleteTool final : public tool::Tool {
 public:
  std::string name() const override { return "CronDelete"; }
  std::vector<std::string_view> aliases() const override { return {"CronDeleteTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override { return "cancel scheduled cron job"; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

}  // namespace tavik::tools_cron
