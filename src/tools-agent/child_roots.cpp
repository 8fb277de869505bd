/*
 * Turns the directories requested for a sub-agent into full paths and refuses the request at the
 * first one that lies outside the caller's roots. The working directory is tested before the
 * listed roots, so its error wins when both are bad. The caller's list is replaced only after
 * every test has passed.
 */
#include "tools-agent/child_roots.hpp"

#include "tools-core/file_common.hpp"

namespace tavik::tools_agent {
namespace {

// With base `/repo`, the entry `src` gives `/repo/src`, while `/tmp/x` comes back as it is.
std::filesystem::path resolve_against(const std::filesystem::path& base, std::string_view entry) {
  std::filesystem::path p(entry);
  return p.is_absolute() ? p : base / p;
}

}  // namespace

std::optional<tool::ToolError> check_within_parent_roots(std::string_view tool_name, std::string_view field,
                                                         const std::filesystem::path& path,
                                                         const std::vector<std::filesystem::path>& roots) {
  // One containing root is enough; an empty list contains nothing, so it ends in the error.
  for (const auto& root : roots) {
    if (tools_core::path_within_root(path.string(), root.string())) return std::nullopt;
  }
  return tool::ToolError::invalid_input(std::string(tool_name),
                                        "Agent `" + std::string(field) + "` must stay within parent authorized roots " +
                                            tools_core::format_root_list(roots) + "; `" + path.string() +
                                            "` is outside that scope.",
                                        400);
}

std::optional<tool::ToolError> scope_child_roots(std::string_view tool_name, const tool::ToolContext& context,
                                                 const std::optional<std::string>& cwd,
                                                 std::vector<std::filesystem::path>& allowed_roots) {
  if (!context.cwd) return std::nullopt;
  const std::filesystem::path& parent_dir = *context.cwd;
  std::vector<std::filesystem::path> parent_roots = context.allowed_roots;
  // A caller with no listed roots is held to its own directory, not left unlimited.
  if (parent_roots.empty()) parent_roots.push_back(parent_dir);

  std::optional<std::filesystem::path> child_cwd;
  if (cwd) {
    child_cwd = resolve_against(parent_dir, *cwd);
    if (auto error = check_within_parent_roots(tool_name, "cwd", *child_cwd, parent_roots)) return error;
  }
  // Built apart from `allowed_roots`, so an early return on a later entry leaves no half-resolved
  // list behind.
  std::vector<std::filesystem::path> resolved;
  resolved.reserve(allowed_roots.size());
  for (const auto& root : allowed_roots) {
    resolved.push_back(resolve_against(parent_dir, root.string()));
    if (auto error = check_within_parent_roots(tool_name, "allowed_roots", resolved.back(), parent_roots)) {
      return error;
    }
  }
  if (!allowed_roots.empty()) {
    allowed_roots = std::move(resolved);
  } else if (context.subagent_scope && child_cwd) {
    // An unconfined caller skips this branch, and the child's list stays empty.
    allowed_roots = {*child_cwd};
  }
  return std::nullopt;
}

}  // namespace tavik::tools_agent
