#pragma once
// WebSearch: searches the web through the model provider's own server-side search. The tool only
// checks its query and hands the input to the turn's web search runner, which the engine attaches
// only when the turn's provider route can search (the ChatGPT backend); without one every call
// fails with a text saying which providers can.

#include "tool/services.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {

inline constexpr std::string_view kWebSearchUnavailable =
    "WebSearch is only available for ChatGPT Codex OAuth providers";

// WebSearch where no runner is attached is not offered, yet a model that calls it anyway (by
// name or through InvokeDeferredTool) reaches the tool, which tells it which providers can
// search, rather than being told that no such tool exists. Without a runner the tool does nothing
// else, so letting the call through opens nothing.
inline bool answers_without_runner(std::string_view name, const ToolContext& context) {
  return (name == "WebSearch" || name == "WebSearchTool") && !context.web_search_service;
}

// The context's `web_search_service`: one search through the provider, the result object or
// the tool error.
class WebSearchRunner : public WebSearchService {
 public:
  virtual async::Task<ToolCallOutcome> search(json::Value input) const = 0;
};

class WebSearchTool final : public Tool {
 public:
  std::string name() const override { return "WebSearch"; }
  std::vector<std::string_view> aliases() const override { return {"WebSearchTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_deferred() const override { return true; }
  std::optional<std::string_view> search_hint() const override {
    return "internet current events recent sources citations lookup";
  }
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
