#pragma once
// The `/mcp` report: which MCP servers the configuration names (read afresh, so an edited
// `.mcp.json` or config file shows at once) and which MCP tools the model is offered, with what
// each costs in the prompt. A local line of the transcript, never sent to the model.

#include <string>
#include <vector>

#include "mcp/config.hpp"
#include "platform/base/error.hpp"
#include "tui/runner/prompt_source_estimates.hpp"

namespace tavik::tui::runner {

// "MCP status", whether a client is held, the configured servers (or why they could not be
// read) and the loaded MCP tools (the MCP entries of the prompt source estimates), one line
// each; trimmed at its end.
std::string mcp_report(bool client_present, const Result<std::vector<mcp::McpServerDefinition>>& configured,
                       const std::vector<ToolEstimate>& tools);

}  // namespace tavik::tui::runner
