#pragma once
// The identifier that scopes a process's task list when no task-list, team or session id is
// set: "sess-<pid>-<nanoseconds since the Unix epoch>", fixed at the first request so one
// process keeps one scope and two processes never share one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tools_shell {

const std::string& fallback_session_id();

// The text for a given process id and nanosecond count (the count may exceed 64 bits).
std::string format_fallback_session_id(long long pid, unsigned __int128 nanoseconds);

// The scope of a task list: the first of TAVIK_TASK_LIST_ID, TAVIK_TEAM_NAME and TAVIK_SESSION_ID
// that is set, valid Unicode and not blank (trimmed), else fallback_session_id(). `env` gives a
// variable's value when it is set; the form without it reads the process environment.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
std::string task_list_id(const EnvReader& env);
std::string task_list_id();

}  // namespace tavik::tools_shell
