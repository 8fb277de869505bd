#pragma once
// A run of look-only calls (reads, searches, listings, shell commands that only look) shown as one
// group, live below the transcript and finished in it alike. This file decides what the group says
// (its activity line and the item it works on) and draws it as one bullet row: the summary, "…"
// while it runs and the expand hint, with what it works on under it while it is the live group. No spinner and no checklist: the bullet's blink tells that it runs.
//
//   auto summary = transcript::tool_group_summary(tools, {.finished = true});
//   std::uint16_t rows = transcript::render_tool_group(tools, area, buf, styles, true);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/activity_summary.hpp"
#include "messages/collapse_accumulator.hpp"
#include "term/buffer.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui::transcript {

struct ToolGroupRoad {
  // Drawn as a group of the finished transcript: summed up as it ended, in the past tense.
  bool finished = false;
};

// The group's calls gathered for the activity line. A group of the running turn is present tense
// while one of its calls runs; a finished one reads as it ended.
messages::collapse_grouping::CollapseSummary tool_group_summary(const std::vector<const ToolSegment*>& tools,
                                                                const ToolGroupRoad& road);

// The group folded: its activity summary and whether one of its calls failed. None when the
// group has nothing to say.
struct FoldedToolGroup {
  messages::common::ActivitySummary summary;
  bool any_failed = false;
};
std::optional<FoldedToolGroup> folded_tool_group(const std::vector<const ToolSegment*>& tools,
                                                 const ToolGroupRoad& road);

// The row's text: the summary, "…" while the group runs, then " (Ctrl+O to expand)" unless the
// hint is suppressed.
std::string group_summary_text(const messages::common::ActivitySummary& summary, bool hint_suppressed);
// Rows the summary takes at `width`: its row wrapped beside the bullet, and, when `live`, each
// detail line that says something.
std::uint16_t group_summary_height(const messages::common::ActivitySummary& summary, std::uint16_t width,
                                   bool hint_suppressed, bool live);
// Draws the summary row ("●" red when `failed`, blinking while `pending`; the text muted for a
// finished group) and, when `live`, each detail line that says something behind "⎿". Returns the
// rows used, 0 for an empty area.
std::uint16_t render_group_summary(const messages::common::ActivitySummary& summary, term::Rect area,
                                   term::Buffer& buf, const ThemeStyles& styles, bool hint_suppressed, bool live,
                                   bool failed, bool pending);

// Draws the folded group into `area` and returns the rows it used (clipped to the area). A
// finished group of the transcript passes `live` for the last group of the running turn, which
// then shows its details as the live one below the transcript does.
std::uint16_t render_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                const ThemeStyles& styles, bool live);
// A group of the running turn, summed up as it stands. Only `live`, the last collapsible item of
// the overlay, shows its details under the summary.
std::uint16_t render_live_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                     const ThemeStyles& styles, bool live);

// Whether a call is a shell command still running, whose row changes as time passes.
bool is_running_shell_call(const ToolSegment& tool);

}  // namespace tavik::tui::transcript
