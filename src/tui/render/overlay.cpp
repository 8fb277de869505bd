/*
 * Draws the segments of a reply that is still streaming, or measures them when drawing is off.
 * Segments are first grouped into items, where a run of collapsible tool calls becomes one group,
 * and the items are then stacked from the top with a blank row between those that take space. A
 * running row count places each item and decides when the area is full. In the compact view a
 * group is drawn as one unit and an expand hint may follow the last item; in a verbose view the
 * group's members are drawn one by one.
 */
#include "tui/render/overlay.hpp"

#include <optional>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/render/message_items.hpp"
#include "tui/render/projection.hpp"
#include "tui/render/result_lines.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_group.hpp"
#include "tui/state/tool_class.hpp"
#include "design-system/shortcut_hint.hpp"

namespace tavik::tui {

namespace {

bool blank_text(const StreamSegment& s) {
  const auto* t = std::get_if<TextSegment>(&s);
  return t && text::is_blank(t->text);
}

std::string_view kind_name(const OverlayItem& item) {
  // The names are looked up by the variant's index, so their order must follow the order of
  // OverlayItem's alternatives.
  static constexpr std::string_view kNames[] = {"Text", "Thinking", "SingleTool", "Collapsed"};
  return kNames[item.index()];
}

// Streamed text is wrapped in an assistant message and projected like a finished entry. The index
// gives each text item of one overlay a different uuid.
std::uint16_t render_stream_text(std::size_t index, std::string_view text, term::Rect area, term::Buffer& buf,
                                 const ThemeStyles& styles, std::uint8_t verbose, bool draw) {
  if (area.is_empty()) return 0;
  protocol::AssistantMessage m;
  m.uuid = "stream-text-" + std::to_string(index);
  m.message.content.push_back(protocol::AssistantTextBlock{std::string(text)});
  auto projected = transcript::project_entry(protocol::Message(std::move(m)), area.width, verbose, false, std::nullopt,
                                             false, styles.clock_ms);
  if (!projected) return 1;
  return transcript::render_projected(*projected, area, buf, draw);
}

// Tells which members of a group take no rows, so that no separator is drawn for their sake. A
// tool call counts as non-empty.
bool member_empty(const OverlayMember& m) {
  if (m.kind == OverlayMember::Kind::BlankText) return true;
  if (m.kind == OverlayMember::Kind::Thinking) {
    const auto& th = std::get<ThinkSegment>(*m.segment);
    for (std::string_view l : split_into_slices(th.text, '\n'))
      if (!text::is_blank(l)) return false;
    return true;
  }
  return false;
}

}  // namespace

namespace transcript {

json::Value tool_input_value(const ToolSegment& tool) {
  // Input that is missing or not an object gives a default-constructed value.
  return tool.raw_input && tool.raw_input->is_object() ? *tool.raw_input : json::Value();
}

bool is_collapsible_tool(const ToolSegment& tool) { return state::tool_collapse_class(tool) != 0; }

// The items point into segs, so the vector must outlive them and must not be changed while they
// are in use.
std::vector<OverlayItem> build_overlay_items(const std::vector<StreamSegment>& segs) {
  std::vector<OverlayItem> items;
  std::size_t i = 0;
  while (i < segs.size()) {
    const StreamSegment& s = segs[i];
    if (const auto* t = std::get_if<TextSegment>(&s)) {
      items.push_back(OverlayText{t->text});
      ++i;
      continue;
    }
    if (const auto* th = std::get_if<ThinkSegment>(&s)) {
      items.push_back(OverlayThinking{th});
      ++i;
      continue;
    }
    const ToolSegment& tool = std::get<ToolSegment>(s);
    if (!is_collapsible_tool(tool)) {
      items.push_back(OverlaySingleTool{&tool});
      ++i;
      continue;
    }
    // The group is built on trial from the first collapsible call. Blank texts and thinking don't
    // end the run; other text, or a call that can't be collapsed, does.
    OverlayCollapsed group;
    group.tools.push_back(&tool);
    group.members.push_back({OverlayMember::Kind::Tool, &s});
    std::size_t j = i + 1;
    for (; j < segs.size(); ++j) {
      const StreamSegment& n = segs[j];
      if (blank_text(n))
        group.members.push_back({OverlayMember::Kind::BlankText, &n});
      else if (std::holds_alternative<ThinkSegment>(n))
        group.members.push_back({OverlayMember::Kind::Thinking, &n});
      else if (const auto* nt = std::get_if<ToolSegment>(&n); nt && is_collapsible_tool(*nt)) {
        group.tools.push_back(nt);
        group.members.push_back({OverlayMember::Kind::Tool, &n});
      } else
        break;
    }
    // A group needs two calls. Tool, thinking, tool, text gives one group of three members and
    // then the text. Tool, thinking, text gives three separate items: the trial group is dropped
    // and i moves by one, so the thinking is visited again as an item of its own.
    if (group.tools.size() >= 2) {
      items.push_back(std::move(group));
      i = j;
    } else {
      items.push_back(OverlaySingleTool{&tool});
      ++i;
    }
  }
  return items;
}

}  // namespace transcript

namespace render::streaming {

std::uint16_t render_streaming_overlay(const std::vector<StreamSegment>& segments, term::Rect area, term::Buffer& buf,
                                       const ThemeStyles& styles, std::uint8_t verbose, bool draw, bool content_above,
                                       const TranscriptRenderOptions& options) {
  if (area.is_empty()) return 0;
  // Content above costs one separating row, except when drawing into a single row, which the
  // separator would use up entirely.
  std::uint16_t consumed = content_above && !(draw && area.height == 1) ? 1 : 0;
  const auto items = transcript::build_overlay_items(segments);
  const std::size_t n = items.size();

  // The last group or collapsible single call is the live one, and a group is drawn as live only
  // if it holds that place. With a group, a text and a collapsible call, live is 2 and the group
  // at 0 is not live. The loop tests k before decrementing it, which keeps the unsigned index from
  // wrapping when there are no items.
  std::optional<std::size_t> live;
  for (std::size_t k = n; k-- > 0;) {
    if (std::holds_alternative<OverlayCollapsed>(items[k]) ||
        (std::holds_alternative<OverlaySingleTool>(items[k]) &&
         transcript::is_collapsible_tool(*std::get<OverlaySingleTool>(items[k]).tool))) {
      live = k;
      break;
    }
  }

  // The hint belongs to the compact view and is left out when the live item is a group. Otherwise
  // one single call with 1 to 4 result lines is enough to ask for it.
  bool hint = false;
  if (verbose == 0 && n > 0 && !(live && std::holds_alternative<OverlayCollapsed>(items[*live]))) {
    for (const OverlayItem& item : items) {
      const auto* single = std::get_if<OverlaySingleTool>(&item);
      if (!single) continue;
      const ToolSegment& t = *single->tool;
      // A plan up for approval is drawn, but never asks to be expanded.
      if (is_hidden_tool(t.name) || t.name == "ExitPlanMode" || is_workflow_tool(t.name, t.raw_input) ||
          t.name == "Agent")
        continue;
      // A running edit doesn't count towards the hint until its content holds a diff.
      if (t.kind == ToolKind::Edit && is_running(t.status)) {
        bool has_diff = false;
        if (t.content)
          for (const auto& c : *t.content) has_diff = has_diff || c.is<protocol::DiffContent>();
        if (!has_diff) continue;
      }
      const std::size_t lines = tool_helpers::tool_result_line_count(t, options.usage());
      if (lines >= 1 && lines <= 4) {
        hint = true;
        break;
      }
    }
  }

  std::string area_w, area_h, seg_count, blocks;
  if (draw && log::enabled(log::Level::Info, "stream_dbg")) {
    area_w = std::to_string(area.width), area_h = std::to_string(area.height);
    seg_count = std::to_string(segments.size()), blocks = std::to_string(n);
    log::info("stream_dbg", "render_streaming_overlay: begin",
              {{"area_w", area_w}, {"area_h", area_h}, {"segment_count", seg_count}, {"overlay_blocks", blocks}});
  }

  for (std::size_t i = 0; i < n; ++i) {
    // When measuring, each item gets the whole area and the loop doesn't stop at the bottom, so
    // the total can exceed area.height. When drawing, each item gets just the rows below those
    // already consumed.
    term::Rect rect = area;
    if (draw) {
      if (consumed >= area.height) {
        if (log::enabled(log::Level::Debug, "stream_dbg")) {
          std::string idx = std::to_string(i), cnt = std::to_string(n), used = std::to_string(consumed);
          log::debug("stream_dbg", "render_streaming_overlay: viewport full, deferring remaining segments",
                     {{"segment_idx", idx}, {"segment_count", cnt}, {"consumed", used}, {"area_h", area_h}});
        }
        break;
      }
      rect = {area.x, term::sat_add(area.y, consumed), area.width, term::sat_sub(area.height, consumed)};
    }
    const OverlayItem& item = items[i];
    std::uint16_t r = 0;
    if (const auto* t = std::get_if<OverlayText>(&item)) {
      r = text::is_blank(t->text) ? 0 : render_stream_text(i, t->text, rect, buf, styles, verbose, draw);
    } else if (const auto* th = std::get_if<OverlayThinking>(&item)) {
      r = render_thinking_rows(th->segment->text, rect, buf, styles, verbose, draw);
    } else if (const auto* st = std::get_if<OverlaySingleTool>(&item)) {
      // This call has no draw parameter, so a measuring pass hands it buf and the whole area as
      // well.
      r = transcript::render_tool_call(*st->tool, rect, buf, styles, verbose, options);
    } else {
      const auto& group = std::get<OverlayCollapsed>(item);
      if (verbose == 0) {
        r = transcript::render_live_tool_group(group.tools, rect, buf, styles, live == i);
      } else {
        std::uint16_t g = 0;
        for (std::size_t m = 0; m < group.members.size(); ++m) {
          if (draw && g >= rect.height) break;
          term::Rect mr =
              draw ? term::Rect{rect.x, term::sat_add(rect.y, g), rect.width, term::sat_sub(rect.height, g)} : rect;
          const OverlayMember& mem = group.members[m];
          std::uint16_t d = 0;
          if (mem.kind == OverlayMember::Kind::Tool)
            d = transcript::render_tool_call(std::get<ToolSegment>(*mem.segment), mr, buf, styles, verbose, options);
          else if (mem.kind == OverlayMember::Kind::Thinking)
            d = render_thinking_rows(std::get<ThinkSegment>(*mem.segment).text, mr, buf, styles, verbose, draw);
          g = term::sat_add(g, d);
          // A separator follows a member that used rows, provided a later one will show something.
          // A tool followed by blank text and blank thinking gets none, which keeps the group from
          // ending in an empty row.
          bool later = false;
          for (std::size_t k = m + 1; k < group.members.size(); ++k) later = later || !member_empty(group.members[k]);
          if (d > 0 && later && (!draw || g < rect.height)) g = term::sat_add(g, 1);
        }
        r = g;
      }
    }
    if (draw && log::enabled(log::Level::Info, "stream_dbg")) {
      std::string idx = std::to_string(i), used = std::to_string(r), before = std::to_string(consumed),
                  sub_h = std::to_string(rect.height);
      log::info("stream_dbg", "render_streaming_overlay: segment",
                {{"segment_idx", idx},
                 {"kind", kind_name(item)},
                 {"used", used},
                 {"consumed_before", before},
                 {"sub_h", sub_h}});
    }
    consumed = term::sat_add(consumed, r);
    // Items that drew nothing add no separator. In 10 rows, a first item of 4 leaves consumed at
    // 5, so the second can use at most 5.
    if (r > 0 && i + 1 < n) consumed = term::sat_add(consumed, 1);
  }

  // No separator is added after the last item, so the hint sits directly below it; it is dropped
  // when no row is left.
  if (hint && consumed < area.height) {
    term::Rect rect =
        draw ? term::Rect{area.x, term::sat_add(area.y, consumed), area.width, term::sat_sub(area.height, consumed)}
             : area;
    consumed = term::sat_add(consumed, draw_text_rows(design_system::shortcut_hint::hint_text("ctrl+o", "expand"),
                                                      styles.muted_italic, rect, buf));
  }
  // The separating row after the last item that fitted is not drawn, so it is not reported either.
  return draw ? std::min(consumed, area.height) : consumed;
}

}  // namespace render::streaming

}  // namespace tavik::tui
