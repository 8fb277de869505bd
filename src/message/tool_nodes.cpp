// The tool-use node (a call's header row and its output) and the tool-result node (a marker or
// label row and an optional box with the result text or the shell output).
#include <algorithm>
#include <charconv>

#include "message/layout.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"
#include "tools-shell/result_display.hpp"

namespace tavik::message::widget_subtree {
namespace {

using messages::common::ToolErrorRejectedPlan;
using messages::common::ToolErrorText;
using shared::DetailRow;
using term::sat_add;

// The indent is kept as a number instead of leading spaces, so that it shifts the whole area of
// the row and wrapped continuation rows are indented too.
DetailRow indented(std::string text, const term::Style& style, std::uint16_t indent = 2) {
  return shared::RowIndentedLine{term::Line(term::Span(std::move(text), style)), indent};
}

DetailRow line_row(std::string text, const term::Style& style) {
  return shared::RowLine{term::Line(term::Span(std::move(text), style))};
}

// Each line of the text becomes a row of its own, which may wrap further when drawn; an absent
// text adds nothing.
void text_rows(std::vector<DetailRow>& rows, const std::optional<std::string>& text, const NodeStyles& styles) {
  if (!text) return;
  for (std::string_view l : text::split_lines(*text)) rows.push_back(indented(std::string(l), styles.muted));
}

// The node's header carries a status word only when the row has a status dot; the node's own
// glyph sits in the gutter.
void add_status_word(term::Line& header, const messages::ToolUseDot& dot, const NodeStyles& styles) {
  // Erroring wins over running, so a call with both flags shows ERR. A running call shows three
  // dots or two depending on dot_flag, and a call that is neither shows OK. The word brings its
  // own trailing space, so that the name can follow directly; without a dot the header begins with
  // the name.
  std::visit(protocol::Overloaded{
                 [](const std::monostate&) {},
                 [&](const messages::ToolUseDotStatic& s) {
                   header.spans.emplace_back(s.bullet, styles.muted);
                   header.spans.emplace_back(std::string(" "));
                 },
                 [&](const messages::ToolUseDotState& s) {
                   if (s.erroring)
                     header.spans.emplace_back(std::string("ERR"), styles.error);
                   else if (s.running)
                     header.spans.emplace_back(std::string(s.dot_flag ? "..." : ".."), styles.pending);
                   else
                     header.spans.emplace_back(std::string("OK"), styles.base);
                   header.spans.emplace_back(std::string(" "));
                 },
             },
             dot);
}

// Lists the rows in the order they are drawn. The list can be empty, for a call hidden for a
// reason other than a missing tool or a condensed call without progress, and callers have to
// handle that.
std::vector<DetailRow> tool_use_rows(const messages::ToolUseOutcome& outcome, const NodeStyles& styles) {
  std::vector<DetailRow> rows;
  std::visit(protocol::Overloaded{
                 [&](const messages::HiddenToolUseReason& reason) {
                   // A call of a tool that is gone says so; the other reasons draw nothing.
                   if (const auto* missing = std::get_if<messages::MissingTool>(&reason))
                     rows.push_back(line_row(missing->log_message, styles.pending));
                 },
                 [&](const messages::ToolUseCondensed& c) {
                   // A condensed call has no header row; its progress lines are all it shows.
                   text_rows(rows, c.progress_text, styles);
                   text_rows(rows, c.progress_detail, styles);
                 },
                 [&](const messages::ToolUseRow& row) {
                   term::Line header;
                   // Spans appear in the order they are added. An erroring call named Read with
                   // input a.txt and detail 3 files reads "ERR Read (a.txt) [3 files]".
                   add_status_word(header, row.dot, styles);
                   header.spans.emplace_back(row.display_name, styles.name);
                   if (row.input_text) header.spans.emplace_back(" (" + *row.input_text + ")");
                   if (row.detail_text) header.spans.emplace_back(" [" + *row.detail_text + "]", styles.pending);
                   rows.emplace_back(shared::RowLine{std::move(header)});
                   // The status rows sit directly under the header, ahead of the note and the
                   // queued text.
                   std::visit(protocol::Overloaded{
                                  [](const std::monostate&) {},
                                  [&](const messages::ToolUseWaitingForPermission& w) {
                                    rows.push_back(indented(std::string(w.text), styles.pending));
                                  },
                                  [&](const messages::ToolUseProgress& p) {
                                    text_rows(rows, p.progress_text, styles);
                                    text_rows(rows, p.progress_detail, styles);
                                  },
                              },
                              row.status);
                   if (row.note_text) rows.push_back(indented(*row.note_text, styles.muted));
                   if (row.queued_text) rows.push_back(indented(*row.queued_text, styles.muted));
                 },
             },
             outcome);
  return rows;
}

// Measuring and drawing both get their rows here, which keeps them in step. Summary lines come
// after the outcome's rows, so a node whose outcome draws nothing still has rows if it has a
// summary.
std::vector<DetailRow> node_rows(const ToolUseNode& n) {
  std::vector<DetailRow> rows = tool_use_rows(n.display, n.styles);
  for (std::size_t i = 0; i < n.summary_lines.size(); ++i) {
    term::Line l;
    // The mark with its two spaces and the three plain spaces take the same number of columns, so
    // the text of every summary line starts in the same column.
    if (i == 0) {
      l.spans.emplace_back(std::string("⎿  "), n.styles.muted);
    } else {
      l.spans.emplace_back(std::string("   "));
    }
    l.spans.emplace_back(n.summary_lines[i], n.styles.muted);
    rows.emplace_back(shared::RowLine{std::move(l)});
  }
  return rows;
}

// ---- Tool results ----------------------------------------------------------------------------------

struct ResultRows {
  // Drawn from the top of the content, above the box.
  std::vector<DetailRow> rows;
  // Empty when the result has nothing to show beyond its marker.
  std::optional<shared::TitledBox> box;
};

// `what` brings the spaces around itself: 1 with " stderr " gives "1 stderr line", and 3 with a
// single space gives "3 lines".
std::string plural(std::size_t n, std::string_view what) {
  return std::to_string(n) + std::string(what) + (n == 1 ? "line" : "lines");
}

// Flattens the output blocks into one body, in the order build_result_blocks returns them,
// counting stream lines on the way. Footer and border style depend on the totals, so they are set
// after the loop.
shared::TitledBox shell_box(const tools_shell::BashOutputRecord& result, std::size_t columns, bool full_output,
                            const NodeStyles& styles) {
  namespace rb = tools_shell::result_block;
  shared::TitledBox box;
  // Only stdout and stderr lines are counted here; image, directory and status lines go into the
  // body alone.
  std::size_t out_lines = 0, err_lines = 0;
  bool image = false;
  for (const tools_shell::ShellResultBlock& part : tools_shell::build_result_blocks(result, columns, full_output)) {
    std::visit(protocol::Overloaded{
                   [&](const rb::Image&) {
                     box.body.lines.emplace_back(term::Span("[Image data detected and sent to Verado]", styles.muted));
                     image = true;
                   },
                   [&](const rb::Stdout& p) {
                     for (std::string_view l : text::split_lines(p.text)) {
                       box.body.lines.emplace_back(term::Span(std::string(l), styles.base));
                       ++out_lines;
                     }
                   },
                   [&](const rb::Stderr& p) {
                     for (std::string_view l : text::split_lines(p.text)) {
                       box.body.lines.emplace_back(term::Span(std::string(l), styles.error));
                       ++err_lines;
                     }
                   },
                   [&](const rb::CwdNote& p) { box.body.lines.emplace_back(term::Span(p.text, styles.muted)); },
                   [&](const rb::Status& p) { box.body.lines.emplace_back(term::Span(p.text, styles.muted)); },
               },
               part);
  }
  // This has to come before the footer is built: the placeholder makes the body one line long, so
  // a result without output reads "1 line".
  if (box.body.lines.empty()) box.body.lines.emplace_back(term::Span("(No output)", styles.muted));
  std::vector<std::string> pieces;
  if (out_lines > 0) pieces.push_back(plural(out_lines, " stdout "));
  if (err_lines > 0) pieces.push_back(plural(err_lines, " stderr "));
  // With no stream lines the footer counts the body instead, so an image notice and a status line
  // read "2 lines".
  if (pieces.empty()) pieces.push_back(plural(box.body.lines.size(), " "));
  std::string footer = " ";
  // Two stdout lines and one stderr line give "2 stdout lines · 1 stderr line", with a space at
  // either end to set it off from the border.
  for (std::size_t i = 0; i < pieces.size(); ++i) footer += (i ? " · " : "") + pieces[i];
  box.footer = footer + " ";
  box.title = image ? " Bash (image) " : " Bash Output ";
  // A single stderr line is enough to turn title and border to the error style; a status block
  // does not affect them.
  box.title_style = box.border_style = err_lines > 0 ? styles.error : styles.name;
  box.footer_style = styles.muted;
  return box;
}

// Every kind may give a marker row. An error then adds at most one box and returns, and only a
// plain result goes on to look at its content.
ResultRows tool_result_rows(const messages::common::ToolResultKind& kind, const std::string& content,
                            const NodeStyles& styles) {
  namespace c = messages::common;
  ResultRows out;
  if (auto marker = c::result_marker(kind, styles)) out.rows.push_back(shared::RowLine{std::move(*marker)});
  // Under the marker, the box of what the result holds: the rejected plan, the tool's own error
  // text, or the output (a shell's streams apart).
  if (const auto* e = std::get_if<c::ToolResultError>(&kind)) {
    // Both error boxes take their text from the kind, not from `content`. An error of another kind
    // is left with its marker, if it has one.
    if (const auto* p = std::get_if<ToolErrorRejectedPlan>(&e->kind))
      out.box = shared::text_box(" Rejected plan ", p->plan, styles.base, styles);
    else if (const auto* t = std::get_if<ToolErrorText>(&e->kind))
      out.box = shared::text_box(" Tool Error ", t->text, styles.error, styles);
    return out;
  }
  const auto* p = std::get_if<c::ToolResultPlain>(&kind);
  if (!p || content.empty()) return out;
  // Content that parses as a shell record gets a box that styles and counts its streams apart;
  // other content is shown line by line as it stands.
  const auto shell = tools_shell::parse_bash_output(content);
  if (!shell) {
    out.box = shared::text_box(" Result ", content, styles.base, styles);
    return out;
  }
  // std::from_chars leaves the value untouched when it finds no number or one that does not fit,
  // so 0 also stands for unusable width text. A negative number becomes 0 below, since the cast to
  // std::size_t would turn it into a huge count.
  long long columns = 0;
  std::from_chars(p->width_text.data(), p->width_text.data() + p->width_text.size(), columns);
  out.box = shell_box(*shell, columns < 0 ? 0 : std::size_t(columns), p->full_output, styles);
  return out;
}

}  // namespace

std::uint16_t tool_use_height(const ToolUseNode& n, std::uint16_t width) {
  const std::vector<DetailRow> rows = node_rows(n);
  // A node without rows measures 1, with or without blank_row_above, while render_tool_use draws
  // nothing for it.
  if (rows.empty()) return 1;
  const std::uint16_t h = shared::rows_height(rows, layout::content_width(width));
  return n.blank_row_above ? sat_add(h, 1) : h;
}

void render_tool_use(ToolUseNode n, term::Rect area, term::Buffer& buffer) {
  std::vector<DetailRow> rows = node_rows(n);
  if (rows.empty()) return;
  const auto [gutter, content] = layout::split_gutter(area);
  if (content.is_empty()) return;
  // The blank row is an offset here, not an entry in the list, so this shift must match the one
  // row tool_use_height adds. If it leaves no room, the glyph is not drawn either.
  const std::uint16_t top = n.blank_row_above ? sat_add(content.y, 1) : content.y;
  const std::uint16_t bottom = content.bottom();
  if (top >= bottom) return;
  layout::render_glyph_row(gutter, top, n.glyph, n.glyph_style, buffer);
  shared::stack_rows(std::move(rows), content.x, content.width, top, bottom, buffer);
}

std::uint16_t tool_result_height(const ToolResultNode& n, std::uint16_t width) {
  const std::uint16_t cw = layout::content_width(width);
  // Rows and box are built again on each call, here and in render_tool_result, so every measuring
  // parses the content anew.
  const ResultRows r = tool_result_rows(n.kind, n.content, n.styles);
  std::uint16_t h = shared::rows_height(r.rows, cw);
  if (r.box) {
    // A box too narrow for text, or without any, counts its two border rows alone, as in
    // box_height. Otherwise a body of 5 wrapped rows adds 7.
    const bool narrow = term::sat_sub(width, 2) <= 2 || r.box->body.lines.empty();
    h = sat_add(h, narrow ? 2 : sat_add(2, layout::text_rows(r.box->body, std::uint16_t(cw - 2))));
  }
  // A result with neither rows nor a box still takes one row, because its glyph is drawn
  // regardless.
  return std::max<std::uint16_t>(h, 1);
}

void render_tool_result(ToolResultNode n, term::Rect area, term::Buffer& buffer) {
  ResultRows r = tool_result_rows(n.kind, n.content, n.styles);
  const auto [gutter, content] = layout::split_gutter(area);
  // Drawn ahead of the test for empty content, so the glyph shows even when the gutter leaves no
  // columns for anything else.
  if (gutter.width > 0 && gutter.height > 0) layout::render_glyph_row(gutter, area.y, n.glyph, n.glyph_style, buffer);
  if (content.is_empty()) return;
  const std::uint16_t bottom = content.bottom();
  const std::uint16_t cursor =
      shared::stack_rows(std::move(r.rows), content.x, content.width, content.y, bottom, buffer);
  // The box starts on the row after the stacked rows. When those fill the area, the cursor is at
  // or past `bottom` and the box is dropped, which also keeps bottom - cursor positive. With
  // cursor 6 and bottom 10, a box measuring 7 is drawn in 4 rows.
  if (r.box && cursor < bottom) {
    const std::uint16_t h = shared::box_height(*r.box, content.width);
    shared::render_titled_box(std::move(*r.box),
                              term::Rect{content.x, cursor, content.width, std::min<std::uint16_t>(bottom - cursor, h)},
                              buffer);
  }
}

}  // namespace tavik::message::widget_subtree
