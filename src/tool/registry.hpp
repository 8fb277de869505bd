#pragma once
// The ordered list of registered tools with lookup by name or alias. Registration order is the
// order tool definitions are offered to the model in.

#include <memory>
#include <string_view>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::tool {

class ToolRegistry {
 public:
  void add(SharedTool tool) { tools_.push_back(std::move(tool)); }

  // Every registered tool, enabled or not, in registration order.
  const std::vector<SharedTool>& tools() const { return tools_; }

  // The first ENABLED tool whose name or one of whose aliases equals `name` exactly
  // (case-sensitive); null when none does. A disabled tool stays registered but is not found.
  SharedTool find_tool_by_name(std::string_view name) const;

 private:
  std::vector<SharedTool> tools_;
};

}  // namespace tavik::tool
