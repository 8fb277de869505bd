/*
 * Draws a finished transcript entry by choosing one of three ways: call by call for entries made
 * of tool calls, a bulleted block for a lone generated image, and projection for the rest. The
 * choice is made from the entry's blocks before anything is drawn, and the blink-clock query
 * repeats the same test so that it agrees with the drawing. Tool-use blocks are first converted to
 * the record that live calls use, which lets one renderer serve both. Thinking text has its own
 * routine here, which can also just measure its height.
 */
#include "tui/render/message_items.hpp"

#include <algorithm>

#include "message/markdown_render.hpp"
#include "platform/text/text.hpp"
#include "tui/render/projection.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "design-system/shortcut_hint.hpp"

namespace tavik::tui {

namespace {

using namespace protocol;

// Non-blank text, an image or an unclassified block rules this way out, because tool_road has no
// branch that would draw it. Thinking blocks neither rule it out nor suffice: at least one tool
// use must yield a view. The finished flag passed here doesn't matter, since it changes a view's
// status and not whether there is one.
bool takes_tool_road(const AssistantMessage& m) {
  bool any_view = false;
  for (const auto& b : m.message.content) {
    if (const auto* t = b.get_if<AssistantTextBlock>()) {
      if (!text::is_blank(t->text)) return false;
    } else if (b.is<AssistantGeneratedImageBlock>() || b.is<AssistantOtherBlock>()) {
      return false;
    } else if (const auto* u = b.get_if<AssistantToolUseBlock>()) {
      any_view = any_view || transcript::tool_call_view(*u, false).has_value();
    }
  }
  return any_view;
}

// Stacks the blocks downwards, with rows as the offset of the next free row. Each block gets the
// rest of the area, and the loop ends once the area is full.
std::uint16_t tool_road(const AssistantMessage& m, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                        std::uint8_t verbose, bool leading_gap, const std::optional<std::string>& key,
                        const TranscriptRenderOptions& options) {
  std::uint16_t rows = 0;
  bool drawn_before = false;
  for (std::size_t i = 0; i < m.message.content.size() && rows < area.height; ++i) {
    const auto& b = m.message.content[i];
    const std::uint16_t left = term::sat_sub(area.height, rows);
    const term::Rect rest{area.x, term::sat_add(area.y, rows), area.width, left};
    if (const auto* th = b.get_if<AssistantThinkingBlock>()) {
      if (transcript::is_thinking_hidden(key, m.uuid, i)) continue;
      std::uint16_t r = render::streaming::render_thinking_rows(th->thinking, rest, buf, styles, verbose, true);
      rows = term::sat_add(rows, r);
      drawn_before = drawn_before || r > 0;
    } else if (b.is<AssistantRedactedThinkingBlock>()) {
      if (transcript::is_thinking_hidden(key, m.uuid, i)) continue;
      // A redacted block is wrapped in a message of its own and sent back through
      // render_message_items. That can't recurse again, because a message without a tool use
      // doesn't take this road.
      AssistantMessage one;
      one.uuid = m.uuid;
      one.message.content.push_back(b);
      rows = term::sat_add(rows, transcript::render_message_items(Message(std::move(one)), rest, buf, styles, verbose,
                                                                  false, key, options));
    } else if (const auto* u = b.get_if<AssistantToolUseBlock>()) {
      auto view = transcript::tool_call_view(*u, true);
      if (!view) continue;
      // A call gets a blank row above it if a thinking text or a call was drawn before, or if it
      // is the first output and the caller asked for a gap. With 1 row left and a gap due, the
      // next check skips the call, since the gap alone would fill the space.
      const std::uint16_t gap = (drawn_before || (rows == 0 && leading_gap)) ? 1 : 0;
      if (left < gap + 1) continue;
      std::uint16_t r = transcript::render_tool_call(
          *view, {area.x, term::sat_add(rest.y, gap), area.width, std::uint16_t(left - gap)}, buf, styles, verbose,
          options);
      rows = std::min<std::uint16_t>(term::sat_add(rows, term::sat_add(gap, r)), area.height);
      drawn_before = true;
    }
  }
  return std::min(rows, area.height);
}

std::uint16_t image_road(const AssistantGeneratedImageBlock& img, term::Rect area, term::Buffer& buf,
                         const ThemeStyles& styles, bool leading_gap) {
  // One row has space for the gap but not for the image text, so the gap alone is reported and
  // nothing is drawn.
  if (leading_gap && area.height == 1) return 1;
  const std::uint16_t gap = leading_gap ? 1 : 0;
  std::vector<term::Line> lines;
  std::vector<std::string> plain;
  auto add = [&](std::string t) {
    // The text is kept twice: lines carry the hyperlink sequences, while plain has them stripped
    // so that the joined text holds just what is visible.
    plain.push_back(transcript::strip_hyperlinks(t));
    lines.emplace_back(term::Span(std::move(t), styles.plain));
  };
  add("Generated image (" + (img.media_type.empty() ? std::string("image/png") : img.media_type) + ")");
  if (img.saved_path)
    add("Saved to: " + output_line::hyperlink_path(*img.saved_path, *img.saved_path, styles.hyperlinks));
  if (img.revised_prompt && !text::is_blank(*img.revised_prompt)) add("Prompt: " + *img.revised_prompt);
  std::string joined;
  for (std::size_t i = 0; i < plain.size(); ++i) joined += (i ? "\n" : "") + plain[i];
  const term::Rect rect{area.x, term::sat_add(area.y, gap), area.width, term::sat_sub(area.height, gap)};
  std::uint16_t r = tool_helpers::draw_bullet_row(styles.hyperlinks ? transcript::strip_line_hyperlinks(lines) : lines,
                                                  joined, "\u25cf", styles.muted, rect, buf);
  // The links were stripped for drawing and are put back over the cells already drawn. The target
  // starts 2 columns in, past the bullet, and spans the r rows just used, so this has to come
  // after draw_bullet_row.
  if (styles.hyperlinks)
    transcript::restore_hyperlinks(
        lines, {term::sat_add(area.x, 2), rect.y, std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1), r}, buf);
  return term::sat_add(gap, r);
}

}  // namespace

namespace transcript {

// Without a key nothing is hidden, and "no-thinking" hides every block. Any other key names the
// one block that stays visible: "m1:2" shows block 2 of entry m1 and hides the rest.
bool is_thinking_hidden(const std::optional<std::string>& key, std::string_view id, std::size_t index) {
  if (!key) return false;
  if (*key == "no-thinking") return true;
  return *key != std::string(id) + ":" + std::to_string(index);
}

// Names are matched exactly, case included; a name not listed becomes Other.
ToolKind tool_kind_of(std::string_view n) {
  if (n == "Read" || n == "Glob" || n == "List" || n == "LS") return ToolKind::Read;
  if (n == "Edit" || n == "MultiEdit" || n == "Write" || n == "NotebookEdit") return ToolKind::Edit;
  if (n == "Delete") return ToolKind::Delete;
  if (n == "Move") return ToolKind::Move;
  if (n == "Grep") return ToolKind::Search;
  if (n == "Bash" || n == "PowerShell") return ToolKind::Execute;
  if (n == "Think") return ToolKind::Think;
  if (n == "Fetch" || n == "WebFetch") return ToolKind::Fetch;
  return ToolKind::Other;
}

// The tool road is excluded because it asks for finished views, whose status is Completed or
// Failed and so has nothing running to blink.
bool follows_blink_clock(const Message& entry) {
  const auto* a = entry.get_if<AssistantMessage>();
  if (!a || takes_tool_road(*a)) return false;
  return std::any_of(a->message.content.begin(), a->message.content.end(), [](const auto& b) {
    const auto* u = b.template get_if<AssistantToolUseBlock>();
    return u && u->status && is_running(*u->status);
  });
}

std::optional<ToolSegment> tool_call_view(const AssistantToolUseBlock& b, bool finished) {
  // One of these five fields is enough to count as live data; a block with just a name and an
  // input gives no view.
  if (!b.status && !b.title && !b.raw_output && !b.tool_call_content && !b.locations) return std::nullopt;
  if (is_hidden_tool(b.name)) return std::nullopt;
  ToolSegment t;
  t.id = b.id;
  t.name = b.name;
  t.title = b.title;
  t.content = b.tool_call_content;
  t.locations = b.locations;
  t.raw_output = b.raw_output;
  if (b.input.is_object()) t.raw_input = b.input;
  t.status = b.status.value_or(ToolSegmentStatus::Completed);
  // A finished entry can't have a call still going, so any status but Failed turns into Completed.
  // A missing status has already become Completed above.
  if (finished && t.status != ToolSegmentStatus::Failed) t.status = ToolSegmentStatus::Completed;
  t.kind = tool_kind_of(b.name);
  return t;
}

std::uint16_t render_message_items(const Message& entry, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                                   std::uint8_t verbose, bool leading_gap,
                                   const std::optional<std::string>& thinking_key,
                                   const TranscriptRenderOptions& options) {
  if (area.is_empty()) return 0;
  if (const auto* a = entry.get_if<AssistantMessage>()) {
    if (takes_tool_road(*a)) return tool_road(*a, area, buf, styles, verbose, leading_gap, thinking_key, options);
    // An image next to other blocks is left to the projection, which takes the entry as a whole.
    if (a->message.content.size() == 1)
      if (const auto* img = a->message.content[0].get_if<AssistantGeneratedImageBlock>())
        return std::min(image_road(*img, area, buf, styles, leading_gap), area.height);
  }
  auto projected =
      project_entry(entry, area.width, verbose, leading_gap, thinking_key, options.plain_system_rows, styles.clock_ms);
  // An entry that can't be projected still takes one row, with a placeholder in place of its
  // content.
  if (!projected) {
    clear_area({area.x, area.y, area.width, 1}, buf);
    buf.set_string(area.x, area.y, "[unknown message type]", term::Style{});
    return 1;
  }
  return render_projected(*projected, area, buf, true);
}

}  // namespace transcript

namespace render::streaming {

std::uint16_t render_thinking_rows(std::string_view text, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                                   std::uint8_t verbose, bool draw) {
  if (text::is_blank(text)) return 0;
  std::string shown;
  // The compact view keeps the first line that isn't blank, trimmed: "\n  Plan\r\nmore" shows
  // "Plan". The verbose view keeps the whole text, trimmed at both ends.
  if (verbose == 0) {
    for (std::string_view l : split_into_slices(text, '\n')) {
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (!text::is_blank(l)) {
        shown = std::string(text::trim(l));
        break;
      }
    }
  } else {
    shown = std::string(text::trim(text));
  }
  const term::Style& mi = styles.muted_italic;
  const message::MarkdownStyles md{mi,        mi, mi.bold(), mi.italic(), mi.bold(), mi, mi.bold().underlined(),
                                   mi.bold(), mi};
  // Two columns go to the bullet; at least 1 is kept so that a very narrow area still gives a
  // usable wrap width.
  const std::uint16_t width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  std::vector<term::Line> lines = message::markdown_render::render_markdown(shown, md, width).lines;
  std::vector<std::string> plain;
  for (const term::Line& l : lines) {
    std::string t;
    for (const term::Span& s : l.spans) t += s.content;
    plain.push_back(std::move(t));
  }
  // The hint below is added to the last line, so there must be one even if the markdown produced
  // none.
  if (lines.empty()) {
    lines.emplace_back();
    plain.emplace_back();
  }
  if (verbose == 0) {
    const std::string hint = "(" + design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
    // If the only line is empty, the hint stands alone without a leading space. Both lists must
    // get the same text, because the height is measured from plain while lines are what is drawn.
    if (plain.back().empty() && lines.size() == 1) {
      lines.back().push(term::Span(hint, styles.muted_italic));
      plain.back() = hint;
    } else {
      lines.back().push(term::Span(" ", styles.muted_italic));
      lines.back().push(term::Span(hint, styles.muted_italic));
      plain.back() += " " + hint;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < plain.size(); ++i) joined += (i ? "\n" : "") + plain[i];
  if (draw) return tool_helpers::draw_bullet_row(std::move(lines), joined, "\u00b7", styles.muted_italic, area, buf);
  if (area.is_empty()) return 0;
  // The measured height is capped at the area's height, so measuring needs a rectangle as tall as
  // the space on offer.
  return std::min(area.height,
                  transcript_segments::wrapped_line_count(transcript::strip_hyperlinks(joined),
                                                          std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1)));
}

}  // namespace render::streaming

}  // namespace tavik::tui
