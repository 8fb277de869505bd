#pragma once
// Which tools a turn (or a sub-agent) may use: an optional set of allowed names (absent: every
// tool) and a set of denied names, both ordered by the names' bytes.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tool {

struct ToolFilter {
  std::optional<std::set<std::string, std::less<>>> allowed;
  std::set<std::string, std::less<>> denied;

  // Not denied, and allowed when there is an allowed set.
  bool allows(std::string_view name) const;

  friend bool operator==(const ToolFilter&, const ToolFilter&) = default;
};

using SharedToolFilter = std::shared_ptr<const ToolFilter>;

namespace filter {
// A filter allowing exactly the distinct names given; an empty list allows nothing.
ToolFilter allow_only(const std::vector<std::string>& names);
// The allowed names in byte order, or nullopt when the filter has no allowed set.
std::optional<std::vector<std::string>> allowed_tool_names(const ToolFilter& filter);
}  // namespace filter

}  // namespace tavik::tool
