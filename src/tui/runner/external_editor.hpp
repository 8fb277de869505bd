#pragma once
// Opening a file in the user's graphical editor without giving up the terminal: VISUAL, else
// EDITOR, names the editor; only known GUI editors are started (a terminal editor such as vim
// would fight the interface for the screen), detached, with no standard streams and not waited
// for. Every call reads the environment again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tui::external_editor {

// VISUAL, else EDITOR (each only when set, valid UTF-8 and not blank; taken as read), else "".
std::string editor_command();

struct SplitCommand {
  std::string program;
  std::vector<std::string> args;
};
// Words at runs of white space; quotes and backslashes are ordinary characters.
SplitCommand split_command(std::string_view command);

// The known editor a program names ("code", "subl", ...), by the last part of its path, any ASCII
// case; none for anything else (an extension included).
std::optional<std::string> editor_key(std::string_view program);

// The arguments that open `path` (at `line` where the editor takes one) after the command's own.
std::vector<std::string> file_arguments(std::string_view key, const std::filesystem::path& path,
                                        std::optional<std::uint64_t> line);

// True when the editor process was started.
bool open_detached(const std::filesystem::path& path, std::optional<std::uint64_t> line);

}  // namespace tavik::tui::external_editor
