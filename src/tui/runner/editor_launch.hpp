#pragma once
// Opens a file in the user's GUI editor (see tui/input/external_editor.hpp) as a process of its
// own: the program and its arguments go straight to it, never through a shell; its standard
// streams are /dev/null and it leads a session of its own, so it neither draws over the
// interface nor dies with it. Nothing waits for it.

#include <optional>
#include <string>

namespace tavik::tui::runner {

// False when no GUI editor is configured or its program cannot be started.
bool open_in_external_editor(const std::string& path, std::optional<unsigned> line = std::nullopt);

}  // namespace tavik::tui::runner
