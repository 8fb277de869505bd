#pragma once
// A tool for broker tests: its name is chosen per test, it records every input `call` receives
// and returns a scripted outcome (an object by default).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions::testing {

class RecordingTool final : public tool::Tool {
 public:
  explicit RecordingTool(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }
  std::string_view description() const override { return "records its calls"; }
  std::string_view prompt() const override { return "records its calls"; }
  json::Value input_schema() const override { return {{"type", "object"}}; }

  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    calls->push_back(input);
    if (outcome) co_return *outcome;
    co_return json::Value{{"ran", true}};
  }

  std::shared_ptr<std::vector<json::Value>> calls = std::make_shared<std::vector<json::Value>>();
  std::optional<tool::ToolCallOutcome> outcome;

 private:
  std::string name_;
};

inline std::string display(const tool::ToolCallOutcome& outcome) {
  return outcome.ok() ? json::dump(outcome.value()) : outcome.error().display();
}

}  // namespace tavik::permissions::testing
