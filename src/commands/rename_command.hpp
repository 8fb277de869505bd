#pragma once
// `/rename <name>`: the name a user gives the session they have open. The name is what the
// session's listings, the Status rows and the window title show; it is stored as the session's
// title, so the next resume shows it too.
//
//   session_name_from("/rename  Fix   login\nbug ")  -> "Fix login bug"
//   session_name_from("/rename")                     -> error "Usage: /rename <name>"

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::commands {

// The name in a `/rename` line (the recogniser guarantees the word): its words joined by single
// spaces, so that a name typed over several lines stays one line in every list. Errors, each
// naming the fix: no name ("Usage: /rename <name>"); a name of nothing visible (only white space
// and format characters such as zero-width spaces); a name holding control characters, which
// would reach the terminal's title and the listings as they are.
Result<std::string> session_name_from(std::string_view line);

// 'Session renamed to "<name>".'
std::string renamed_text(std::string_view name);

}  // namespace tavik::commands
