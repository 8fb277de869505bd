#pragma once
// ToolSearch: the model fetches the full definitions of deferred tools from the turn's catalogue,
// by keywords or with "select:A,B" by exact name. Every entry it returns counts as discovered on
// the context, which the InvokeDeferredTool gateway requires before it dispatches a catalogued
// tool.

#include "tool/tool.hpp"
#include "tool/tool_search.hpp"

namespace tavik::tool {

class ToolSearchTool final : public Tool {
 public:
  std::string name() const override { return "ToolSearch"; }
  std::vector<std::string_view> aliases() const override { return {"ToolSearchTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

// The answer of one ToolSearch call over `index`, recording what it returns on `context`.
json::Value run_tool_search(const std::vector<DeferredToolEntry>& entries, const json::Value& input,
                            const ToolContext& context);

}  // namespace tavik::tool
