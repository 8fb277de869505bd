/*
 * Turns the VISUAL or EDITOR setting into a program and an argument list that open a file; nothing
 * is started here. The setting goes from editor_command through split_command to editor_launch,
 * where the program's key decides both whether the editor qualifies and how it is told the line.
 * No state is kept, so gui_editor_configured goes through the same lookup on each call.
 */
#include "tui/input/external_editor.hpp"

#include <cstdlib>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::input::external_editor {
namespace {

// A value that is blank or not valid UTF-8 counts as unset, so a blank VISUAL falls through to
// EDITOR.
std::optional<std::string> variable(const char* name) {
  std::optional<std::string> v = env::get(name);
  if (!v || !text::is_valid_utf8(*v) || text::is_blank(*v)) return std::nullopt;
  return v;
}

// How a line number is passed: Goto adds "-g" before "path:line", Colon gives "path:line" alone,
// None drops the number.
enum class LineStyle { Goto, Colon, None };

// Compares whole keys, so the program must go through editor_key first. No value means not a known
// GUI editor, while LineStyle::None is a known one that gets just the path.
std::optional<LineStyle> known(std::string_view key) {
  if (key == "code" || key == "cursor" || key == "windsurf" || key == "codium") return LineStyle::Goto;
  if (key == "subl") return LineStyle::Colon;
  if (key == "atom" || key == "gedit" || key == "notepad++" || key == "notepad") return LineStyle::None;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> editor_command() {
  if (auto v = variable("VISUAL")) return v;
  return variable("EDITOR");
}

SplitCommand split_command(std::string_view command) {
  SplitCommand out;
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    auto at = text::decode_at(command, i);
    if (text::is_white_space(at.scalar)) {
      i += at.length;
      continue;
    }
    const std::size_t start = i;
    while (i < command.size()) {
      auto d = text::decode_at(command, i);
      if (text::is_white_space(d.scalar)) break;
      i += d.length;
    }
    words.emplace_back(command.substr(start, i - start));
  }
  // A blank command has no words; it is handed back whole as the program, with no arguments.
  if (words.empty()) {
    out.program = std::string(command);
    return out;
  }
  out.program = std::move(words.front());
  // Starts at the second word because the first has already been moved into the program.
  out.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return out;
}

std::string editor_key(std::string_view program) {
  // Either separator ends the directory part: "/usr/bin/Code" gives "code".
  const std::size_t cut = program.find_last_of("/\\");
  return text::to_lower(cut == std::string_view::npos ? program : program.substr(cut + 1));
}

bool is_gui_editor(std::string_view program) { return known(editor_key(program)).has_value(); }

std::optional<EditorLaunch> editor_launch(const SplitCommand& command, std::string_view path,
                                          std::optional<unsigned> line) {
  const auto style = known(editor_key(command.program));
  if (!style) return std::nullopt;
  // The program stays as configured; the key serves the lookup alone. The user's own arguments
  // come before the path.
  EditorLaunch out{command.program, command.args};
  if (line && *style == LineStyle::Goto) {
    out.args.emplace_back("-g");
    out.args.push_back(std::string(path) + ":" + std::to_string(*line));
  } else if (line && *style == LineStyle::Colon) {
    out.args.push_back(std::string(path) + ":" + std::to_string(*line));
  } else {
    out.args.emplace_back(path);
  }
  return out;
}

bool gui_editor_configured() {
  auto command = editor_command();
  return command && is_gui_editor(split_command(*command).program);
}

}  // namespace tavik::tui::input::external_editor
