#pragma once
// The `/mcp` report: which MCP servers the configuration names (read afresh, so an edited
// `.mcp.json` or config file shows at once) and which MCP tools the model is offered, with what
// each costs in the prompt. A local line of the transcript, never sent to the model.

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/client.hpp"
#include "mcp/config.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::tui::runner {

struct McpToolEstimate {
  std::string name;  // as the model sees it: mcp__<server>__<tool>
  std::uint64_t tokens = 0;

  friend bool operator==(const McpToolEstimate&, const McpToolEstimate&) = default;
};

// The tools of every server whose listing the client holds, in the client's server order and
// each server's tool order. A tool costs its description plus its input schema written as
// compact JSON, each counted as a quarter token per byte, rounded down. A server not listed yet
// (no turn has asked for its tools) contributes nothing. Call on the loop thread: the client's
// tables live there.
std::vector<McpToolEstimate> loaded_mcp_tool_estimates(const mcp::McpClient& client);

// The same, asked from the interface's thread: it waits for the loop to read the client. A
// stopped runtime gives an empty list.
std::vector<McpToolEstimate> loaded_mcp_tool_estimates_from(const mcp::SharedMcpClient& client,
                                                            const async::LoopHandle& runtime);

// "MCP status", whether a client is held, the configured servers (or why they could not be
// read) and the loaded MCP tools, one line each; trimmed at its end.
std::string mcp_report(bool client_present, const Result<std::vector<mcp::McpServerDefinition>>& configured,
                       const std::vector<McpToolEstimate>& tools);

}  // namespace tavik::tui::runner
