/*
 * Lays out a group of tool calls as a count row and one status row per entry, in the group's
 * order.
 */
#include "messages/grouped_tool_use.hpp"

namespace tavik::messages::common {

std::vector<term::Line> task_status_label(const GroupedToolUseDisplay& group, const RowStyles& styles) {
  std::vector<term::Line> rows;
  rows.emplace_back(term::Span(group.title + " (" + std::to_string(group.entries.size()) + ")", styles.accent));
  for (const GroupedToolUseEntry& e : group.entries) {
    // Failure outranks the other flags in both word and colour; with no flag set the entry reads
    // "queued" and is dim.
    const std::string_view word = e.failed ? "error" : e.done ? "done" : e.running ? "running" : "queued";
    const term::Style& style = e.failed ? styles.error : e.running ? styles.warning : styles.dim;
    rows.emplace_back(term::Span("  " + e.label + " [" + std::string(word) + "]", style));
  }
  return rows;
}

}  // namespace tavik::messages::common
