/*
 * Turns one message into what the terminal draws, along two paths. render_message builds a widget
 * node for the message's kind; where no node fits, a builder sets the fallback flag and the body
 * becomes a paragraph of the plain lines from render_message_blocks. That line path works from
 * project_blocks, while the node path classifies assistant items itself so that it can space them.
 * Both paths share the helpers for edit previews, finished tool rows, attachments and assistant
 * texts, so a change to one of those shows in both. Nothing is kept between calls; blinking is
 * worked out from the clock in the view.
 */
#include "message/render.hpp"

#include <algorithm>

#include "message/layout.hpp"
#include "message/markdown_render.hpp"
#include "message/project.hpp"
#include "messages/activity_rows.hpp"
#include "messages/api_error.hpp"
#include "messages/system_rows.hpp"
#include "messages/attachment_rows.hpp"
#include "messages/common.hpp"
#include "messages/compact_summary.hpp"
#include "messages/grouped_tool_use.hpp"
#include "messages/thinking.hpp"
#include "messages/tool_result.hpp"
#include "messages/user_text.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::message::render {
namespace {

using messages::NodeStyles;
using term::Line;
using term::Span;

// Both tags are matched literally by strip_system_reminders: a tag in other case or with
// attributes is left in the text.
constexpr std::string_view kReminderOpen = "<system-reminder>";
constexpr std::string_view kReminderClose = "</system-reminder>";
// The line renderer lays edit previews out for a fixed width.
constexpr std::uint64_t kLinePreviewWidth = 80;
// Columns taken off a preview's width for its content: 80 leaves 68, and a width below 12 leaves
// 0.
constexpr std::uint64_t kPreviewMargin = 12;
// One full blink: the bullet is normal for the first 1000 ms and dim for the next 1000.
constexpr std::uint64_t kBlinkPeriodMs = 2000;

// How an assistant text is shown. The provider's known messages ("Prompt is too long", "(no
// content)", "API Error") are read as such only in a row that reports a failed request: a model
// that answers with those very words said them, and its answer is shown as written, never swapped
// for a notice nor hidden.
messages::system_api_error::ApiErrorDisplay assistant_text_display(std::string_view text, bool api_error) {
  if (!api_error) return messages::system_api_error::Generic{std::string(text)};
  return messages::system_api_error::render_api_error({std::string(text)});
}

// Zero would read "0 lines", but build_edit_preview leaves a zero count out altogether.
std::string plural_lines(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

// Copies the steps, so the checklist node owns its data and does not depend on the view it was
// built from.
std::vector<ChecklistStep> checklist_steps(const ToolGroup& g) {
  std::vector<ChecklistStep> steps;
  for (const ToolGroupStep& step : g.steps) {
    steps.push_back(ChecklistStep{step.text, step.details, step.completed, step.failed, step.running});
  }
  return steps;
}

// Directories are listed with the separator this system's paths use.
constexpr std::string_view kPathSeparator = "/";

// Both the attachment node and the line renderer get their display here, so they describe an
// attachment alike and differ only in the glyph set beside it.
messages::AttachmentDisplay attachment_display(const TranscriptAttachment& attachment, bool add_margin, bool verbose,
                                               bool is_transcript_mode) {
  return messages::render_attachment(
      {"●", std::string(kPathSeparator), attachment, add_margin, verbose, is_transcript_mode});
}

// A grouped tool use: its title with the entry count, then one status row per entry.
std::vector<Line> tool_group_lines(const ToolGroup& g, const NodeStyles& styles) {
  // The group starts with no entries and gets one per step. The step's details and note are not
  // carried over, so the line form shows less than the checklist node, which takes the details.
  messages::common::GroupedToolUseDisplay group{g.title, {}};
  for (const ToolGroupStep& s : g.steps) group.entries.push_back({s.text, s.completed, s.failed, s.running});
  return messages::common::task_status_label(group, messages::row_styles(styles));
}

// A collapsed group's display as the progress block draws it: the activity line with its detail
// lines and the hooks' time under it; expanded, one step per tool use (its path beside it, its
// pattern as the tag, a finished one's description under it), then the hook runs and the memory
// files the group read.
ActivitySummary progress_summary(const messages::common::CollapsedActivityDisplay& display) {
  namespace c = messages::common;
  // The empty display becomes ActivityEmpty rather than an empty step list; an unfolded display
  // becomes steps, and a folded one a single activity line.
  return std::visit(
      protocol::Overloaded{
          [](const std::monostate&) -> ActivitySummary { return ActivityEmpty{}; },
          [](const c::ActivitySummary& s) -> ActivitySummary {
            return ActivitySummaryLine{s.summary,   s.detail_lines, s.hook_summary, s.is_active,
                                       s.live_active, s.dimmed,     s.show_ellipsis};
          },
          [](const c::ExpandedActivity& e) -> ActivitySummary {
            namespace cg = messages::collapse_grouping;
            ActivitySteps out;
            for (const cg::ExpandedItem& item : e.items) {
              // A pending item is passed as both running and spinning, so its mark can spin when
              // the group is live. An item that is neither pending nor failed ends up with no flag
              // set, which step_rows reads as finished.
              const bool pending = item.state == cg::ItemState::Pending;
              out.steps.push_back(ActivityStep{item.text,
                                               item.path ? std::optional<std::string>("(" + *item.path + ")")
                                                         : std::nullopt,
                                               item.pattern, item.description, pending, pending,
                                               item.state == cg::ItemState::Failed});
            }
            out.summary_line = e.hook_summary;
            out.notes = e.hook_lines;
            out.pairs = e.memory_files;
            return out;
          },
      },
      display);
}

// Moves the lines over in order. The source is taken by value, so callers can hand in a temporary
// directly.
void append(std::vector<Line>& out, std::vector<Line> lines) {
  for (Line& l : lines) out.push_back(std::move(l));
}

// A single assistant item as a node, or none when it falls back to the line renderer.
std::optional<WidgetNode> item_node(const AssistantItem& item, const project::ItemClass& cls, const MessageView& view,
                                    const MessagePalette& palette, const NodeStyles& styles, std::uint16_t cw,
                                    bool api_error) {
  return std::visit(
      protocol::Overloaded{
          [&](const ToolUseItem& t) -> std::optional<WidgetNode> {
            // The class decides here, not the type: calls of the hidden tools carry code 8 and
            // give no node.
            if (cls.code != 2) return std::nullopt;
            // A proposed file change is drawn as a preview with its lines. If the preview comes
            // back as a kind other than EditDiff, the call falls through to the ordinary tool row
            // below.
            if (t.diff) {
              const Edit edit = build_edit_preview(
                  {t.diff->path, {edit_hunk(*t.diff)}, std::nullopt, view.width, false, view.verbose});
              if (const auto* d = std::get_if<EditDiff>(&edit)) {
                return WidgetNode(FilePreviewNode{d->header, d->hunks, "●", styles, palette.dim});
              }
            }
            return build_tool_use_node(t.id, t.name, t.detail, t.summary, cls.first_flag, styles,
                                       tool_bullet_style(t.id, view, palette));
          },
          [&](const TextItem& t) -> std::optional<WidgetNode> {
            if (cls.code != 3) return std::nullopt;
            // Reminders are stripped before the text is read, so a leading reminder block neither
            // shows nor keeps an error text behind it from being recognised.
            return build_bullet_paragraph(strip_system_reminders(t.text), cls.first_flag, styles, palette.dim, cw,
                                          api_error);
          },
          [&](const NoteItem& t) -> std::optional<WidgetNode> {
            if (cls.code != 6) return std::nullopt;
            return build_bullet_paragraph(t.text, cls.first_flag, styles, palette.dim, cw, api_error);
          },
          [&](const ThinkingItem& t) -> std::optional<WidgetNode> {
            // Codes 0 and 1 are both thinking; 1 asks for a blank row above.
            if (cls.code > 1) return std::nullopt;
            return build_thinking_node(t.text.value_or(std::string()), cls.code == 1, cls.hidden,
                                       view.collapse_thinking, view.show_thinking_hint, styles, palette.warning);
          },
          [&](const RedactedThinkingItem&) -> std::optional<WidgetNode> {
            // For redacted thinking first_flag means suppressed, unlike the other kinds, where it
            // is the margin. The margin is taken from second_flag below.
            if (cls.code != 4 || cls.first_flag) return std::nullopt;
            ThinkingNode n;
            n.glyph = "·";
            n.styles = styles;
            n.glyph_style = palette.warning;
            n.redacted = true;
            n.blank_row_above = cls.second_flag;
            return WidgetNode(std::move(n));
          },
          [](const AdvisorItem&) -> std::optional<WidgetNode> { return std::nullopt; },
          [](const UndrawnItem&) -> std::optional<WidgetNode> { return std::nullopt; },
      },
      item);
}

// Builds the node for a user message or sets fallback and returns an empty node that
// render_message throws away. Only a message of exactly one text or tool result block gets a node
// of its own; an image, several blocks or none go to the line renderer.
WidgetNode user_body(const UserView& u, const MessageView& view, const MessagePalette& palette,
                     const NodeStyles& styles, bool& fallback) {
  // A plan replaces the blocks entirely, whatever they hold. A compact summary is exempt, so that
  // it reaches the check below.
  if (u.plan_content && !u.is_compact_summary) return PlanBoxNode{*u.plan_content, "❯", styles, palette.accent};
  // The summary compaction stores is wrapped in its history-summary element. As a user text it
  // would be a typed prompt showing that element's tags and the note to the model around the
  // summary; the line renderer draws its short view, which reads the body inside the element.
  const auto* only_text = u.blocks.size() == 1 ? std::get_if<UserTextBlock>(&u.blocks.front()) : nullptr;
  // The size test also guards the visit below, which reads the front block and needs one to exist.
  // A row marked as a summary whose single text does not carry the summary element passes on and
  // is drawn as an ordinary user text.
  if (u.blocks.size() != 1 ||
      (u.is_compact_summary && only_text && messages::compact_summary::carries_summary(only_text->text))) {
    fallback = true;
    return {};
  }
  return std::visit(protocol::Overloaded{
                        [&](const UserTextBlock& t) -> WidgetNode {
                          return build_user_text_node(t.text, view.add_margin, view.verbose, u.plan_content,
                                                      u.timestamp, view.is_transcript_mode, styles, palette.accent);
                        },
                        [&](const UserToolResultBlock& r) -> WidgetNode {
                          messages::common::ToolResultView v;
                          // A result without a tool name is headed "tool"; has_tool_use below
                          // still records that no name was there.
                          v.label = r.tool_name.value_or("tool");
                          v.content = r.text.value_or(std::string());
                          // The same figure project_block computes for the line path: a view 80
                          // columns wide gives "75".
                          v.width_text = std::to_string(std::int32_t(view.width) - 5);
                          v.is_error = r.is_error;
                          v.has_tool_use = r.tool_name.has_value();
                          v.full_output = view.verbose;
                          v.transcript_mode = view.is_transcript_mode;
                          return build_tool_result_node(std::move(v), styles,
                                                        r.is_error ? palette.error : palette.accent);
                        },
                        [&](const UserImageBlock&) -> WidgetNode {
                          fallback = true;
                          return {};
                        },
                    },
                    u.blocks.front());
}

// One item becomes its own node, and several become a stack. Fallback is set when nothing can be
// drawn as a node, which includes a message without items.
WidgetNode assistant_body(const AssistantView& a, const MessageView& view, const MessagePalette& palette,
                          const NodeStyles& styles, std::uint16_t cw, bool& fallback) {
  if (a.items.empty()) {
    fallback = true;
    return {};
  }
  if (a.items.size() == 1) {
    // With a single item the margin is the view's own, since no earlier item could call for a
    // blank row.
    const auto cls = project::classify_item(a.items[0], view.add_margin, view.verbose, view.is_transcript_mode,
                                            view.expanded_thinking_key, project::item_key(a.id, 0));
    // An advisor item, for example, has no node, so a message holding just that is drawn by the
    // line renderer.
    if (auto node = item_node(a.items[0], cls, view, palette, styles, cw, a.is_api_error)) return std::move(*node);
    fallback = true;
    return {};
  }
  StackNode stack;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    // The first child drawn follows the view's margin, and later ones get a blank row above. The
    // test looks at the children, not the index: with add_margin off, a hidden tool call followed
    // by two texts puts no gap before the first text and one before the second.
    const bool margin = view.add_margin || !stack.children.empty();
    const auto cls = project::classify_item(a.items[i], margin, view.verbose, view.is_transcript_mode,
                                            view.expanded_thinking_key, project::item_key(a.id, i));
    auto node = item_node(a.items[i], cls, view, palette, styles, cw, a.is_api_error);
    // Items without a node or without height are skipped before they become children, so they
    // neither take a place in the stack nor cause a margin for the next item.
    if (!node || node->height(view.width) == 0) continue;
    stack.children.push_back(std::move(*node));
  }
  // Fallback covers the whole message, never single items: it is used only when no child was kept.
  if (stack.children.empty()) {
    fallback = true;
    return {};
  }
  return stack;
}

}  // namespace

MessagePalette theme_colors() { return messages::theme_colors(); }
messages::NodeStyles node_styles(const MessagePalette& palette) { return messages::node_styles(palette); }

// Removes reminder blocks from the front of a text, several in a row if need be, together with the
// white space around them. "<system-reminder>x</system-reminder> Hi" gives "Hi". A reminder after
// the first ordinary word stays, and a text of nothing but closed reminders gives an empty string.
std::string strip_system_reminders(std::string_view text) {
  std::string_view rest = text;
  while (true) {
    rest = text::trim_start(rest);
    if (rest.empty()) return std::string();
    if (rest.size() < kReminderOpen.size() || !rest.starts_with(kReminderOpen)) return std::string(rest);
    const std::size_t close = rest.find(kReminderClose);
    // An opening tag without its closing one is kept as text, so an unfinished block cannot
    // swallow the answer behind it.
    if (close == std::string_view::npos) return std::string(rest);
    // Each pass drops at least the closing tag, so the remainder shrinks and the loop ends.
    rest.remove_prefix(close + kReminderClose.size());
  }
}

// The bullet's style follows the call's state: failed, in progress, or anything else. A call
// without an id cannot be looked up and gets the plain style.
term::Style tool_bullet_style(const std::optional<std::string>& id, const MessageView& view,
                              const MessagePalette& palette) {
  if (!id) return palette.dim;
  const auto in = [&](const std::vector<std::string>& ids) {
    return std::find(ids.begin(), ids.end(), *id) != ids.end();
  };
  // Failure is checked first, so an id found in both lists shows as an error and does not blink.
  if (in(view.failed_tool_use_ids)) return palette.error;
  if (in(view.in_progress_tool_use_ids)) {
    term::Style s = palette.dim;
    // The phase comes from the view's clock: 2500 ms is 500 into its period and normal, 3200 ms is
    // 1200 into it and dim. The message has to be rendered again with a new clock value for the
    // blink to move.
    if (view.clock_ms % kBlinkPeriodMs >= kBlinkPeriodMs / 2) s.add_modifier(term::Modifier::Dim);
    return s;
  }
  return palette.dim;
}

// Puts the glyph before the first line and indents the rest. A glyph such as "●" is three bytes in
// UTF-8, so with its space the later lines start with four blanks.
std::vector<Line> prefix_lines(std::string_view glyph, std::vector<Line> lines, const term::Style& glyph_style) {
  const std::string prefix = std::string(glyph) + " ";
  std::vector<Line> out;
  // With no lines the glyph still gets a line to itself; a hidden thinking block relies on this to
  // leave its mark.
  if (lines.empty()) {
    out.emplace_back(Span(prefix, glyph_style));
    return out;
  }
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line l;
    // Later lines are indented by the prefix's bytes, as the rows have always been laid out.
    l.spans.emplace_back(i == 0 ? Span(prefix, glyph_style) : Span(std::string(prefix.size(), ' ')));
    for (Span& s : lines[i].spans) l.spans.push_back(std::move(s));
    out.push_back(std::move(l));
  }
  return out;
}

// Like prefix_lines, but later rows get no indent and start in the first column. An empty list
// again gives the glyph alone.
std::vector<Line> glyph_rows(std::string_view glyph, std::vector<Line> rows, const term::Style& glyph_style) {
  std::vector<Line> out;
  if (rows.empty()) {
    out.emplace_back(Span(std::string(glyph) + " ", glyph_style));
    return out;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Line l;
    if (i == 0) l.spans.emplace_back(std::string(glyph) + " ", glyph_style);
    for (Span& s : rows[i].spans) l.spans.push_back(std::move(s));
    out.push_back(std::move(l));
  }
  return out;
}

// Breaks rows whose spans contain line feeds into one row per line, keeping each piece's style. A
// single span "a\nb\n" gives the rows "a" and "b", and "a\n\nb" keeps its blank row in the middle.
std::vector<Line> split_rows(std::vector<Line> rows) {
  std::vector<Line> out;
  for (Line& row : rows) {
    Line current;
    for (Span& s : row.spans) {
      // This view points into the span's own string, so the pieces are copied out and the span
      // must stay untouched until the loop over it ends.
      std::string_view rest = s.content;
      for (std::size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
        std::string_view piece = rest.substr(0, lf);
        // Drops the carriage return of a CRLF line end, which would otherwise reach the terminal
        // as part of the row.
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        current.spans.emplace_back(std::string(piece), s.style);
        out.push_back(std::move(current));
        // After the move, the row is set to a fresh one so the next piece starts from a known
        // empty state.
        current = Line();
        rest.remove_prefix(lf + 1);
      }
      // The text after the last line feed stays in the current row, so a following span continues
      // on the same row.
      if (!rest.empty()) current.spans.emplace_back(std::string(rest), s.style);
    }
    // A final line feed ends the last row rather than opening an empty one.
    const bool ended_by_lf = !row.spans.empty() && row.spans.back().content.ends_with('\n');
    // A row without spans is not ended by a line feed and passes through as an empty row, so blank
    // spacer rows survive the split.
    if (!ended_by_lf || !current.spans.empty()) out.push_back(std::move(current));
  }
  return out;
}

// For text that may span lines: it is split first, and the glyph stands before the first piece
// alone.
std::vector<Line> glyph_lines(std::string_view glyph, std::string_view text, const term::Style& glyph_style) {
  std::vector<Line> out;
  for (std::string_view piece : text::split_lines(text)) out.emplace_back(Span(std::string(piece)));
  out = glyph_rows(glyph, std::move(out), glyph_style);
  return out;
}

// Does not split its text, so it suits short labels on one line; text with line feeds belongs in
// glyph_lines.
term::Text glyph_line(std::string_view glyph, std::string_view text, const term::Style& glyph_style) {
  Line l;
  l.spans.emplace_back(std::string(glyph) + " ", glyph_style);
  l.spans.emplace_back(std::string(text));
  return term::Text(std::move(l));
}

// Writes the change as whole texts, all old lines as removed and then all new ones as added,
// without matching equal lines. Old "a\nb" and new "a\nc" give "-a", "-b", "+a", "+c". Without an
// old text there are only additions.
std::vector<std::string> edit_hunk(const DiffContent& diff) {
  std::vector<std::string> hunk;
  if (diff.old_text) {
    for (std::string_view l : text::split_lines(*diff.old_text)) hunk.push_back("-" + std::string(l));
  }
  for (std::string_view l : text::split_lines(diff.new_text)) hunk.push_back("+" + std::string(l));
  return hunk;
}

// Counts the changed lines for the header and picks the form of the preview. The counts depend on
// the "+" and "-" that edit_hunk puts before each line; a line with neither is not counted.
Edit build_edit_preview(const EditPreview& p) {
  std::uint64_t added = 0, removed = 0;
  for (const auto& hunk : p.hunks) {
    for (const auto& l : hunk) {
      if (l.starts_with('+')) ++added;
      if (l.starts_with('-')) ++removed;
    }
  }
  std::string summary;
  if (added > 0) summary = "Added " + plural_lines(added);
  // The joining words depend on whether additions came first: one added and two removed read
  // "Added 1 line, removed 2 lines", and removals alone read "Removed 2 lines".
  if (removed > 0) summary += (added > 0 ? ", removed " : "Removed ") + plural_lines(removed);
  // The path is the model's: a hidden or reordering character in it is shown as its escape, as
  // the live edit's header shows it.
  std::string header = "Edit (" + text::escape_format_characters(p.path) + ")";
  if (!summary.empty()) header += " · " + summary;
  // The pending text is used only when the preview is neither collapsed nor expanded, and it then
  // replaces the header.
  if (p.pending_text && !p.collapsed && !p.expanded) return EditPending{*p.pending_text};
  // A collapsed preview shrinks to its header only when nothing is pending; expanded overrides
  // collapsed.
  if (!p.pending_text && p.collapsed && !p.expanded) return EditNote{std::move(header)};
  // The width is unsigned, so the comparison has to come before the subtraction: 80 gives 68,
  // while 10 gives 0 instead of a huge number.
  return EditDiff{std::move(header), p.path, p.hunks, p.width >= kPreviewMargin ? p.width - kPreviewMargin : 0};
}

// The line form of an edit. For a diff it prints the header and a one-line marker with path and
// width, such as "[diff a.txt width=68]"; the changed lines themselves are drawn by the file
// preview node.
std::vector<Line> edit_preview_lines(const Edit& edit, const MessagePalette& palette) {
  std::vector<Line> out;
  std::visit(protocol::Overloaded{
                 [&](const EditPending& e) { out.emplace_back(Span(e.header, palette.warning)); },
                 [&](const EditNote& e) { out.emplace_back(Span(e.header, palette.accent)); },
                 [&](const EditDiff& e) {
                   out.emplace_back(Span(e.header, palette.accent));
                   out.emplace_back(
                       Span("[diff " + text::escape_format_characters(e.path) + " width=" + std::to_string(e.content_width) + "]", palette.highlight));
                 },
             },
             edit);
  return out;
}

WidgetNode build_bullet_paragraph(std::string_view text, bool add_margin, const NodeStyles& styles,
                                  const term::Style& glyph_style, std::uint16_t content_width, bool api_error) {
  BulletParagraphNode n;
  // A failed request's notice is drawn as its short rows; everything else as markdown.
  const auto shown = assistant_text_display(text, api_error);
  // Generic holds text that was not read as a known notice, which includes every text of a row
  // that is not an API error. That text goes through markdown at the content width.
  if (const auto* generic = std::get_if<messages::system_api_error::Generic>(&shown)) {
    n.text = markdown_render::render_markdown(generic->text, layout::markdown_styles(styles), content_width);
  } else {
    n.text = term::Text(messages::system_api_error::render_collapsible_result(shown, styles));
  }
  n.glyph = "●";
  n.glyph_style = glyph_style;
  n.blank_row_above = add_margin;
  return n;
}

WidgetNode build_thinking_node(std::string_view text, bool add_margin, bool hidden, bool collapsed, bool show_hint,
                               const NodeStyles& styles, const term::Style& glyph_style) {
  ThinkingNode n;
  n.content = messages::render_thinking_block(text, add_margin, hidden, collapsed, show_hint);
  n.glyph = "·";
  n.styles = styles;
  n.glyph_style = glyph_style;
  // The blank row follows the margin stored in the content, and hidden content gets none. The
  // generic lambda reads add_margin from all the other alternatives, so a new one without that
  // field will not compile.
  n.blank_row_above = std::visit(protocol::Overloaded{
                                     [](const messages::ThinkingHidden&) { return false; },
                                     [](const auto& c) { return c.add_margin; },
                                 },
                                 n.content);
  return n;
}

namespace {

// The row of a finished call in a message. Such a call always shows its name: the row decision
// hides a call that has no input text, and the line renderer would print the reason's debug word
// in its place. So a call without an input summary is headed by its name alone, as the live
// tool-call road heads it; a summary that is there, even an empty one, is shown in parentheses.
messages::ToolUseOutcome finished_tool_row(std::string id, std::string name, const std::optional<std::string>& detail) {
  messages::ToolUseRowContext row;
  row.id = std::move(id);
  row.tool_name = std::move(name);
  row.user_facing_name = row.tool_name;
  row.display_name = row.tool_name;
  row.bullet = "●";
  row.input_text = detail.value_or(std::string());
  // Marks the call as resolved under its own id, so the id has to be set first; the row is then
  // decided as that of a finished call.
  row.resolved_ids.insert(row.id);
  messages::ToolUseOutcome outcome = messages::render_tool_use(row);
  // The input text is cleared only when there was no detail at all and the outcome is a full row.
  // A detail that is present but empty is kept and shows as empty parentheses.
  if (auto* full = std::get_if<messages::ToolUseRow>(&outcome); full && !detail) full->input_text.reset();
  return outcome;
}

}  // namespace

WidgetNode build_tool_use_node(const std::optional<std::string>& id, const std::optional<std::string>& name,
                               const std::optional<std::string>& detail, const std::vector<std::string>& summary,
                               bool add_margin, const NodeStyles& styles, const term::Style& glyph_style) {
  // A call in a message is finished. The node draws its glyph in the gutter, so the row asks for no
  // status dot of its own: a second one beside the name would double the glyph.
  const std::string tool = name.value_or("tool_use");
  // A missing id is replaced by a fixed word, so the row has an id to be resolved under; the
  // bullet's style was chosen beforehand from the real, optional id.
  return ToolUseNode{summary, finished_tool_row(id.value_or("tool_use"), tool, detail), "●", styles, glyph_style,
                     add_margin};
}

// The margin goes both into the classification and onto the node, which must be given the same
// value in the two places.
WidgetNode build_user_text_node(std::string_view text, bool add_margin, bool verbose,
                                const std::optional<std::string>& plan, const std::optional<std::string>& timestamp,
                                bool is_transcript_mode, const NodeStyles& styles, const term::Style& glyph_style) {
  messages::user_text::UserTextInput in;
  in.text = std::string(text);
  in.plan_content = plan;
  in.timestamp = timestamp;
  in.add_margin = add_margin;
  in.verbose = verbose;
  in.is_transcript_mode = is_transcript_mode;
  // Every user text stands beside the prompt glyph, a shell command's output too: a command
  // typed after "!" is the user's own, and so is what it printed.
  return UserTextNode{messages::user_text::classify_user_text(in), "❯", styles, glyph_style, add_margin};
}

WidgetNode build_tool_result_node(messages::common::ToolResultView view, const NodeStyles& styles,
                                  const term::Style& glyph_style) {
  // Must run before the return below, which moves the content out of the view; classifying
  // afterwards would read a moved-from string.
  auto kind = messages::common::classify_tool_result(view);
  return ToolResultNode{std::move(view.content), std::move(kind), "↳", styles, glyph_style};
}

WidgetNode build_attachment_node(const TranscriptAttachment& attachment, bool verbose, bool is_transcript_mode,
                                 bool add_margin, const NodeStyles& styles, const term::Style& glyph_style) {
  // A directory listing is the one attachment kind that gets the "⎿" glyph; the others share the
  // bullet.
  const bool listing = std::holds_alternative<messages::attachment::DirectoryListing>(attachment);
  return AttachmentNode{attachment_display(attachment, add_margin, verbose, is_transcript_mode), listing ? "⎿" : "●",
                        styles, glyph_style};
}

// Entry point for one message: builds the optional header, then the body node for the view's kind.
// The width given here sets the header, the content width and the system message, while the tool
// result width, edit previews and the line renderer read view.width.
shared::RenderedMessage render_message(MessageView view, const MessagePalette& palette, std::uint16_t width,
                                       const std::optional<std::string>& left_header,
                                       const std::optional<std::string>& right_header) {
  shared::RenderedMessage out;
  if (left_header || right_header) {
    std::string joined = left_header.value_or(std::string());
    if (left_header && right_header) joined += " ";
    joined += right_header.value_or(std::string());
    // Measured in terminal columns, not bytes, so a header with wide or multi-byte characters
    // still ends at the right edge.
    const std::size_t d = text::display_width(joined);
    Line l;
    // Pads from the left to align the header right: 12 columns of text at width 80 get 68 blanks.
    // Text as wide as the row or wider gets none, which also keeps the unsigned subtraction from
    // wrapping.
    l.spans.emplace_back(std::string(d < width ? width - d : 0, ' '));
    l.spans.emplace_back(std::move(joined), palette.subtle);
    out.header = std::move(l);
  }
  const NodeStyles styles = messages::node_styles(palette);
  const std::uint16_t cw = layout::content_width(width);
  // The visitor has to return a node in every branch, so a branch with nothing to draw reports it
  // through this flag and returns an empty node. The flag must be read after the visit.
  bool fallback = false;
  out.body = std::visit(
      protocol::Overloaded{
          [&](const UserView& u) { return user_body(u, view, palette, styles, fallback); },
          [&](const AssistantView& a) { return assistant_body(a, view, palette, styles, cw, fallback); },
          [&](const AttachmentView& a) -> WidgetNode {
            if (!a.attachment) {
              fallback = true;
              return {};
            }
            return build_attachment_node(*a.attachment, view.verbose, view.is_transcript_mode, view.add_margin,
                                         styles, palette.highlight);
          },
          [&](const SystemView& s) -> WidgetNode {
            // A stop hook summary already worked out takes precedence over the subtype code and
            // the content.
            if (s.notice) return SystemNoticeNode{*s.notice, styles};
            // Boundaries and local command output have no node here; the line renderer draws them
            // or, for a micro-compact boundary, draws nothing.
            if (s.subtype_code != 3) {
              fallback = true;
              return {};
            }
            // A missing subtype counts as "informational" and a missing level as "info"; the line
            // renderer uses the same defaults.
            auto shown = messages::common::render_system_message({s.content, s.subtype.value_or("informational"),
                                                                  s.level.value_or("info"), width, view.add_margin,
                                                                  view.verbose, view.is_transcript_mode});
            // A hidden message gets an empty node instead of a notice node, because
            // system_notice_height never answers less than 1 and would leave a blank row.
            if (std::holds_alternative<messages::common::SystemHidden>(shown)) return EmptyNode{};
            return SystemNoticeNode{std::move(shown), styles};
          },
          [&](const ToolGroupView& g) -> WidgetNode {
            if (!g.group) {
              fallback = true;
              return {};
            }
            return ChecklistNode{g.group->title, checklist_steps(*g.group), g.group->animate, "●", styles,
                                 palette.highlight};
          },
          [&](const CollapsedGroupView& g) -> WidgetNode {
            if (!g.group) {
              fallback = true;
              return {};
            }
            // The group's live flag becomes the node's animate flag, so the marks stop spinning
            // once the group is no longer live.
            return ProgressBlockNode{progress_summary(messages::common::format_activity_display(*g.group)), "●",
                                     styles, palette.highlight, g.group->live};
          },
      },
      view.kind);
  // Replaces the empty node with the line form. The view was only read above, so the line renderer
  // sees it unchanged.
  if (fallback) out.body = ParagraphNode{render_message_blocks(view, palette)};
  return out;
}

// Draws a whole message as plain lines. The projection says how each part is shown but does not
// carry all the text, so most branches go back to the view for the content. A part that is not
// shown adds no line, and the result may be empty.
term::Text render_message_blocks(const MessageView& view, const MessagePalette& palette) {
  const NodeStyles styles = messages::node_styles(palette);
  const messages::RowStyles row_styles = messages::row_styles(styles);
  std::vector<Line> out;
  const project::ProjectedMessage projected = project::project_blocks(view);
  std::visit(
      protocol::Overloaded{
          [&](const project::AssistantItems& p) {
            // This cannot throw: project_blocks yields AssistantItems for an AssistantView alone.
            // The same pairing holds for the other std::get calls on the view's kind below.
            const auto& assistant = std::get<AssistantView>(view.kind);
            const auto& items = assistant.items;
            // Classes and items correspond by index; the bound is the shorter of the two lists.
            for (std::size_t i = 0; i < std::min(items.size(), p.classes.size()); ++i) {
              const project::ItemClass& cls = p.classes[i];
              std::visit(
                  protocol::Overloaded{
                      [&](const ToolUseItem& t) {
                        if (cls.code != 2) return;
                        // In the line form a margin is an empty line pushed before the item, so it
                        // has to come before the prefixed lines.
                        if (cls.first_flag) out.emplace_back();
                        if (t.diff) {
                          // The preview takes the fixed width of 80, which the marker line then
                          // reports as 68.
                          const Edit edit = build_edit_preview(
                              {t.diff->path, {edit_hunk(*t.diff)}, std::nullopt, kLinePreviewWidth, false, true});
                          append(out, prefix_lines("●", edit_preview_lines(edit, palette), palette.dim));
                          return;
                        }
                        const std::string tool = t.name.value_or("tool_use");
                        append(out, prefix_lines("●",
                                                 messages::render_tool_use_rows(
                                                     finished_tool_row(t.id.value_or(tool + "-id"), tool, t.detail),
                                                     messages::row_styles(styles)),
                                                 palette.dim));
                      },
                      [&](const TextItem& t) {
                        if (cls.code != 3) return;
                        if (cls.first_flag) out.emplace_back();
                        // The same choice as in the node path, but the text is not laid out as
                        // markdown here.
                        const auto shown =
                            assistant_text_display(strip_system_reminders(t.text), assistant.is_api_error);
                        append(out, prefix_lines("●", messages::system_api_error::render_collapsible_result(shown, styles),
                                                 palette.dim));
                      },
                      [&](const ThinkingItem& t) {
                        if (cls.code > 1) return;
                        if (cls.code == 1) out.emplace_back();
                        // Collapsing and the hint are switched off in the line form, so only the
                        // hidden state can fold the text away.
                        const auto content = messages::render_thinking_block(t.text.value_or(std::string()),
                                                                             cls.code == 1, cls.hidden, false, false);
                        // A hidden block still leaves its glyph alone on a line, so the reader sees that the
                        // model thought here even when the words are folded away.
                        append(out, prefix_lines("·", messages::common::render_expandable_output(content, row_styles),
                                                 palette.warning));
                      },
                      [&](const RedactedThinkingItem&) {
                        if (cls.code != 4) return;
                        if (cls.second_flag) out.emplace_back();
                        if (!cls.first_flag) append(out, glyph_lines("·", "[redacted thinking]", palette.warning));
                      },
                      [&](const NoteItem& t) {
                        if (cls.code != 6) return;
                        if (cls.first_flag) out.emplace_back();
                        append(out, glyph_lines("●", t.text, palette.dim));
                      },
                      [&](const AdvisorItem& t) {
                        if (cls.code != 7) return;
                        if (cls.first_flag) out.emplace_back();
                        append(out, glyph_lines("ADV", "\t[advisor " + t.text + "]", palette.highlight));
                      },
                      [](const UndrawnItem&) {},
                  },
                  items[i]);
            }
          },
          [&](const project::CompactSummary& c) {
            const auto& u = std::get<UserView>(view.kind);
            std::string text;
            bool first = true;
            // Joins the text blocks with one line feed between them and skips other blocks. The
            // flag, not the index, decides on the separator, so an image in front does not leave
            // an empty first line.
            for (const UserBlock& b : u.blocks) {
              if (const auto* t = std::get_if<UserTextBlock>(&b)) {
                if (!first) text += "\n";
                text += t->text;
                first = false;
              }
            }
            // Compaction stores the summary inside its history-summary element, a header line
            // first. Read whole, the closing tag joins the last bullet of the summary's final
            // section and shows in the short view's context line
            // ("fix the parser </system-generated-history-summary>"), so the view reads the body.
            const std::string body = messages::compact_summary::summary_body(text);
            std::vector<Line> lines;
            if (c.is_transcript_mode) {
              // The short view's hint says the summary expands, and this is where the user goes to
              // read it: the short view again would promise text that nowhere can be read.
              lines = messages::compact_summary::render_full_summary(body, styles);
            } else {
              lines = messages::compact_summary::render_read_summary(
                  messages::compact_summary::render_compact_summary(body, "Ctrl+O"), styles);
            }
            append(out, prefix_lines("❯", std::move(lines), palette.accent));
          },
          [&](const project::UserBlocks& p) {
            const auto& u = std::get<UserView>(view.kind);
            for (std::size_t i = 0; i < std::min(u.blocks.size(), p.blocks.size()); ++i) {
              std::visit(protocol::Overloaded{
                             [&](const project::ProjectedText& t) {
                               // The projection and the block at one index have matching types,
                               // because project_block made the one from the other; a mismatch
                               // would skip the block instead of failing.
                               const auto* block = std::get_if<UserTextBlock>(&u.blocks[i]);
                               if (!block) return;
                               if (t.add_margin) out.emplace_back();
                               messages::user_text::UserTextInput in;
                               in.text = block->text;
                               in.plan_content = t.plan_content;
                               in.timestamp = t.timestamp;
                               in.add_margin = t.add_margin;
                               in.verbose = t.verbose;
                               in.is_transcript_mode = t.is_transcript_mode;
                               append(out, prefix_lines("❯",
                                                        messages::user_text::render_plan_message(
                                                            messages::user_text::classify_user_text(in), styles),
                                                        palette.accent));
                             },
                             [&](const project::ProjectedImage& img) {
                               if (img.add_margin) out.emplace_back();
                               // The label is the paste id if there is one, else the image's
                               // number, so a second image without an id reads "[Image #2]".
                               // NotImage never belongs to an image block; its empty text just
                               // completes the visitor.
                               const std::string label =
                                   std::visit(protocol::Overloaded{
                                                  [](const project::PasteId& p) { return p.text; },
                                                  [](const project::Ordinal& o) { return std::to_string(o.n); },
                                                  [](const project::NotImage&) { return std::string(); },
                                              },
                                              img.label);
                               Line l;
                               l.spans.emplace_back(std::string("  ⎿  "), palette.dim);
                               l.spans.emplace_back("[Image #" + label + "]");
                               out.push_back(std::move(l));
                             },
                             [&](const project::ProjectedToolResult& r) {
                               const auto* block = std::get_if<UserToolResultBlock>(&u.blocks[i]);
                               if (!block) return;
                               messages::common::ToolResultView v;
                               // An unknown tool leaves the label empty here, and has_tool_use
                               // tells the classification that there was no name.
                               v.label = block->tool_name.value_or(std::string());
                               v.content = block->text.value_or(std::string());
                               // Taken from the projection, which already subtracted 5 from the
                               // view's width; subtracting again would narrow the result twice.
                               v.width_text = std::to_string(r.width_value);
                               v.is_error = block->is_error;
                               v.has_tool_use = block->tool_name.has_value();
                               v.full_output = r.full_output;
                               v.transcript_mode = r.transcript_mode;
                               append(out, prefix_lines("↳",
                                                        messages::common::tool_use_marker(
                                                            messages::common::classify_tool_result(v), styles),
                                                        block->is_error ? palette.error : palette.accent));
                             },
                         },
                         p.blocks[i]);
            }
          },
          [&](const project::Attachment& a) {
            if (!a.attachment) {
              // An absent attachment still leaves a labelled line, so the message does not vanish
              // from the transcript.
              append(out, glyph_line("●", "[attachment]", palette.highlight).lines);
              return;
            }
            const auto display =
                attachment_display(*a.attachment, a.add_margin, a.verbose, a.is_transcript_mode);
            // The split has to come before the prefix: a row with line feeds inside it would count
            // as one line, and its later parts would miss the indent.
            append(out, prefix_lines("◆", split_rows(messages::render_attachment_rows(display, row_styles)),
                                     palette.highlight));
          },
          [&](const project::CompactBoundary&) {
            append(out, glyph_line("─", "[compact boundary]", palette.secondary).lines);
          },
          [](const project::HiddenBoundary&) {},
          [&](const project::LocalCommandOutput& l) {
            append(out, glyph_lines("❯", l.text, palette.accent));
          },
          [&](const project::SystemMessage& s) {
            const auto shown = messages::common::render_system_message({s.content, s.subtype.value_or("informational"),
                                                                        s.level.value_or("info"), view.width,
                                                                        s.add_margin, s.verbose, view.is_transcript_mode});
            // System messages are added without a glyph or indent, so their rows start in the
            // first column, as the notice node's do.
            append(out, messages::common::render_expandable_group(shown, styles));
          },
          [&](const project::ToolGroupProjection&) {
            const auto& g = std::get<ToolGroupView>(view.kind);
            if (!g.group) {
              append(out, glyph_line("●", "[grouped tool use]", palette.highlight).lines);
              return;
            }
            append(out, prefix_lines("◆", tool_group_lines(*g.group, styles), palette.highlight));
          },
          [&](const project::CollapsedGroupProjection&) {
            const auto& g = std::get<CollapsedGroupView>(view.kind);
            if (!g.group) {
              append(out, glyph_line("●", "[collapsed read/search]", palette.highlight).lines);
              return;
            }
            // Starts from the same activity display as the progress node, so both forms report the
            // same work; the rows are split for the same reason as an attachment's.
            append(out, prefix_lines("◆",
                                     split_rows(messages::render_activity_rows(
                                         messages::common::format_activity_display(*g.group), row_styles)),
                                     palette.highlight));
          },
      },
      projected);
  return term::Text(std::move(out));
}

}  // namespace tavik::message::render
