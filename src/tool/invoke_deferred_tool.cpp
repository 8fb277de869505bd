/*
 * Declares the gateway's two required arguments and fails any call that reaches the tool object
 * itself.
 */
#include "tool/invoke_deferred_tool.hpp"

namespace tavik::tool {

// The schema asks only that `arguments` be an object, since the target's own fields differ from
// tool to tool; `{}` meets it, leaving the key out does not.
json::Value InvokeDeferredTool::input_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"tool_name", {{"type", "string"}, {"description", "ToolSearch name."}}},
            {"arguments",
             {{"type", "object"},
              {"description",
               "Arguments object matching the target tool's schema. Must contain all fields required by that tool. "
               "Pass {} explicitly only when the target tool takes no parameters."}}}}},
          {"required", {"tool_name", "arguments"}}};
}

async::Task<ToolCallOutcome> InvokeDeferredTool::call(json::Value, const ToolContext&) const {
  co_return ToolError::execution_failed(name(), "InvokeDeferredTool must be dispatched by the engine gateway");
}

}  // namespace tavik::tool
