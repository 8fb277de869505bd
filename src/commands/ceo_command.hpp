#pragma once
// `/ceo`: coordinator mode on or off, or on with a task for the coordinator. Both front ends read
// the typed line with this; each switches the mode its own way.
//
//   parse_ceo_command("/ceo")                     -> On
//   parse_ceo_command("/ceo OFF")                 -> Off
//   parse_ceo_command("/ceo Refactor the parser") -> Task "Refactor the parser"
//   parse_ceo_command("/ceox")                    -> nullopt

#include <optional>
#include <string>
#include <string_view>

namespace tavik::commands {

struct CeoCommand {
  enum class Kind { On, Off, Task };
  Kind kind = Kind::On;
  std::string task;  // Task only: the trimmed rest of the line, its case kept
};

// `line` is the submitted text with trailing white space removed; nullopt when it is not `/ceo`
// alone or `/ceo` and a space.
std::optional<CeoCommand> parse_ceo_command(std::string_view line);

}  // namespace tavik::commands
