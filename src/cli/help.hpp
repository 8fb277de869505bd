#pragma once
// Help, usage and version texts of the command line.
//
// `-h` prints the short help (one line per argument), `--help` the long help (every argument with
// its help paragraphs below it). A level is given as the path of command definitions from the root.

#include <string>
#include <vector>

#include "cli/definition.hpp"

namespace tavik::cli {

using CommandPath = std::vector<const CommandDef*>;

enum class HelpKind { Short, Long };

// The whole help text of the level, ending in a line feed.
std::string render_help(const CommandPath& path, HelpKind kind);

// "tavik attach [OPTIONS] <ID>" (without the "Usage: " label).
std::string usage_line(const CommandPath& path);

// The arguments of a level as the parser and the help see them: its own options, then the global
// options (below the root), then its positionals.
std::vector<const ArgDef*> level_arguments(const CommandPath& path);

// "--acp-port <PORT>", "<ID>", "[MESSAGE]...": how errors name an argument.
std::string argument_display(const ArgDef& arg);

// "tavik <version>\n".
std::string version_text_line();

}  // namespace tavik::cli
