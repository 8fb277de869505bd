#pragma once
// The user's own editor for a file: the command comes from VISUAL, else EDITOR; it is split into
// a program and its arguments at white space (quotes and backslashes mean nothing), and only an
// editor known to open a window of its own is started, detached, so the terminal stays with the
// interface. A terminal editor (vim, nano) is never started here.
//
//   EditorLaunch l = *editor_launch(split_command("code --reuse-window"), "/p/a.md", 12);
//   // l.program "code", l.args {"--reuse-window", "-g", "/p/a.md:12"}

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tui::input::external_editor {

struct SplitCommand {
  std::string program;
  std::vector<std::string> args;
};

// VISUAL when set and not blank (as read, untrimmed), else EDITOR likewise; none otherwise.
std::optional<std::string> editor_command();

SplitCommand split_command(std::string_view command);

// "code", "gedit", ...: the program lower-cased after its last "/" or "\".
std::string editor_key(std::string_view program);

bool is_gui_editor(std::string_view program);

struct EditorLaunch {
  std::string program;
  std::vector<std::string> args;
};

// The program and every argument for opening `path` (at `line` when the editor takes one); none
// for an editor that is not a known GUI editor.
std::optional<EditorLaunch> editor_launch(const SplitCommand& command, std::string_view path,
                                          std::optional<unsigned> line);

// Whether the environment names a GUI editor, so "Open in editor" can work.
bool gui_editor_configured();

}  // namespace tavik::tui::input::external_editor
