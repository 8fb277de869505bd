#pragma once
// Where a sub-agent may work: its working directory and allowed roots must lie inside the roots
// its caller may use. Containment compares whole path components byte for byte, case-sensitively
// (`/repo/SRC` is not inside `/repo/src`, `/repo2` not inside `/repo`), after resolving symbolic
// links of the longest part of the path that exists, so a linked folder cannot lead out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/tool_context.hpp"
#include "tool/tool_error.hpp"

namespace tavik::tools_agent {

// Checks and rewrites a child's `cwd` and `allowed_roots` against the calling context: relative
// entries are joined onto the caller's directory; allowed roots become the resolved list. When
// the caller is itself confined and gives the child only a cwd, that cwd becomes the child's one
// root. A failure leaves both unchanged. A context without a cwd checks nothing.
std::optional<tool::ToolError> scope_child_roots(std::string_view tool_name, const tool::ToolContext& context,
                                                 const std::optional<std::string>& cwd,
                                                 std::vector<std::filesystem::path>& allowed_roots);

// Ok when a root contains `path`, else the input error naming the field, the roots and the path.
std::optional<tool::ToolError> check_within_parent_roots(std::string_view tool_name, std::string_view field,
                                                         const std::filesystem::path& path,
                                                         const std::vector<std::filesystem::path>& roots);

}  // namespace tavik::tools_agent
