// Which editor opens a file and with what arguments.

#include "tui/input/external_editor.hpp"
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavik::tui::input::external_editor {
namespace {

TEST(ExternalEditor, SplittingAndRecognisingTheCommand) {
  struct Case {
    std::string command;
    std::string program;
    std::vector<std::string> args;
    bool gui;
  };
  // The command is split at white space only: quotes stay part of the program, and a path with a
  // blank breaks in two. A command of nothing but blanks comes back whole as the program. The
  // editor is recognised by the part after the last slash or backslash, ignoring case, so CODE
  // counts, while "code.exe" does not match because the ending is kept.
  const std::vector<Case> cases = {
      {"code --wait", "code", {"--wait"}, true},
      {"  /usr/bin/gedit\t-s ", "/usr/bin/gedit", {"-s"}, true},
      {"C:\\Tools\\CODE", "C:\\Tools\\CODE", {}, true},
      {"C:\\bin\\gedit", "C:\\bin\\gedit", {}, true},
      {"notepad++", "notepad++", {}, true},
      {"code.exe", "code.exe", {}, false},
      {"/opt/My Editor/subl", "/opt/My", {"Editor/subl"}, false},
      {"\"code\" -n", "\"code\"", {"-n"}, false},
      {"vim", "vim", {}, false},
      {"nano -w", "nano", {"-w"}, false},
      {"   ", "   ", {}, false},
      {"\t", "\t", {}, false},
      {"", "", {}, false},
  };
  for (const Case& c : cases) {
    const SplitCommand split = split_command(c.command);
    EXPECT_EQ(split.program, c.program) << c.command;
    EXPECT_EQ(split.args, c.args) << c.command;
    EXPECT_EQ(is_gui_editor(split.program), c.gui) << c.command;
  }
}

TEST(ExternalEditor, ArgumentsForAFileAtALine) {
  struct Case {
    std::string command;
    std::optional<unsigned> line;
    std::vector<std::string> args;
  };
  // The command's own arguments come first. How the line is passed depends on the editor: code
  // takes -g and file:line, subl takes file:line alone, and gedit and notepad++ get the file
  // without it. The path holds a blank and still stays one argument.
  const std::vector<Case> cases = {
      {"code --reuse", 12u, {"--reuse", "-g", "/p/a b.md:12"}},
      {"cursor", std::nullopt, {"/p/a b.md"}},
      {"subl", 7u, {"/p/a b.md:7"}},
      {"gedit", 7u, {"/p/a b.md"}},
      {"notepad++", 3u, {"/p/a b.md"}},
  };
  for (const Case& c : cases) {
    auto launch = editor_launch(split_command(c.command), "/p/a b.md", c.line);
    ASSERT_TRUE(launch) << c.command;
    EXPECT_EQ(launch->args, c.args) << c.command;
  }
  // An editor that is not recognised as graphical gets no launch at all.
  EXPECT_FALSE(editor_launch(split_command("vim"), "/p/a.md", 1u));
}

TEST(ExternalEditor, VisualThenEditorWhenNotBlank) {
  const char* visual = std::getenv("VISUAL");
  const char* editor = std::getenv("EDITOR");
  // The values are copied before the overrides are set, since a pointer from getenv need not
  // outlive a change to the environment.
  const std::string saved_visual = visual ? visual : "", saved_editor = editor ? editor : "";
  // A VISUAL of blanks counts as not set, so EDITOR is used.
  tavik::env::set_override("VISUAL", "   ");
  tavik::env::set_override("EDITOR", "code -n");
  EXPECT_EQ(editor_command(), "code -n");
  EXPECT_TRUE(gui_editor_configured());
  tavik::env::set_override("VISUAL", " vim ");
  EXPECT_EQ(editor_command(), " vim ") << "taken as read";
  // VISUAL wins even though EDITOR names a graphical editor; there is no search for one that would
  // fit.
  EXPECT_FALSE(gui_editor_configured());
  tavik::env::set_override("VISUAL", std::nullopt);
  tavik::env::set_override("EDITOR", std::nullopt);
  EXPECT_FALSE(editor_command());
  // Puts back the values found at the start for later tests in the same process. The pointers
  // serve only to tell a variable that was unset from one that was empty.
  if (visual) tavik::env::set_override("VISUAL", saved_visual.c_str());
  if (editor) tavik::env::set_override("EDITOR", saved_editor.c_str());
}

}  // namespace
}  // namespace tavik::tui::input::external_editor
