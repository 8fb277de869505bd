/*
 * Holds the messages as compile-time views of string literals, so they last for the whole program
 * and no user has to own a copy. `inline` gives every including source file the same object.
 */
#pragma once
// The fixed texts a tool fails with (execution failed) when the context lacks the service it
// needs.

#include <string_view>

namespace tavik::tool::missing_service {

inline constexpr std::string_view kMcp = "McpTool requires an McpClient on the ToolContext";
inline constexpr std::string_view kMcpProxy = "MCP proxy tool requires an McpClient on the ToolContext";
inline constexpr std::string_view kAgent = "AgentTool requires a SubAgentSpawner to be set on the ToolContext";
// Kept apart from `kAgent` because spawning a teammate needs a TeamManager, where the plain case
// needs a SubAgentSpawner.
inline constexpr std::string_view kAgentTeammate =
    "AgentTool teammate spawning requires a TeamManager to be set on the ToolContext";
inline constexpr std::string_view kSkill = "SkillTool requires a SkillRegistry on the ToolContext";
inline constexpr std::string_view kWorkflow = "workflow launcher is not configured";
inline constexpr std::string_view kTeamDelete = "TeamDelete requires a TeamManager";
inline constexpr std::string_view kToolSearch = "ToolSearchTool requires a ToolSearchIndex on the ToolContext";
inline constexpr std::string_view kExitPlanMode = "ExitPlanMode requires a TeamManager";
// This text and the next cover the two ends of an escalation: the worker that asks and the
// coordinator that resolves. RunCapabilities::escalation_client stands for the same need on the
// worker's side.
inline constexpr std::string_view kEscalateQuestion =
    "EscalateQuestion is only available in worker contexts with an escalation client";
inline constexpr std::string_view kResolveEscalation =
    "ResolveEscalation requires a coordinator context with an escalation resolver";
inline constexpr std::string_view kSendMessage = "SendMessage requires an active team context";
inline constexpr std::string_view kWebSearch = "WebSearch is only available for ChatGPT Codex OAuth providers";
// Unlike its neighbours, this text opens with a short code, `cwd_missing`, before the sentence.
inline constexpr std::string_view kSaveMemory =
    "cwd_missing: SaveMemory requires ToolContext.cwd() to resolve repo memory";
inline constexpr std::string_view kAskUserQuestion = "AskUserQuestion requires answers from the permission broker";
inline constexpr std::string_view kPlanLedger =
    "PlanLedger is only available while an /ultraplan execution policy is active";

}  // namespace tavik::tool::missing_service
