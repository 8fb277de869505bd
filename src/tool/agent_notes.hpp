#pragma once
// The notes appended to the instructions of every agent thread: a sub-agent's, a teammate's and a
// background job run as an agent type.

#include <string_view>

namespace tavik::tool {

inline constexpr std::string_view kAgentNotes =
    "Notes:\n"
    "- Agent threads always have their cwd reset between bash calls, as a result please only use absolute file "
    "paths.\n"
    "- In your final response, share file paths (always absolute, never relative) that are relevant to the task. "
    "Include code snippets only when the exact text is load-bearing (e.g., a bug you found, a function signature the "
    "caller asked for) \u2014 do not recap code you merely read.\n"
    "- For clear communication with the user the assistant MUST avoid using emojis.\n"
    "- Do not use a colon before tool calls. Text like \"Let me read the file:\" followed by a read tool call should "
    "just be \"Let me read the file.\" with a period.";

}  // namespace tavik::tool
