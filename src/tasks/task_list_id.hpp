#pragma once
// Which task list a process works on. Task lists are scoped by an id taken from the environment,
// so that a team's members, or the turns of one session, share one list: the first of
// TAVIK_TASK_LIST_ID, TAVIK_TEAM_NAME and TAVIK_SESSION_ID that is set, valid Unicode and not
// blank, trimmed. A variable holding only blanks counts as unset, so a stray space never sends
// a session to a list of its own.
//
// When none qualifies the caller decides the scope (the running session's id, or a per-process
// id), so that one process keeps one list.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tasks {

// A variable's value when it is set.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> task_list_id_from_env(const EnvReader& env);

}  // namespace tavik::tasks

namespace tavik::tasks {

// Whether the durable task tools are offered (else TodoWrite is): on when TAVIK_ENABLE_TASKS is
// "true" or "1", else off when TAVIK_NON_INTERACTIVE is, else on. Values are trimmed and compared
// exactly, so "TRUE", "yes" and "on" count as neither.
bool task_tools_switch(std::optional<std::string_view> enable_tasks, std::optional<std::string_view> non_interactive);
bool task_tools_enabled(const EnvReader& env);

}  // namespace tavik::tasks
