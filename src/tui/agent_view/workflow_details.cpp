/*
 * Builds the lines from top to bottom in one pass: heading, figures, the optional fields that hold
 * text, then logs and the phase table. A section with nothing to show leaves no heading behind, so
 * the number of lines varies from run to run.
 */
#include "tui/agent_view/workflow_details.hpp"

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/render/workflow_panel.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::agent_view {

namespace {

// The dialogs' cut ("..." past the width) padded to exactly the column.
std::string fit_cell(std::string_view text, std::size_t width) {
  std::string out = screen::text_width::truncate_with_ellipsis(text, width);
  // Padding counts display columns, not bytes, so text with multi-byte characters still lines up:
  // a cut two columns wide in a width of 6 gets four spaces.
  for (std::size_t w = text::display_width(out); w < width; ++w) out += ' ';
  return out;
}

void push_named(std::vector<std::string>& lines, std::string_view name, const std::optional<std::string>& value) {
  // An absent or blank value adds no line at all; a present one is shown whole, without a width
  // cut.
  if (value && !text::is_blank(*value)) lines.push_back(" " + std::string(name) + ": " + *value);
}

}  // namespace

std::vector<std::string> workflow_details_lines(const coordinator::WorkflowTaskDetail& flow,
                                                const std::optional<std::string>& summary) {
  std::vector<std::string> lines;
  lines.push_back(" Workflow: " + flow.name + " \u00b7 run " + flow.run_id);
  // The agent count appears even at 0, while the other two figures need a value above 0: 3 agents,
  // 0 tokens and 5 tool calls give " Stats: 3 agents · 5 tool calls".
  std::vector<std::string> stats = {std::to_string(flow.agent_count) + " agents"};
  if (flow.total_tokens > 0) stats.push_back(std::to_string(flow.total_tokens) + " tokens");
  if (flow.tool_call_count > 0) stats.push_back(std::to_string(flow.tool_call_count) + " tool calls");
  lines.push_back(" Stats: " + text::join(stats, " \u00b7 "));
  push_named(lines, "Summary", summary);
  push_named(lines, "Output", flow.output_path);
  push_named(lines, "Script", flow.script_path);

  std::vector<workflow_progress::WorkflowProgressEntry> entries;
  // An entry that does not parse is skipped, and the rest keep their order for the grouping.
  for (const auto& e : flow.progress)
    if (auto parsed = workflow_progress::parse_entry(e)) entries.push_back(std::move(*parsed));
  const auto grouped = workflow_progress::group_progress(entries);
  if (!grouped.logs.empty()) {
    lines.emplace_back(" Logs:");
    for (const auto& l : grouped.logs) lines.push_back("   \u2022 " + l);
  }
  if (!grouped.groups.empty()) {
    lines.emplace_back(" Phases:");
    for (auto& l : workflow_progress::phase_table_lines(grouped.groups, false, fit_cell)) lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace tavik::tui::agent_view
