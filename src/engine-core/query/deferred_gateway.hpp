#pragma once
// The InvokeDeferredTool gateway: a call of that tool is unwrapped into a call of its target
// before anything else happens to it. The target must exist, be deferred, be known to the
// turn's catalogue and have been returned by a ToolSearch answer through the same context, and
// empty arguments are refused when the target requires fields. Hooks before and after the call
// still see the call as the model made it (the gateway's name and wrapping input).

#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "tool/registry.hpp"
#include "tool/tool.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine::deferred_gateway {

struct DeferredCall {
  std::string tool_name;
  json::Value arguments;
};

// The target and its arguments, or the refusal (invalid input of InvokeDeferredTool, or
// not registered for the requested name). The target is looked up among the registered tools,
// then among the context's dynamic (MCP server) tools.
tool::ToolResult<DeferredCall> unwrap(const tool::ToolRegistry& registry, const tool::ToolContext& context,
                                      const json::Value& input);

}  // namespace tavik::engine::deferred_gateway
