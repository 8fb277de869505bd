#pragma once
// A run of look-only calls (reads, searches, listings, shell commands that only look) shown as one
// group, live below the transcript and finished in it alike. This file decides what the group says
// (its activity line, what a running call works on, a running shell command's time and output
// lines, the hooks' time) and draws it as the message renderer's progress block, so the live
// group and the finished one are one widget.
//
//   auto summary = transcript::tool_group_summary(tools, {.live = true, .now_ms = options.now_ms}, hooks);
//   std::uint16_t rows = transcript::render_tool_group(tools, area, buf, styles, true, options);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/widget_node.hpp"
#include "messages/collapse_accumulator.hpp"
#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui::transcript {

struct ToolGroupRoad {
  // Drawn as a group of the finished transcript: summed up as it ended, in the past tense.
  bool finished = false;
  // The interface's clock, which a running shell command's time is counted against.
  std::uint64_t now_ms = 0;
  // The call a permission question waits for: it has not run yet, so it has run no time.
  std::string_view waiting_call;
};

// The group's calls gathered for the activity line: a running call names the item it works on,
// a running shell command reports how long it has run since the interface saw it start and how
// many lines of output it has streamed.
messages::collapse_grouping::CollapseSummary tool_group_summary(const std::vector<const ToolSegment*>& tools,
                                                                const ToolGroupRoad& road,
                                                                const ToolHookTimesMap& hooks);

// The group folded: the node its line is drawn with ("Read 2 files, searched for 1 pattern", "…"
// while it runs, the expand hint) and, with `details`, the lines under it: what it works on (or
// dealt with last) and the hooks' time. None when the group has nothing to say.
struct FoldedToolGroup {
  message::WidgetNode line;
  std::vector<std::string> details;
};
std::optional<FoldedToolGroup> folded_tool_group(const std::vector<const ToolSegment*>& tools,
                                                 const ThemeStyles& styles, bool details, const ToolGroupRoad& road,
                                                 const ToolHookTimesMap& hooks);

// Draws the folded group into `area` and returns the rows it used (clipped to the area). A
// finished group of the transcript passes `live` for the last group of the running turn, which
// then shows its details as the live one below the transcript does.
std::uint16_t render_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                const ThemeStyles& styles, bool live, const TranscriptRenderOptions& options);
// A group of the running turn, summed up as it stands. Only `live`, the last collapsible item of
// the overlay, shows its details under the summary.
std::uint16_t render_live_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                     const ThemeStyles& styles, bool live, const TranscriptRenderOptions& options);

// Whether a call is a shell command still running, whose row changes as time passes.
bool is_running_shell_call(const ToolSegment& tool);

}  // namespace tavik::tui::transcript
