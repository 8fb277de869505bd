#pragma once
// What the model is told about the Agent tool: its two texts with the agent listing built in, its
// input schema and its search hint. The texts are made once per session from the catalogue as it
// was then.

#include <string>
#include <string_view>

#include "agents/catalogue.hpp"
#include "platform/json/json.hpp"

namespace tavik::agents {

inline constexpr std::string_view kAgentToolName = "Agent";
inline constexpr std::string_view kAgentToolAliases[] = {"AgentTool", "Task"};
inline constexpr std::string_view kAgentToolSearchHint =
    "sub-agent delegate specialized agents parallel exploration planning review";

// The listing the texts carry: every enabled type, and the worktree-isolated ones only when the
// session may give agents their own worktree (`coordinator.useWorktree`).
std::string agent_tool_listing(const AgentRegistry& registry, bool use_worktree);

// The short text: the one sent to the model as the tool's description. Ends with the listing.
std::string agent_tool_prompt(std::string_view listing);

// The long usage text.
std::string agent_tool_description(std::string_view listing);

// The JSON Schema of the input, built afresh on each call.
json::Value agent_tool_input_schema();

}  // namespace tavik::agents
