#pragma once
// The rows of a collapsed group of look-only tool uses: its activity line with the detail under
// it, or, expanded, one row per tool use (coloured by its state) with the group's hook runs and
// the memory files it read.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "messages/activity_summary.hpp"
#include "messages/collapse_accumulator.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages {

namespace collapse_grouping {

enum class ItemState : std::uint8_t { Completed, Failed, Pending };

struct ExpandedItem {
  std::string text;
  std::optional<std::string> path;
  std::optional<std::string> pattern;
  std::optional<std::string> description;  // only a tool use that completed without failure has one
  ItemState state = ItemState::Pending;
};

// One item per record whose activity is a text (running shell progress is left out), in order.
std::vector<ExpandedItem> expanded_items(const std::vector<LiveToolRecord>& records,
                                         const std::set<std::string>& completed, const std::set<std::string>& failed,
                                         const std::set<std::string>& pending);

// The items' rows ("text (path) [pattern]" in error, warning or plain by state; a completed
// item's description under it, dim), then the hook summary, the hook lines and the memory files.
std::vector<term::Line> expanded_item_rows(const std::vector<ExpandedItem>& items,
                                           const std::optional<std::string>& hook_summary,
                                           const std::vector<std::string>& hook_lines,
                                           const std::vector<std::pair<std::string, std::string>>& memory_files,
                                           const RowStyles& styles);

}  // namespace collapse_grouping

namespace common {

struct ExpandedActivity {
  std::vector<collapse_grouping::ExpandedItem> items;
  std::optional<std::string> hook_summary;
  std::vector<std::string> hook_lines;                              // "name (0.3s)"
  std::vector<std::pair<std::string, std::string>> memory_files;  // file name, text
  std::uint64_t reads = 0, searches = 0, lists = 0, queries = 0, commands = 0;
};

using CollapsedActivityDisplay = std::variant<std::monostate, ActivitySummary, ExpandedActivity>;

// The group's display: expanded when the group says so, else its activity line (or nothing).
CollapsedActivityDisplay format_activity_display(const collapse_grouping::CollapseSummary& group);

// The last component of a path; the whole path when it has none (a root, or one ending in "..").
std::string file_name_text(std::string_view path);

}  // namespace common

// One single-span row each: the line ("..." while running, dim once done), its detail lines and
// hook summary dim; or the expanded rows.
std::vector<term::Line> render_activity_rows(const common::CollapsedActivityDisplay& display, const RowStyles& styles);

}  // namespace tavik::messages
