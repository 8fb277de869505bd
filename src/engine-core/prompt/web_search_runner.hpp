#pragma once
// The engine's web search runner: one separate, non-streaming model request that asks the
// provider to search with its own web search tool, reshaped into the WebSearch tool's result
// ({answer, content, query, results, serverToolUses, usage}). The turn executor attaches one to a
// turn's tool context only when the turn's client uses the ChatGPT backend.

#include <memory>
#include <string>

#include "api/client.hpp"
#include "api/request.hpp"
#include "tool/web_search_tool.hpp"

namespace tavik::engine {

struct WebSearchQuery {
  std::string query;  // trimmed, never empty
  api::WebSearchOptions options;
};

// The query and the options of a WebSearch input, or the tool's invalid-input error.
tool::ToolResult<WebSearchQuery> read_web_search_input(const json::Value& input);

// The side request the runner sends for `query`.
api::ModelRequest web_search_request(const std::string& model, WebSearchQuery query);

// The tool's result object built from the provider's answer.
json::Value web_search_result(const std::string& query, const api::ModelTurnResponse& response);

class NativeWebSearchRunner final : public tool::WebSearchRunner {
 public:
  NativeWebSearchRunner(std::string model, std::shared_ptr<api::ModelClient> client)
      : model_(std::move(model)), client_(std::move(client)) {}

  async::Task<tool::ToolCallOutcome> search(json::Value input) const override;

 private:
  std::string model_;
  std::shared_ptr<api::ModelClient> client_;
};

}  // namespace tavik::engine
