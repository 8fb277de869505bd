#pragma once
// The one line of activity a collapsed group of look-only tool uses is shown as, for example
// "Searched for 3 patterns, read 5 files", in the present tense while the group still runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/collapse_accumulator.hpp"

namespace tavik::messages::common {

// Remotely hosted MCP connectors are listed under this prefix; the line names them without it.
inline constexpr std::string_view kHostedConnectorPrefix = "tavik.dev ";

struct ActivitySummary {
  std::string summary;
  // The item the group is busy with or dealt with last, one entry per line; a running shell
  // command's time and line count end the last line when shell details are asked for.
  std::vector<std::string> detail_lines;
  std::optional<std::string> label;
  std::optional<std::string> hook_summary;  // "Ran 2 PreToolUse hooks (1.5s)"
  bool is_active = false;
  bool live_active = false;
  bool any_failed = false;
  bool dimmed = false;
  bool show_ellipsis = false;
  bool show_expand_hint = true;
  std::uint64_t reads = 0, searches = 0, lists = 0, queries = 0, commands = 0;
};

// Seconds with one decimal and "s": 1500 gives "1.5s"; an exact tie rounds to the even digit.
std::string secs(std::uint64_t ms);

// "Ran 2 PreToolUse hooks (1.5s)".
std::string hook_summary_text(std::uint64_t count, std::uint64_t total_ms);

// Appends label + " " + item to the clauses, the label's first character raised when it opens the line.
void push_labelled_item(std::vector<std::string>& parts, std::string_view label, std::string_view item);

// The recall, search and write clauses of the user's memory, or of team memory when `team` is set;
// `has_parts` says whether a clause already precedes them.
void push_memory_clauses(std::vector<std::string>& parts, bool has_parts, bool active, std::uint64_t recalls,
                         std::uint64_t searches, std::uint64_t writes, bool team);

// None when the group has nothing to show.
std::optional<ActivitySummary> format_activity_summary(const collapse_grouping::CollapseSummary& group);

}  // namespace tavik::messages::common
