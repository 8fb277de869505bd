/*
 * Settles which MCP client a turn uses and sorts the tools a client lists into the forms the turn
 * needs. The cache keeps the session's own client unjoined, and each resolve joins it with the
 * executor's client it was given, so a cached entry never holds on to an earlier executor client.
 */
#include "engine/executor/session_mcp.hpp"

#include "mcp/startup.hpp"

namespace tavik::engine::executor {

mcp::SharedMcpClient with_base_mcp_client(mcp::SharedMcpClient session, const mcp::SharedMcpClient& base) {
  if (!base) return session;
  return std::make_shared<mcp::CompositeMcpClient>(std::vector<mcp::SharedMcpClient>{std::move(session), base});
}

async::Task<TurnMcpTools> list_turn_mcp_tools(mcp::McpClient& client) {
  TurnMcpTools out;
  auto listed = std::make_shared<std::vector<tool::ListedMcpTool>>();
  for (auto& [server, d] : co_await mcp::list_all_tools(client)) {
    out.listings.push_back({server, tool_projection::McpToolDescriptor{d.name, d.description, d.input_schema,
                                                                       d.search_hint, d.always_load}});
    // The last field is the reverse of always_load: a tool with always_load true is not deferred.
    out.refs.push_back(McpToolRef{server, d.name, !d.always_load});
    listed->push_back(tool::ListedMcpTool{server, d.name, d.description, d.input_schema, d.search_hint,
                                          d.read_only_hint, d.destructive_hint, d.always_load});
  }
  out.listed = std::move(listed);
  co_return out;
}

async::Task<std::variant<mcp::SharedMcpClient, session::PromptExecutorError>> SessionMcpCache::resolve(
    std::string session_id, std::vector<json::Value> servers, mcp::SharedMcpClient executor_client) {
  if (servers.empty()) {
    // Naming no servers drops the cached client, so the same list named again later connects
    // afresh.
    entries_.erase(session_id);
    co_return executor_client;
  }
  std::string fingerprint = mcp::mcp_servers_fingerprint(servers);
  if (auto it = entries_.find(session_id); it != entries_.end() && it->second.fingerprint == fingerprint) {
    co_return with_base_mcp_client(it->second.client, executor_client);
  }
  auto connected = co_await mcp::connect_acp_servers(std::move(servers));
  // A failure returns before entries_ is written, so the earlier client stays cached under its old
  // fingerprint and is reused if that list comes back.
  if (auto* error = std::get_if<mcp::AcpMcpError>(&connected)) {
    co_return error->misconfigured ? session::PromptExecutorError::misconfigured(error->message)
                                   : session::PromptExecutorError::failed(error->message);
  }
  auto client = std::get<mcp::SharedMcpClient>(std::move(connected));
  entries_[session_id] = Entry{std::move(fingerprint), client};
  co_return with_base_mcp_client(std::move(client), executor_client);
}

}  // namespace tavik::engine::executor
