/*
 * Passes a permission request through a chain of early exits, so that text is built only once a
 * link target outside the root has been found.
 */
#include "tui/runner/write_link_note.hpp"

#include "platform/fs/files.hpp"
#include "tools-core/file_common.hpp"
#include "tui/input/permission_answer.hpp"

namespace tavik::tui::runner {

std::optional<std::string> write_link_note(const permissions::ClientPermissionRequest& request, std::string_view cwd) {
  if (request.tool_name != "Write" && request.tool_name != "Edit") return std::nullopt;
  if (!request.tool_input) return std::nullopt;
  const auto path = tools_core::string_member(*request.tool_input, "file_path");
  if (!path) return std::nullopt;
  std::optional<std::filesystem::path> root;
  // Without a `cwd`, `root` stays unset; the lookup never receives an empty path as its root.
  if (!cwd.empty()) root = std::filesystem::path(std::string(cwd));
  const auto target = tools_core::link_target_outside(*path, root);
  if (!target) return std::nullopt;
  // File names may hold newlines or escape bytes, which unescaped could break up the question on
  // screen.
  return "(through a symbolic link: " + input::escape_control_characters(fs::path_display(*target)) + ")";
}

}  // namespace tavik::tui::runner
