#pragma once
// `/hooks`: the read-only view of the hook events. Without an argument it lists the 28 events,
// each with whether its hooks can be narrowed by a matcher; with an event's exact name it shows
// that event's summary, input and the matcher values the running session knows. The user's hook
// configuration is not read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::commands {

struct HooksSummaryInputs {
  std::vector<std::string> tool_names;   // the session's enabled tools, in registry order
  std::vector<std::string> agent_types;  // the enabled agent types, in listing order
};

std::string hooks_summary(const HooksSummaryInputs& inputs, std::optional<std::string_view> argument);

}  // namespace tavik::commands
