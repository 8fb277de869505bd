#pragma once
// The built-in slash-command catalogue advertised to protocol clients in `session/new`, and the
// start of the terminal interface's own catalogue. It describes the commands; it carries out
// none of them.

#include <vector>

#include "protocol/session_offers.hpp"

namespace tavik::commands::slash_commands {

// The twenty-five built-in commands in catalogue order (a fresh list on every call).
std::vector<protocol::SlashCommand> builtin_catalogue();

}  // namespace tavik::commands::slash_commands
