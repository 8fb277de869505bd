#pragma once
// InvokeDeferredTool: the stable gateway through which the model calls a deferred tool. The tool
// object only declares the gateway to the model; the engine recognises its calls and dispatches
// the target in their place (engine-core/query/deferred_gateway.hpp). Its own `call` always fails.

#include "tool/tool.hpp"

namespace tavik::tool {

class InvokeDeferredTool final : public Tool {
 public:
  static constexpr std::string_view kName = "InvokeDeferredTool";

  std::string name() const override { return std::string(kName); }
  std::string_view description() const override { return "Invoke a deferred tool discovered through ToolSearch."; }
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext& context) const override;
};

}  // namespace tavik::tool
