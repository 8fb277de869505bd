#pragma once
// Bringing configured MCP servers to life, one after another: the servers of the program's own
// configuration (started once by a front end) and the servers an ACP client names for a session.
// Either way the result is one McpClient: the client of the one transport in use, or a composite
// of the used clients in the order stdio, streamable HTTP, SSE. A server that fails to start ends
// the whole start-up; everything started so far is released (and its children killed).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/channel_gate.hpp"
#include "mcp/client.hpp"
#include "mcp/config.hpp"
#include "platform/base/error.hpp"

namespace tavik::mcp {

// How long a server may wait for its answers when its entry names no time-out.
inline constexpr std::chrono::milliseconds kDefaultServerTimeout{30000};

// The time-out a server's start waits for at most: its entry's, else the default.
std::chrono::milliseconds server_timeout(const McpServerDefinition& def);

// "30 s", or "1500 ms" where the figure is not a whole number of seconds.
std::string timeout_text(std::chrono::milliseconds timeout);

// A front end's view of a start that takes its time: `waiting` is called once a server has
// taken `delay` without being attached or failing, with its time-out; `settled` is called for
// that server only, when it is attached (true) or has failed (false). A server that settles
// within the delay calls neither. Both run on the loop thread.
struct StartWatch {
  std::chrono::milliseconds delay{1000};
  std::function<void(const McpServerDefinition&, std::chrono::milliseconds timeout)> waiting;
  std::function<void(const McpServerDefinition&, bool attached)> settled;
};

// No client when nothing is configured; else the client, or "failed to start MCP server `n`
// from <source>: <error>" (a loader error as it is). A server that gave no answer within its
// time-out gets a sentence more, naming the time-out and what the user can change.
async::Task<Result<SharedMcpClient>> start_mcp_servers(std::vector<ChannelEntry> channel_entries,
                                                       McpConfigInputs inputs, StartWatch watch = {});

// Starts the definitions themselves (the loader's result).
async::Task<Result<SharedMcpClient>> start_servers(std::vector<ChannelEntry> channel_entries,
                                                   std::vector<McpServerDefinition> definitions,
                                                   StartWatch watch = {});

struct AcpMcpError {
  bool misconfigured = false;  // else the connection failed
  std::string message;
};
using AcpMcpOutcome = std::variant<SharedMcpClient, AcpMcpError>;

// The `mcpServers` entries of session/new or session/load (already validated), in the client's
// order; a non-empty list.
async::Task<AcpMcpOutcome> connect_acp_servers(std::vector<json::Value> servers);

// The list as canonical compact JSON: equal lists give equal texts whatever the order in which
// maps were built.
std::string mcp_servers_fingerprint(const std::vector<json::Value>& servers);

// Every tool of every server of `client`, server by server in name order, each server's tools
// sorted by name; a server whose listing fails adds nothing.
async::Task<std::vector<McpServerTool>> list_all_tools(McpClient& client);

}  // namespace tavik::mcp
