/*
 * Picks the task list id and the task tool switch from environment variables, reading each one
 * through the `env` function passed in, so the rules hold for whatever source that function wraps.
 */
#include "tasks/task_list_id.hpp"

#include "platform/text/text.hpp"

namespace tavik::tasks {

std::optional<std::string> task_list_id_from_env(const EnvReader& env) {
  for (std::string_view name : {"TAVIK_TASK_LIST_ID", "TAVIK_TEAM_NAME", "TAVIK_SESSION_ID"}) {
    std::optional<std::string> value = env(name);
    // An unusable value is passed over, not reported: a list id of blanks or invalid bytes lets
    // the team name decide.
    if (!value || !text::is_valid_utf8(*value)) continue;
    const std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tavik::tasks

namespace tavik::tasks {

namespace {
bool is_on(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string_view trimmed = text::trim(*value);
  return trimmed == "true" || trimmed == "1";
}
}  // namespace

bool task_tools_switch(std::optional<std::string_view> enable_tasks, std::optional<std::string_view> non_interactive) {
  if (is_on(enable_tasks)) return true;
  return !is_on(non_interactive);
}

bool task_tools_enabled(const EnvReader& env) {
  const auto enable = env("TAVIK_ENABLE_TASKS");
  const auto non_interactive = env("TAVIK_NON_INTERACTIVE");
  // The views point into `enable` and `non_interactive`, which live until the switch has returned
  // its answer.
  return task_tools_switch(enable ? std::optional<std::string_view>(*enable) : std::nullopt,
                           non_interactive ? std::optional<std::string_view>(*non_interactive) : std::nullopt);
}

}  // namespace tavik::tasks
