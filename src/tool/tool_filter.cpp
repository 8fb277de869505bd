/*
 * Decides whether a tool name passes a filter, and converts between filters and plain name lists.
 */
#include "tool/tool_filter.hpp"

namespace tavik::tool {

bool ToolFilter::allows(std::string_view name) const {
  // Tested first, so a name in both sets is refused.
  if (denied.contains(name)) return false;
  return !allowed || allowed->contains(name);
}

namespace filter {

ToolFilter allow_only(const std::vector<std::string>& names) {
  ToolFilter out;
  // Engages the set even for an empty list, which differs from having no set.
  out.allowed.emplace(names.begin(), names.end());
  return out;
}

std::optional<std::vector<std::string>> allowed_tool_names(const ToolFilter& filter) {
  if (!filter.allowed) return std::nullopt;
  return std::vector<std::string>(filter.allowed->begin(), filter.allowed->end());
}

}  // namespace filter
}  // namespace tavik::tool
