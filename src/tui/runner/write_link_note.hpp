#pragma once
// The line a Write or Edit question carries under its body when a symbolic link on the way takes
// the write out of the working directory. The body shows the call's arguments, which name only
// the link: a cloned project can ship `notes.md -> ~/.bashrc`, and the person must see the file
// that really changes before allowing it.

#include <optional>
#include <string>
#include <string_view>

#include "permissions/client_asker.hpp"

namespace tavik::tui::runner {

// "(through a symbolic link: <target>)", the target escaped as the body is; nothing for another
// tool, an input without a string "file_path", or a path that lands where it says (or inside
// `cwd`). An empty `cwd` stands for the process's working directory.
std::optional<std::string> write_link_note(const permissions::ClientPermissionRequest& request, std::string_view cwd);

}  // namespace tavik::tui::runner
