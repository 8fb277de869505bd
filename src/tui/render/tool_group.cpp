/*
 * Turns a list of tool calls into one activity line and draws it, in stages that can also be used
 * apart. The calls are fed to an accumulator, its result is formatted into an activity summary,
 * and drawing then works from that summary alone. Both group renderers run the same path and
 * differ in one flag, which decides whether the calls are read as ended or as they stand now. The
 * height function repeats the text and blank-line choices of the drawing without a buffer, so the
 * two have to change together. Nothing is kept between calls: the blink comes from the clock in
 * the styles.
 */
#include "tui/render/tool_group.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "design-system/shortcut_hint.hpp"
#include "messages/activity_summary.hpp"
#include "messages/collapse_kind.hpp"
#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "tui/render/overlay.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/state/tool_class.hpp"

namespace tavik::tui::transcript {

namespace {

namespace cg = messages::collapse_grouping;

// A group's summary: the folded row of the live group or of the transcript's group.
std::uint16_t render_folded(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                            const ThemeStyles& styles, bool live, const ToolGroupRoad& road) {
  if (tools.empty() || area.is_empty()) return 0;
  auto group = folded_tool_group(tools, road);
  if (!group) return 0;
  // A finished group of the transcript no longer waits on a call, so its bullet does not blink.
  const bool pending = !road.finished && group->summary.is_active;
  return render_group_summary(group->summary, area, buf, styles, false, live, group->any_failed, pending);
}

}  // namespace

cg::CollapseSummary tool_group_summary(const std::vector<const ToolSegment*>& tools, const ToolGroupRoad& road) {
  cg::CollapseAccumulator acc;
  if (road.finished) {
    // A group of the transcript is summed up as it ended: each call done or failed, in the past
    // tense.
    for (const ToolSegment* t : tools) {
      acc.add_tool_use(t->id, cg::classify_tool_use(t->name, tool_input_value(*t), {}, false), 1);
      // Key state 2 marks a failed call and 1 any other. A call whose status still reads as
      // running is thus entered as done here.
      acc.set_key_state(t->id, t->status == ToolSegmentStatus::Failed ? 2 : 1);
    }
    return std::move(acc).finish({});
  }
  // The live group tells only whether a call still runs; what it works on is the latest call's
  // item, and each call's own progress stays with the call's row when the group is expanded.
  bool active = false;
  for (const ToolSegment* t : tools) {
    acc.add_tool_use(t->id, cg::classify_tool_use(t->name, tool_input_value(*t), {}, false), 1);
    // A running call gets no key state and only makes the group active. Among the rest just
    // Completed is marked 1, so any other status counts as failed.
    if (is_running(t->status))
      active = true;
    else
      acc.set_key_state(t->id, t->status == ToolSegmentStatus::Completed ? 1 : 2);
  }
  return std::move(acc).finish({.active = active, .live = true});
}

std::optional<FoldedToolGroup> folded_tool_group(const std::vector<const ToolSegment*>& tools,
                                                 const ToolGroupRoad& road) {
  auto summary = messages::common::format_activity_summary(tool_group_summary(tools, road));
  if (!summary || summary->summary.empty()) return std::nullopt;
  // The flag is copied out before the summary is moved from.
  const bool failed = summary->any_failed;
  return FoldedToolGroup{std::move(*summary), failed};
}

std::string group_summary_text(const messages::common::ActivitySummary& summary, bool hint_suppressed) {
  std::string text = summary.summary;
  if (summary.show_ellipsis) text += "\u2026";
  if (!hint_suppressed && summary.show_expand_hint)
    text += " (" + design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
  return text;
}

std::uint16_t group_summary_height(const messages::common::ActivitySummary& summary, std::uint16_t width,
                                   bool hint_suppressed, bool live) {
  if (width == 0) return 0;
  // Two columns go to the bullet. The floor of 1 leaves a width to wrap at in a very narrow area:
  // width 80 wraps at 78, width 1 at 1.
  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(width, 2), 1);
  std::uint16_t rows = transcript_segments::wrapped_line_count(
      transcript::strip_hyperlinks(group_summary_text(summary, hint_suppressed)), text_width);
  // The same blank test stands in render_group_summary. Changing only one of them would make the
  // measured height differ from the rows drawn.
  if (live)
    for (const std::string& d : summary.detail_lines)
      if (!text::is_blank(d)) rows = term::sat_add(rows, transcript_segments::wrapped_line_count(d, text_width));
  return rows;
}

std::uint16_t render_group_summary(const messages::common::ActivitySummary& summary, term::Rect area,
                                   term::Buffer& buf, const ThemeStyles& styles, bool hint_suppressed, bool live,
                                   bool failed, bool pending) {
  if (area.is_empty()) return 0;
  term::Style glyph = styles.muted;
  // A failure wins over the blink, so a group with a failed call stays red while others run.
  // Otherwise the bullet is dimmed in odd seconds: 2500 ms gives 2 and plain muted, 3200 ms gives
  // 3 and dim.
  if (failed)
    glyph = styles.error_bold;
  else if (pending && (styles.clock_ms / 1000) % 2 == 1)
    glyph = styles.muted.dim();
  const std::string text = group_summary_text(summary, hint_suppressed);
  std::uint16_t used = tool_helpers::draw_bullet_row(
      {term::Line(term::Span(text, summary.dimmed ? styles.muted : styles.plain))}, text, "\u25cf", glyph, area, buf);
  if (!live) return used;
  std::vector<std::string> texts;
  for (const std::string& d : summary.detail_lines)
    if (!text::is_blank(d)) texts.push_back(d);
  for (term::Line& line : messages::common::activity_detail_lines(std::nullopt, texts, {}, {})) {
    // Details that no longer fit are dropped, and `rest` below never starts past the area's
    // bottom.
    if (used >= area.height) break;
    line.style = styles.muted_italic;
    // The bullet row wants the plain text beside the styled line, so it is gathered from the spans
    // before the line is moved away.
    std::string plain;
    for (const term::Span& span : line.spans) plain += span.content;
    const term::Rect rest{area.x, term::sat_add(area.y, used), area.width, term::sat_sub(area.height, used)};
    used = term::sat_add(used, tool_helpers::draw_bullet_row({std::move(line)}, plain, "\u23bf", styles.muted_italic,
                                                             rest, buf));
  }
  return used;
}

std::uint16_t render_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                const ThemeStyles& styles, bool live) {
  // With `finished` set the bullet cannot blink, even when `live` asks for the details.
  return render_folded(tools, area, buf, styles, live, {.finished = true});
}

std::uint16_t render_live_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                     const ThemeStyles& styles, bool live) {
  return render_folded(tools, area, buf, styles, live, {.finished = false});
}

}  // namespace tavik::tui::transcript
