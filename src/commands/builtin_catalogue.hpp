#pragma once
// The built-in slash-command catalogue advertised to protocol clients in `session/new`, and the
// start of the terminal interface's own catalogue. It describes the commands; it carries out
// none of them.

#include <vector>

#include "protocol/session_offers.hpp"

namespace tavik::commands::slash_commands {

// The twenty-five built-in commands in catalogue order (a fresh list on every call).
std::vector<protocol::SlashCommand> builtin_catalogue();

// The entries an editor is offered over the protocol: only the commands a protocol session runs
// itself (/compact, /prune, /ultrawork with its alias /ulw, and /ceo where the host can switch
// coordinator mode). The others are the terminal interface's; offered to an editor they would
// reach the model as plain prompts.
std::vector<protocol::SlashCommand> protocol_catalogue(bool coordinator_switch);

}  // namespace tavik::commands::slash_commands
