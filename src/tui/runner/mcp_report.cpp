#include "tui/runner/mcp_report.hpp"

#include <string_view>

#include "platform/text/compact_count.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {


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

std::string mcp_report(bool client_present, const Result<std::vector<mcp::McpServerDefinition>>& configured,
                       const std::vector<ToolEstimate>& tools) {
  std::string out = "MCP status\n";
  out += std::string("client: ") + (client_present ? "present" : "not connected") + "\n";
  if (!configured) {
    out += "configured servers: error loading config: " + configured.error().one_line() + "\n";
  } else {
    out += "configured servers: " + std::to_string(configured->size()) + "\n";
    for (const mcp::McpServerDefinition& def : *configured) out += server_line(def) + "\n";
    if (configured->empty()) out += "  none\n";
  }
  out += "loaded MCP tools: " + std::to_string(tools.size()) + "\n";
  for (const ToolEstimate& tool : tools)
    out += "  - " + tool.name + " (~" + text::format_compact_count(tool.tokens) + " tokens)\n";
  if (tools.empty()) out += "  none\n";
  return std::string(text::trim_end(out));
}

}  // namespace tavik::tui::runner
