#include "tui/runner/mcp_report.hpp"

#include <future>
#include <memory>
#include <string_view>

#include "mcp/descriptors.hpp"
#include "platform/json/json.hpp"
#include "platform/text/compact_count.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

// The error and its causes on one line: the report has one line for it.
std::string one_line(const Error& error) {
  std::string out = error.message();
  for (const std::string& cause : error.causes()) out += ": " + cause;
  return out;
}

std::string server_line(const mcp::McpServerDefinition& def) {
  std::string line = "  - " + def.name() + " (" + std::string(mcp::transport_name(def.transport)) + ") from " + def.source;
  switch (def.transport) {
    case mcp::Transport::Stdio:
      if (!text::trim(def.stdio.command).empty()) line += " \u2014 command: " + def.stdio.command;
      break;
    case mcp::Transport::Sse:
    case mcp::Transport::Http:
      line += " \u2014 url: " + def.http.url;
      break;
  }
  return line;
}

}  // namespace

std::vector<McpToolEstimate> loaded_mcp_tool_estimates(const mcp::McpClient& client) {
  std::vector<McpToolEstimate> out;
  for (const std::string& server : client.server_names()) {
    const auto tools = client.cached_tools(server);
    if (!tools) continue;
    for (const mcp::McpToolDescriptor& tool : *tools) {
      const std::uint64_t tokens = tool.description.size() / 4 + json::dump(tool.input_schema).size() / 4;
      out.push_back({mcp::dynamic_tool_name(server, tool.name), tokens});
    }
  }
  return out;
}

std::vector<McpToolEstimate> loaded_mcp_tool_estimates_from(const mcp::SharedMcpClient& client,
                                                            const async::LoopHandle& runtime) {
  if (!client) return {};
  auto promise = std::make_shared<std::promise<std::vector<McpToolEstimate>>>();
  auto done = promise->get_future();
  if (!runtime.post([promise, client] { promise->set_value(loaded_mcp_tool_estimates(*client)); })) return {};
  try {
    return done.get();
  } catch (const std::future_error&) {
    return {};  // the runtime stopped before it ran the read
  }
}

std::string mcp_report(bool client_present, const Result<std::vector<mcp::McpServerDefinition>>& configured,
                       const std::vector<McpToolEstimate>& tools) {
  std::string out = "MCP status\n";
  out += std::string("client: ") + (client_present ? "present" : "not connected") + "\n";
  if (!configured) {
    out += "configured servers: error loading config: " + one_line(configured.error()) + "\n";
  } else {
    out += "configured servers: " + std::to_string(configured->size()) + "\n";
    for (const mcp::McpServerDefinition& def : *configured) out += server_line(def) + "\n";
    if (configured->empty()) out += "  none\n";
  }
  out += "loaded MCP tools: " + std::to_string(tools.size()) + "\n";
  for (const McpToolEstimate& tool : tools)
    out += "  - " + tool.name + " (~" + text::format_compact_count(tool.tokens) + " tokens)\n";
  if (tools.empty()) out += "  none\n";
  return std::string(text::trim_end(out));
}

}  // namespace tavik::tui::runner
