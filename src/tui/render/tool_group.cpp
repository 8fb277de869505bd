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

bool is_shell_name(std::string_view name) { return name == "Bash" || name == "PowerShell"; }

// The PreToolUse hooks the engine ran for the group's calls, summed up.
cg::GroupHooks group_hooks(const std::vector<const ToolSegment*>& tools, const ToolHookTimesMap& hooks) {
  cg::GroupHooks out;
  for (const ToolSegment* t : tools) {
    auto it = hooks.find(t->id);
    if (it == hooks.end()) continue;
    for (const auto& run : it->second) {
      ++out.count;
      out.total_ms = out.total_ms.value_or(0) + run.duration_ms;
      out.runs.push_back({run.name, run.duration_ms});
    }
  }
  return out;
}

// Whole seconds since the interface saw the call start; 0 while it waits for the user's answer,
// when the interface never saw it start, or when the clock reads earlier than the start (a clock
// set back).
std::uint64_t elapsed_seconds(const ToolSegment& t, const ToolGroupRoad& road) {
  if (!t.started_at_ms || road.now_ms < *t.started_at_ms) return 0;
  if (!road.waiting_call.empty() && road.waiting_call == t.id) return 0;
  return (road.now_ms - *t.started_at_ms) / 1000;
}

// What a running call is doing: a shell command's progress, or the item it works on.
cg::LiveToolRecord running_record(const ToolSegment& t, cg::CollapseKind kind, const ToolGroupRoad& road) {
  if (is_shell_name(t.name))
    return {.id = t.id,
            .activity = cg::ShellProgress{elapsed_seconds(t, road), t.streamed_lines},
            .preferred_text = std::nullopt,
            .quoted_text = std::nullopt,
            .fallback_text = std::nullopt};
  return {.id = t.id,
          .activity = std::string(),
          .preferred_text = std::move(kind.path),
          .quoted_text = std::move(kind.pattern),
          .fallback_text = std::move(kind.detail)};
}

// A group's summary: the folded row of the live group or of the transcript's group.
std::uint16_t render_folded(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                            const ThemeStyles& styles, bool live, const ToolGroupRoad& road,
                            const ToolHookTimesMap& hooks) {
  if (tools.empty() || area.is_empty()) return 0;
  auto group = folded_tool_group(tools, road, hooks);
  if (!group) return 0;
  // A finished group of the transcript no longer waits on a call, so its bullet does not blink.
  const bool pending = !road.finished && group->summary.is_active;
  return render_group_summary(group->summary, area, buf, styles, false, live, group->any_failed, pending);
}

ToolGroupRoad road_of(const TranscriptRenderOptions& options, bool finished) {
  ToolGroupRoad road{.finished = finished, .now_ms = options.now_ms};
  if (options.permission_tool_use_id) road.waiting_call = *options.permission_tool_use_id;
  return road;
}

}  // namespace

cg::CollapseSummary tool_group_summary(const std::vector<const ToolSegment*>& tools, const ToolGroupRoad& road,
                                       const ToolHookTimesMap& hooks) {
  cg::CollapseAccumulator acc;
  if (road.finished) {
    // A group of the transcript is summed up as it ended: each call done or failed, in the past
    // tense, with no running record, shell detail or hook time.
    for (const ToolSegment* t : tools) {
      acc.add_tool_use(t->id, cg::classify_tool_use(t->name, tool_input_value(*t), {}, false), 1);
      acc.set_key_state(t->id, t->status == ToolSegmentStatus::Failed ? 2 : 1);
    }
    return std::move(acc).finish({});
  }
  bool active = false;
  std::vector<cg::LiveToolRecord> records;
  for (const ToolSegment* t : tools) {
    const json::Value input = tool_input_value(*t);
    cg::CollapseKind kind = cg::classify_tool_use(t->name, input, {}, false);
    acc.add_tool_use(t->id, kind, 1);
    const bool running = is_running(t->status);
    if (!running) acc.set_key_state(t->id, t->status == ToolSegmentStatus::Completed ? 1 : 2);
    active = active || running;
    if (running) records.push_back(running_record(*t, std::move(kind), road));
  }
  // The live records name what each running call is doing; the shell suffix (time, lines) is
  // left to the call's own row.
  return std::move(acc).finish({.active = active,
                                .live = true,
                                .include_shell_details = false,
                                .live_records = std::move(records),
                                .hooks = group_hooks(tools, hooks)});
}

std::optional<FoldedToolGroup> folded_tool_group(const std::vector<const ToolSegment*>& tools,
                                                 const ToolGroupRoad& road, const ToolHookTimesMap& hooks) {
  auto summary = messages::common::format_activity_summary(tool_group_summary(tools, road, hooks));
  if (!summary || summary->summary.empty()) return std::nullopt;
  // The hooks' time is told under the line, after what the group works on.
  if (summary->hook_summary) summary->detail_lines.push_back(*summary->hook_summary);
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
  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(width, 2), 1);
  std::uint16_t rows = transcript_segments::wrapped_line_count(
      transcript::strip_hyperlinks(group_summary_text(summary, hint_suppressed)), text_width);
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
    if (used >= area.height) break;
    line.style = styles.muted_italic;
    std::string plain;
    for (const term::Span& span : line.spans) plain += span.content;
    const term::Rect rest{area.x, term::sat_add(area.y, used), area.width, term::sat_sub(area.height, used)};
    used = term::sat_add(used, tool_helpers::draw_bullet_row({std::move(line)}, plain, "\u23bf", styles.muted_italic,
                                                             rest, buf));
  }
  return used;
}

std::uint16_t render_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                const ThemeStyles& styles, bool live, const TranscriptRenderOptions& options) {
  return render_folded(tools, area, buf, styles, live, road_of(options, true), options.hooks());
}

std::uint16_t render_live_tool_group(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                                     const ThemeStyles& styles, bool live, const TranscriptRenderOptions& options) {
  return render_folded(tools, area, buf, styles, live, road_of(options, false), options.hooks());
}

bool is_running_shell_call(const ToolSegment& tool) { return is_shell_name(tool.name) && is_running(tool.status); }

}  // namespace tavik::tui::transcript
