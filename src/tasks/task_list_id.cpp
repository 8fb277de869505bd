#include "tasks/task_list_id.hpp"

#include "platform/text/text.hpp"

namespace tavik::tasks {

std::optional<std::string> task_list_id_from_env(const EnvReader& env) {
  for (std::string_view name : {"TAVIK_TASK_LIST_ID", "TAVIK_TEAM_NAME", "TAVIK_SESSION_ID"}) {
    std::optional<std::string> value = env(name);
    if (!value || !text::is_valid_utf8(*value)) continue;
    const std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tavik::tasks
