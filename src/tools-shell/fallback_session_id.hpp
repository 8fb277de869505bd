#pragma once
// The identifier that scopes a process's task list when no task-list, team or session id is
// set: "sess-<pid>-<nanoseconds since the Unix epoch>", fixed at the first request so one
// process keeps one scope and two processes never share one.

#include <optional>
#include <string>

#include "tasks/task_list_id.hpp"

namespace tavik::tools_shell {

const std::string& fallback_session_id();

// The text for a given process id and nanosecond count (the count may exceed 64 bits).
std::string format_fallback_session_id(long long pid, unsigned __int128 nanoseconds);

// The scope of a task list: the id the environment names (tasks/task_list_id.hpp), else
// fallback_session_id(). The form without `env` reads the variables children are given.
std::string task_list_id(const tasks::EnvReader& env);
std::string task_list_id();

// The same, with a session's own id before the process's fallback. Read at each call: the list
// follows a team from the moment TeamCreate makes it current, also within the turn that made it.
std::string task_list_id(const std::optional<std::string>& session_id);

}  // namespace tavik::tools_shell
