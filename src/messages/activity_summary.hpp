#pragma once
// The one line of activity a collapsed group of look-only tool uses is shown as, for example
// "Searched for 3 patterns, read 5 files", in the present tense while the group still runs.
#include <cstdint>
#include <optional>
#include <string>

#include "messages/collapse_accumulator.hpp"

namespace tavik::messages::common {

// Remotely hosted MCP connectors are listed under this prefix; the line names them without it.
inline constexpr std::string_view kHostedConnectorPrefix = "tavik.dev ";

struct ActivitySummary {
  std::string summary;
  bool is_active = false;
  bool live_active = false;
  bool any_failed = false;
  bool dimmed = false;
  bool show_ellipsis = false;
  bool show_expand_hint = true;
  std::uint64_t reads = 0, searches = 0, lists = 0, queries = 0, commands = 0;
};

// None when the group has nothing to show.
std::optional<ActivitySummary> format_activity_summary(const collapse_grouping::CollapseSummary& group);

}  // namespace tavik::messages::common
