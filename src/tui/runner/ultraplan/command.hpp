#pragma once
// The /ultraplan command line: a task with an optional Markdown manifest (`--file m.md`), the
// list of stored runs (`--list`), or one run to take up again (`--resume <run_id>`).
//
//   parse_ultraplan_command("/ultraplan --file plan.md tidy the parser")
//     -> Start{task "tidy the parser", manifest "plan.md"}

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::tui::runner::ultraplan_cmd {

struct Usage {};
struct List {};
struct Resume {
  std::string run_id;
};
struct Invalid {
  std::string message;
};
struct Start {
  std::string task;
  std::optional<std::string> manifest_path;
};
using Command = std::variant<Usage, List, Resume, Invalid, Start>;

// None when the line is not this command ("/ultraplanx", the name followed by a tab).
std::optional<Command> parse_ultraplan_command(std::string_view line);

// The nine lines of the usage text.
std::string usage_text();

}  // namespace tavik::tui::runner::ultraplan_cmd
