#include "api/prune_stats.hpp"

#include "platform/text/text.hpp"

namespace tavik::api {

// One line: /prune stats puts it under its level line and /compact after "Cumulative stats: ",
// and a leading line break would leave a blank row in the one and split the other.
std::string to_string(const PruneStats& stats) {
  std::string out = "Requests: " + std::to_string(stats.requests_seen);
  out += " | Tool results cleared: " + std::to_string(stats.tool_results_cleared);
  out += " | Duplicates removed: " + std::to_string(stats.duplicates_removed);
  out += " | Error inputs purged: " + std::to_string(stats.error_inputs_purged);
  out += " | Thinking cleared: " + std::to_string(stats.thinking_cleared);
  out += " | Messages truncated: " + std::to_string(stats.messages_truncated);
  return out;
}

namespace agent_view_summary {

namespace {

constexpr std::size_t kMaxLines = 5;
constexpr std::size_t kMaxChars = 240;

std::string_view status_label(protocol::PlanEntryStatus status) {
  switch (status) {
    case protocol::PlanEntryStatus::Pending:
      return "pending";
    case protocol::PlanEntryStatus::InProgress:
      return "running";
    case protocol::PlanEntryStatus::Completed:
      return "completed";
  }
  return "pending";
}

}  // namespace

std::vector<std::string> plan_lines(std::span<const protocol::PlanEntry> entries) {
  std::vector<std::string> lines;
  const std::size_t looked_at = std::min(entries.size(), kMaxLines);
  for (std::size_t i = 0; i < looked_at; ++i) {
    std::string collapsed = text::collapse_white_space(entries[i].content);
    if (collapsed.empty()) continue;
    std::string line(status_label(entries[i].status));
    line += ": ";
    if (text::scalar_count(collapsed) > kMaxChars) {
      line += text::take_scalars(collapsed, kMaxChars);
      line += "...";
    } else {
      line += collapsed;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace agent_view_summary

}  // namespace tavik::api
