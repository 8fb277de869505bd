#pragma once
// The built-in slash-command catalogue advertised to clients in `session/new` and listed by the
// terminal interface's command picker. It describes the commands; it carries out none of them.

#include <vector>

#include "protocol/session_offers.hpp"

namespace tavik::acp::slash_commands {

// The twenty-five built-in commands in catalogue order (a fresh list on every call).
std::vector<protocol::SlashCommand> builtin_catalogue();

}  // namespace tavik::acp::slash_commands
