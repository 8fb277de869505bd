#pragma once
// The /status report: what the session runs on (provider, model, folder, interface and editing
// modes, MCP, agents, background tasks, the ultraplan run's phase) followed by the update status.
//
//   StatusFacts facts{.provider = "scripted", .model = "m", ...};
//   std::string text = status_text(facts);  // "Session status\nprovider: scripted\n..."

#include <cstddef>
#include <optional>
#include <string>

namespace tavik::tui::runner {

struct StatusFacts {
  std::string provider;
  std::string model;
  std::string cwd;
  bool inline_mode = false;
  std::string vim_mode = "disabled";  // "disabled", "INSERT" or "NORMAL"
  bool mcp_client = false;
  std::size_t active_agents = 0;
  std::size_t active_tasks = 0;  // background tasks pending or running
  std::optional<std::string> session_title;
  std::optional<std::string> ultraplan_phase;  // the active run's phase, "PlanModeActive" ...; none: no run
  std::string update_status;  // the update status lines
};

std::string status_text(const StatusFacts& facts);

}  // namespace tavik::tui::runner
