#pragma once
// Starting the user's own editor (which one, and with what arguments, is decided in
// tui/input/external_editor.hpp). Two ways:
//
//   open_detached     a file in a graphical editor (VISUAL, else EDITOR, naming a known GUI
//                     editor): started in a session of its own with no terminal streams, never
//                     waited for; a terminal editor is refused, it would fight the interface for
//                     the screen.
//   edit_agent_view_input  the Agent View's input line in any editor, on this terminal: the
//                     interface gives the terminal up, the editor runs on a private temporary
//                     file until it exits, and the edited text comes back.
//
// The program and its arguments go straight to it, never through a shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "term/terminal_setup.hpp"

namespace tavik::tui::external_editor {

// True when the editor process was started.
bool open_detached(const std::filesystem::path& path, std::optional<std::uint64_t> line);

// A file edited where it lies (an agent's definition, a search hit): a GUI editor opens it
// detached, at `line` when given; any other editor (VISUAL, else EDITOR, else "vi") gets the
// terminal until it exits. An error names what failed.
Status open_file(const std::filesystem::path& path, term::TerminalSession* terminal,
                 std::optional<std::uint64_t> line = std::nullopt);

// The editor that gets the terminal: VISUAL, else EDITOR, else "vi".
std::string terminal_editor_command();

// Runs the editor on the Agent View's input line with the terminal handed over to it, and gives
// the terminal back whatever happens; the file is "tavik-agent-view-<ms since the epoch>.md" in the
// temporary folder, made only when no such file exists yet and readable by the owner alone. The
// text comes back exactly as the editor left it (the view drops the line feed an editor ends a file
// with); every error reads "external editor failed: ...".
Result<std::string> edit_agent_view_input(std::string_view text, term::TerminalSession& terminal,
                                          std::uint64_t now_ms);

}  // namespace tavik::tui::external_editor
