#include "tui/runner/status_report.hpp"

#include <vector>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner {

std::string status_text(const StatusFacts& f) {
  std::vector<std::string> lines{
      "Session status",
      "provider: " + f.provider,
      "model: " + f.model,
      "cwd: " + f.cwd,
      std::string("ui mode: ") + (f.inline_mode ? "Inline" : "Screen"),
      "vim mode: " + f.vim_mode,
      std::string("MCP client: ") + (f.mcp_client ? "present" : "not connected"),
      "active agents: " + std::to_string(f.active_agents),
      "active background tasks: " + std::to_string(f.active_tasks),
  };
  if (f.session_title && !f.session_title->empty()) lines.push_back("session title: " + *f.session_title);
  if (f.ultraplan_phase) lines.push_back("ultraplan: " + *f.ultraplan_phase);
  lines.emplace_back();
  lines.emplace_back("Update status");
  for (std::string_view line : text::split_lines(f.update_status)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return text::join(lines, "\n");
}

}  // namespace tavik::tui::runner
