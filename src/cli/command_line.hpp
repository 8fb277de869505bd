#pragma once
// Parsing the process arguments into a `Cli`.
//
// Either a record comes back, or what the process must print and the status it must exit with:
// help and version requests (standard output, status 0) and command-line errors (standard error,
// status 2, with the usage line of the level where the error was found).

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"

namespace tavik::cli {

struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args` are the process arguments without the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace tavik::cli
