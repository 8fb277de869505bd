#include "tui/render/tool_group.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "design-system/shortcut_hint.hpp"
#include "messages/activity_rows.hpp"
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

message::NodeStyles node_styles(const ThemeStyles& styles) {
  return {styles.plain, styles.muted, styles.error_bold, styles.warning_text, styles.bold};
}

std::uint16_t draw_node(message::WidgetNode node, term::Rect area, term::Buffer& buf) {
  if (area.is_empty()) return 0;
  const std::uint16_t used = std::min(area.height, node.height(area.width));
  const term::Rect drawn{area.x, area.y, area.width, used};
  clear_area(drawn, buf);
  std::move(node).render(drawn, buf);
  return used;
}

// The activity line, then each detail line that says something behind "⎿", as far as rows remain.
// The detail lines are the ones every activity summary is built with; this road only gives them
// its muted italics.
std::uint16_t render_folded(const std::vector<const ToolSegment*>& tools, term::Rect area, term::Buffer& buf,
                            const ThemeStyles& styles, bool details, const ToolGroupRoad& road,
                            const ToolHookTimesMap& hooks) {
  if (tools.empty() || area.is_empty()) return 0;
  auto group = folded_tool_group(tools, styles, details, road, hooks);
  if (!group) return 0;
  std::uint16_t used = draw_node(std::move(group->line), area, buf);
  std::vector<std::string> texts;
  for (std::string& d : group->details)
    if (!text::is_blank(d)) texts.push_back(std::move(d));
  for (term::Line& line : messages::common::activity_detail_lines(std::nullopt, texts, {}, node_styles(styles))) {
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
                                                 const ThemeStyles& styles, bool details, const ToolGroupRoad& road,
                                                 const ToolHookTimesMap& hooks) {
  const auto summary = messages::common::format_activity_summary(tool_group_summary(tools, road, hooks));
  if (!summary || summary->summary.empty()) return std::nullopt;
  // "…" goes before the hint, where the block would put its own "..." after it: both stay in the
  // title, and the block adds no mark of its own.
  message::ActivitySummaryLine line;
  line.title = summary->summary;
  if (summary->show_ellipsis) line.title += "\u2026";
  if (summary->show_expand_hint)
    line.title += " (" + design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
  std::vector<std::string> detail_lines;
  if (details) {
    detail_lines = summary->detail_lines;
    if (summary->hook_summary) detail_lines.push_back(*summary->hook_summary);
  }
  line.running = summary->is_active;
  line.dim_title = summary->dimmed;
  const term::Style bullet =
      summary->any_failed
          ? styles.error_bold
          : tool_helpers::bullet_style(
                summary->is_active ? ToolSegmentStatus::InProgress : ToolSegmentStatus::Completed, styles);
  return FoldedToolGroup{message::WidgetNode(message::ProgressBlockNode{.summary = std::move(line),
                                                                         .glyph = "\u25cf",
                                                                         .styles = node_styles(styles),
                                                                         .glyph_style = bullet,
                                                                         .animate = summary->live_active}),
                         std::move(detail_lines)};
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
