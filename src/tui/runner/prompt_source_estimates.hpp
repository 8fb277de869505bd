#pragma once
// What goes into a request's prompt, source by source, with an estimated size: the tools offered
// to the model (built-in, MCP, the deferred ones only named), the agent types, the instruction
// files and the system text the engine last assembled. `/context` and `/mcp` both read these
// figures from the one call below, so the two reports never disagree about a tool's cost.
//
// A text of n bytes counts n / 4 tokens, rounded down; a sum of texts is the sum of the
// separately rounded quarters. Nothing here talks to a model.
//
//   PromptSourceEstimates e = resolve_system_prompt(session, runtime);   // the interface's thread
//   for (const ToolEstimate& t : e.mcp_tools) ...                        // "mcp__files__read", 16

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/catalogue.hpp"
#include "mcp/client.hpp"
#include "platform/async/runtime.hpp"
#include "session/system_prompt_cell.hpp"
#include "tool/registry.hpp"
#include "tool/tool_filter.hpp"
#include "tui/runner/local_reports.hpp"

namespace tavik::local_session {
struct LocalEngineSession;
}

namespace tavik::tui::runner {

struct ToolEstimate {
  std::string name;  // as the model sees it; MCP tools as mcp__<server>__<tool>
  std::uint64_t tokens = 0;
  bool loaded = true;  // false: a deferred tool, only named to the model until it is fetched

  friend bool operator==(const ToolEstimate&, const ToolEstimate&) = default;
};

struct NamedEstimate {
  std::string name;
  std::uint64_t tokens = 0;

  friend bool operator==(const NamedEstimate&, const NamedEstimate&) = default;
};

struct AgentEstimate {
  std::string name;
  std::uint64_t tokens = 0;  // its description plus its prompt text
  std::uint8_t source = 0;   // agents::agent_source_code: 0 built-in ... 6 plugin

  friend bool operator==(const AgentEstimate&, const AgentEstimate&) = default;
};

struct PromptSourceEstimates {
  std::vector<ToolEstimate> mcp_tools;       // every entry loaded
  std::vector<ToolEstimate> deferred_tools;  // every entry not loaded
  std::vector<NamedEstimate> builtin_tools;
  std::vector<NamedEstimate> system_prompt;  // at most one: "Resolved system prompt"
  std::vector<AgentEstimate> custom_agents;  // every enabled agent type, built-in ones too
  std::vector<InstructionFileEntry> instruction_files;
};

// The services the estimates are read from; an absent one contributes nothing.
struct PromptSourceServices {
  // The MCP client's listed tools, as `mcp_client_tool_estimates` read them on the loop thread.
  std::vector<ToolEstimate> mcp_client_tools;
  const tool::ToolRegistry* tools = nullptr;
  // The filter a turn of the session offers its tools through (the turn's own, with what it
  // holds back); a tool it keeps out is counted nowhere. None: every enabled tool.
  std::optional<tool::ToolFilter> offer;
  const agents::AgentRegistry* agents = nullptr;
  std::filesystem::path project_dir;  // empty: no instruction files
  const session::SystemPromptCell* system_prompt = nullptr;
};

// The tools of every server whose listing the client holds, in the client's server order and each
// server's tool order; a tool costs its description plus its input schema written as compact
// JSON. A server not listed yet (no turn has asked for its tools) contributes nothing. Call on
// the loop thread: the client's tables live there.
std::vector<ToolEstimate> mcp_client_tool_estimates(const mcp::McpClient& client);

// The estimates over `services`. With deferred loading switched off (TAVIK_ENABLE_TOOL_SEARCH),
// or nothing the turn is offered deferred, every offered tool is sent whole, so none is counted
// as deferred and ToolSearch not at all.
PromptSourceEstimates estimate_prompt_sources(const PromptSourceServices& services);

// The estimates of the session the interface drives, asked from the interface's thread: the MCP
// client is read on the loop (a stopped loop reads as no client). Never fails.
PromptSourceEstimates resolve_system_prompt(const local_session::LocalEngineSession& session,
                                            const async::LoopHandle& runtime);

}  // namespace tavik::tui::runner
