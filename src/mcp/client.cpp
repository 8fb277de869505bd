#include "mcp/client.hpp"

#include <algorithm>

namespace tavik::mcp {

async::Task<std::optional<std::vector<std::string>>> McpClient::list_tool_names(std::string server) {
  auto tools = co_await list_tools(std::move(server));
  if (!tools) co_return std::nullopt;
  std::vector<std::string> names;
  names.reserve(tools->size());
  for (auto& d : *tools) names.push_back(std::move(d.name));
  co_return names;
}

SharedMcpClient as_mcp_client(const std::shared_ptr<tool::McpClient>& handle) {
  return std::dynamic_pointer_cast<McpClient>(handle);
}

McpClient* CompositeMcpClient::route(std::string_view server) const {
  for (const auto& member : members_) {
    const auto names = member->server_names();
    if (std::find(names.begin(), names.end(), server) != names.end()) return member.get();
  }
  return nullptr;
}

async::Task<McpResult<McpCallResult>> CompositeMcpClient::call_tool(McpCallRequest request) {
  McpClient* member = route(request.server);
  if (!member) co_return McpCallError::unknown_server(request.server);
  co_return co_await member->call_tool(std::move(request));
}

async::Task<std::optional<std::vector<McpToolDescriptor>>> CompositeMcpClient::list_tools(std::string server) {
  McpClient* member = route(server);
  if (!member) co_return std::nullopt;
  co_return co_await member->list_tools(std::move(server));
}

std::optional<std::vector<McpToolDescriptor>> CompositeMcpClient::cached_tools(std::string_view server) const {
  McpClient* member = route(server);
  if (!member) return std::nullopt;
  return member->cached_tools(server);
}

std::vector<std::string> CompositeMcpClient::server_names() const {
  std::vector<std::string> names;
  for (const auto& member : members_) {
    auto more = member->server_names();
    names.insert(names.end(), more.begin(), more.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> CompositeMcpClient::drain_channel_notifications() {
  std::vector<std::string> out;
  for (const auto& member : members_) {
    auto more = member->drain_channel_notifications();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

SharedMcpClient join_clients(std::vector<SharedMcpClient> used) {
  if (used.empty()) return nullptr;
  if (used.size() == 1) return std::move(used.front());
  return std::make_shared<CompositeMcpClient>(std::move(used));
}

}  // namespace tavik::mcp
