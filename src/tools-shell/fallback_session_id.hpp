#pragma once
// The identifier that scopes a process's task list when no task-list, team or session id is
// set: "sess-<pid>-<nanoseconds since the Unix epoch>", fixed at the first request so one
// process keeps one scope and two processes never share one.

#include <string>

namespace tavik::tools_shell {

const std::string& fallback_session_id();

// The text for a given process id and nanosecond count (the count may exceed 64 bits).
std::string format_fallback_session_id(long long pid, unsigned __int128 nanoseconds);

}  // namespace tavik::tools_shell
