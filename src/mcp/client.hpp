#pragma once
// The handle through which tools and the engine reach MCP servers, whatever their transport:
// one client per transport (stdio, streamable HTTP, SSE), or a composite of them.
//
// Every client keeps a table of its connected servers by name and one cached tool list per
// server: the first successful `list_tools` fills it and later listings answer from it without
// contacting the server. `cached_tools` and `server_names` never wait. All operations run on the
// runtime's loop thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/descriptors.hpp"
#include "mcp/error.hpp"
#include "mcp/protocol.hpp"
#include "platform/async/runtime.hpp"
#include "tool/services.hpp"

namespace tavik::mcp {

class McpClient : public tool::McpClient {
 public:
  virtual async::Task<McpResult<McpCallResult>> call_tool(McpCallRequest request) = 0;
  // The names of list_tools, in order; none stays none.
  async::Task<std::optional<std::vector<std::string>>> list_tool_names(std::string server);
  // None covers every failure (unknown server, transport failure, error answer).
  virtual async::Task<std::optional<std::vector<McpToolDescriptor>>> list_tools(std::string server) = 0;
  virtual std::optional<std::vector<McpToolDescriptor>> cached_tools(std::string_view server) const = 0;
  // Ascending byte order.
  virtual std::vector<std::string> server_names() const = 0;
  // The channel messages queued since the last drain, oldest first.
  virtual std::vector<std::string> drain_channel_notifications() { return {}; }
};
using SharedMcpClient = std::shared_ptr<McpClient>;

// The client that `tool::ToolContext::mcp_client` holds, if it is one of ours.
SharedMcpClient as_mcp_client(const std::shared_ptr<tool::McpClient>& handle);

// The part every transport client shares: the table of servers and the cached listings. A
// Server offers `std::optional<std::vector<McpToolDescriptor>> tools_cache` and
// `async::Task<ReplyOutcome> send_request(std::string method, json::Value params)`.
template <class Server>
class ServerTableClient : public McpClient {
 public:
  using SharedServer = std::shared_ptr<Server>;

  SharedServer find_server(std::string_view name) const {
    auto it = servers_.find(std::string(name));
    return it == servers_.end() ? nullptr : it->second;
  }
  // Replaces (and returns) a server of that name.
  SharedServer insert_server(std::string name, SharedServer server) {
    SharedServer previous = take_server(name);
    servers_[std::move(name)] = std::move(server);
    return previous;
  }
  SharedServer take_server(const std::string& name) {
    auto it = servers_.find(name);
    if (it == servers_.end()) return nullptr;
    SharedServer s = std::move(it->second);
    servers_.erase(it);
    return s;
  }
  bool empty() const { return servers_.empty(); }
  const std::map<std::string, SharedServer>& servers() const { return servers_; }

  async::Task<McpResult<McpCallResult>> call_tool(McpCallRequest request) override {
    SharedServer server = find_server(request.server);
    if (!server) co_return McpCallError::unknown_server(request.server);
    auto reply = co_await server->send_request("tools/call", tools_call_params(request));
    co_return map_call_result(request, std::move(reply));
  }

  async::Task<std::optional<std::vector<McpToolDescriptor>>> list_tools(std::string name) override {
    SharedServer server = find_server(name);
    if (!server) co_return std::nullopt;
    if (server->tools_cache) co_return server->tools_cache;
    auto listed = map_list_result(co_await server->send_request("tools/list", json::Value::object()));
    if (listed) server->tools_cache = listed;
    co_return listed;
  }

  std::optional<std::vector<McpToolDescriptor>> cached_tools(std::string_view name) const override {
    SharedServer server = find_server(name);
    if (!server) return std::nullopt;
    return server->tools_cache;
  }

  std::vector<std::string> server_names() const override {
    std::vector<std::string> names;
    names.reserve(servers_.size());
    for (const auto& [name, _] : servers_) names.push_back(name);
    return names;
  }

 private:
  std::map<std::string, SharedServer> servers_;
};

// Forwards each per-server operation to the first member that has a server of that name.
class CompositeMcpClient final : public McpClient {
 public:
  explicit CompositeMcpClient(std::vector<SharedMcpClient> members) : members_(std::move(members)) {}

  async::Task<McpResult<McpCallResult>> call_tool(McpCallRequest request) override;
  async::Task<std::optional<std::vector<McpToolDescriptor>>> list_tools(std::string server) override;
  std::optional<std::vector<McpToolDescriptor>> cached_tools(std::string_view server) const override;
  std::vector<std::string> server_names() const override;
  std::vector<std::string> drain_channel_notifications() override;

  const std::vector<SharedMcpClient>& members() const { return members_; }

 private:
  McpClient* route(std::string_view server) const;
  std::vector<SharedMcpClient> members_;
};

// One used client alone, several joined in a composite, none as null.
SharedMcpClient join_clients(std::vector<SharedMcpClient> used);

}  // namespace tavik::mcp
