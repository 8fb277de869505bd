/*
 * Scans from the front, so of two enabled tools answering to one name the earlier registered wins.
 */
#include "tool/registry.hpp"

namespace tavik::tool {

SharedTool ToolRegistry::find_tool_by_name(std::string_view name) const {
  for (const auto& tool : tools_) {
    if (tool->is_enabled() && tool->answers_to(name)) return tool;
  }
  return nullptr;
}

}  // namespace tavik::tool
