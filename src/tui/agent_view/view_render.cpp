/*
 * Draws the whole Agent View into a term::Buffer: an outer box, two header lines, the job list, an
 * optional peek box, the input box and, over them, the subagent picker. render() splits the area,
 * then hands each part to a draw_ helper that frames itself with boxed() and writes inside the
 * rectangle it gets back. The helpers read their state from the shared AgentView, and the text
 * cursor travels back through an out parameter. Later calls paint over earlier ones, so their
 * order in render() matters.
 */
#include "tui/agent_view/view_render.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "promptinput/placeholder.hpp"
#include "promptinput/render_prompt_input.hpp"
#include "term/block.hpp"
#include "term/paragraph.hpp"
#include "term/text.hpp"
#include "tui/input/composer_view.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/workflow_details_view.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::agent_view {
namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

Style gray() { return term::fg(Color(Color::Kind::DarkGray)); }

struct GroupStyle {
  Color color;
  bool dim;
};

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// newly added RowGroup. The return after it serves only a value outside the enum.
GroupStyle group_style(RowGroup group) {
  switch (group) {
    case RowGroup::Pinned: return {Color::Kind::Cyan, false};
    case RowGroup::ReadyForReview: return {Color::Kind::Green, false};
    case RowGroup::NeedsInput: return {Color::Kind::Yellow, false};
    case RowGroup::Working: return {Color::Kind::Cyan, false};
    case RowGroup::Idle: return {Color::Kind::Gray, true};
    case RowGroup::Completed: return {Color::Kind::Green, false};
    case RowGroup::Failed: return {Color::Kind::Red, false};
    case RowGroup::Stopped: return {Color::Kind::DarkGray, false};
  }
  return {Color::Kind::Reset, false};
}

std::string_view activity_glyph(RowActivity a) {
  switch (a) {
    case RowActivity::Waiting: return "\u273b";
    case RowActivity::Active: return "\u273d";
    case RowActivity::Inactive: return "\u2219";
  }
  return " ";
}

// item_line asks for this color only when the row's pr_state differs from kNoPullRequest. States
// above 2 share dark gray.
Color pr_color(std::uint8_t state) {
  switch (state) {
    case 0: return Color::Kind::Yellow;
    case 1: return Color::Kind::Green;
    case 2: return Color::Kind::Magenta;
    default: return Color::Kind::DarkGray;
  }
}

// Unsigned subtraction that stops at zero: sub(5, 2) is 3 and sub(1, 2) is 0. A plain cast of 1 -
// 2 would wrap to 65535 and give a tiny box an enormous inside.
std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }

// Draws a border and returns the area one cell in from each side. A width or height of 2 or less
// leaves nothing inside, so callers test is_empty() before drawing further.
term::Rect boxed(term::Buffer& buf, term::Rect area, std::string title) {
  term::Block block = term::Block::bordered().title(Line::raw(std::move(title)));
  block.render(area, buf);
  return term::Rect{term::sat_add(area.x, 1), term::sat_add(area.y, 1), sub(area.width, 2), sub(area.height, 2)};
}

// Here row counts from the top of area, not of the screen. Rows past the bottom are dropped, so
// callers may pass one without checking, and the width handed on ends the line at the area's right
// edge.
void put_line(term::Buffer& buf, term::Rect area, std::uint16_t row, const Line& line) {
  if (row >= area.height) return;
  buf.set_line(area.x, static_cast<std::uint16_t>(area.y + row), line, area.width);
}

// Builds one row from prefix, glyph, text and pull request mark, giving the text whatever columns
// the other three leave. With one-column glyphs and a width of 40, the prefix takes 3, the glyph 1
// and a "  2 PR" mark with its dot 8, so the text gets 28.
Line item_line(const AgentRow& row, bool selected, std::size_t width) {
  const Style base = selected ? Style{}.reversed() : Style{};
  const std::string prefix = std::string(selected ? ">" : " ") + (row.pinned ? "*" : " ") + " ";
  const GroupStyle gs = group_style(row.group);
  Style glyph_style = base.with_fg(gs.color);
  if (gs.dim) glyph_style = glyph_style.dim();
  std::string mark;
  if (row.pr_state != kNoPullRequest) {
    mark = "  ";
    // The number appears only from two pull requests up; a single one shows the bare mark.
    if (row.pr_count >= 2) mark += std::to_string(row.pr_count) + " ";
    mark += "PR \u25cf";
  }
  const std::string glyph(activity_glyph(row.activity));
  const std::size_t used = text::display_width(prefix) + text::display_width(glyph) + text::display_width(mark);
  const std::size_t budget = width > used ? width - used : 0;
  std::string main = " [" + std::string(row.kind == RowKind::JobBacked ? "job" : "task") + "] " +
                     text::to_valid_utf8(row.name) + " \u2014 " + text::to_valid_utf8(row.status_line);
  main = truncate_to_width(main, budget);
  Line line;
  line.push(Span::styled(prefix, base));
  line.push(Span::styled(glyph, glyph_style));
  const std::size_t main_width = text::display_width(main);
  line.push(Span::styled(std::move(main), base));
  // The padding pushes the mark to the right edge and lets the reversed style of the cursor row
  // run across the gap.
  if (budget > main_width) line.push(Span::styled(std::string(budget - main_width, ' '), base));
  if (!mark.empty()) line.push(Span::styled(std::move(mark), base.with_fg(pr_color(row.pr_state))));
  return line;
}

bool collapsed(const AgentView& view, const GroupKey& key) {
  return std::find(view.collapsed_groups.begin(), view.collapsed_groups.end(), key) != view.collapsed_groups.end();
}

void draw_list(AgentView& view, term::Buffer& buf, term::Rect column) {
  const term::Rect inner = boxed(buf, column, " agents ");
  if (inner.is_empty()) return;
  std::uint16_t drawn = 0;
  // The status message is a word about the last key, not a line of the list: an empty list still
  // says so below it (a filter that matches nothing shows the filter's hint, then that). The
  // dispatch hint stands in the list's place while nothing is typed.
  bool any = dispatch_hint_shown(view);
  for (const ListNote& text : list_notes(view)) {
    if (drawn >= inner.height) break;
    term::Paragraph note(term::Text(Line::styled(std::string(text.text), gray())));
    if (text.wrapped) note.wrap();
    // A wrapped note takes as many rows as it needs at this width, but no more than are left in
    // the box. The break above keeps the subtraction from reaching zero or below.
    const auto rows = static_cast<std::uint16_t>(std::min<std::size_t>(
        text.wrapped ? note.line_count(inner.width) : 1u, std::size_t(inner.height - drawn)));
    note.render({inner.x, term::sat_add(inner.y, drawn), inner.width, rows}, buf);
    // The extra row is the blank line after a note: one of two rows at the top makes the next
    // thing start at row 3.
    drawn = term::sat_add(drawn, term::sat_add(rows, 1));
  }
  const std::vector<VisibleRow> visible = build_rows(view);
  // Counts list lines, spacers included, whereas i counts entries of visible. For header, item,
  // header, item the second header has i = 2 but v = 3, because the blank line before it took v =
  // 2. view.scroll is measured in v, view.cursor in i.
  std::size_t v = 0;
  auto visible_line = [&]() {
    // The line is counted even when it is not shown; otherwise v would never reach view.scroll and
    // a scrolled list would stay blank.
    const bool show = v >= view.scroll && drawn < inner.height;
    ++v;
    return show;
  };
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const VisibleRow& row = visible[i];
    // A header that follows a non-header gets a blank line above it, while headers of folded
    // groups in a row stay together. Nothing is written for the spacer, as render() has already
    // cleared the area.
    if (i > 0 && std::holds_alternative<HeaderLine>(row) && !std::holds_alternative<HeaderLine>(visible[i - 1])) {
      if (visible_line()) ++drawn;
    }
    if (!visible_line()) continue;
    const bool at_cursor = i == view.cursor;
    if (const auto* header = std::get_if<HeaderLine>(&row)) {
      Style style = Style{}.bold();
      if (at_cursor) style = style.reversed();
      put_line(buf, inner, drawn++,
               Line::styled(std::string(collapsed(view, header->key) ? "\u25b8 " : "\u25be ") + group_label(header->key),
                            style));
    } else if (const auto* item = std::get_if<ItemLine>(&row)) {
      // An index past the end of view.rows draws nothing but still uses up its row, so the lines
      // below keep their places.
      if (item->index < view.rows.size()) put_line(buf, inner, drawn, item_line(view.rows[item->index], at_cursor, inner.width));
      ++drawn;
    } else {
      const auto& more = std::get<MoreLine>(row);
      std::string text = std::string(at_cursor ? ">" : " ") + " \u2026 " + std::to_string(more.hidden) +
                         " more completed jobs";
      put_line(buf, inner, drawn++,
               Line::styled(truncate_to_width(text, inner.width), at_cursor ? Style{}.reversed() : Style{}));
    }
    any = true;
  }
  if (!any && drawn < inner.height) put_line(buf, inner, drawn, Line::raw(std::string(kEmptyList)));
}

// A plan the digits of the peek answer: wrapped, never cut at the box edge. One taller than the
// room left ends in a row that counts what does not fit, so nothing is hidden unsaid.
void draw_plan(const std::string& plan, term::Buffer& buf, term::Rect inner, std::uint16_t& y) {
  render::details::push_line(buf, inner, y, inner.bottom(), Line::raw("plan:"));
  if (y >= inner.bottom()) return;
  term::Paragraph text(term::Text::raw(text::to_valid_utf8(plan)));
  text.wrap();
  const std::size_t rows = text.line_count(inner.width);
  // The return above guarantees at least one row here, so room - 1 below cannot wrap. A plan of 10
  // rows with 4 left shows 3 and then says 7 more; with 1 left, only the count appears.
  const std::size_t room = inner.bottom() - y;
  if (rows <= room) {
    text.render({inner.x, y, inner.width, static_cast<std::uint16_t>(rows)}, buf);
    y = term::sat_add(y, static_cast<std::uint16_t>(rows));
    return;
  }
  const auto shown = static_cast<std::uint16_t>(room - 1);
  text.render({inner.x, y, inner.width, shown}, buf);
  y = term::sat_add(y, shown);
  render::details::push_line(
      buf, inner, y, inner.bottom(),
      Line::styled(truncate_to_width("\u2026 " + std::to_string(rows - shown) + " more rows of the plan", inner.width),
                   gray()));
}

// The fixed facts and detail lines are collected first and pushed in order, with y carrying the
// next free row. The plan comes last and so gets only the height the others left over.
void draw_peek(const AgentView& view, term::Buffer& buf, term::Rect column) {
  const AgentRow* row = selected_data_row(view);
  const term::Rect inner = boxed(buf, column, row ? " peek " + row->id + " " : " peek ");
  if (inner.is_empty()) return;
  if (row == nullptr) {
    put_line(buf, inner, 0, Line::raw("No selection"));
    return;
  }
  std::vector<std::string> lines;
  lines.push_back(std::string("source: ") + (row->kind == RowKind::JobBacked ? "Job" : "Task"));
  lines.push_back("state: " + std::string(group_state_name(row->group)));
  lines.push_back("name: " + row->name);
  if (row->session_id) lines.push_back("session: " + *row->session_id);
  if (row->cwd) lines.push_back("cwd: " + *row->cwd);
  // Detail lines are made valid UTF-8 before they are measured and cut, so each is shortened to
  // the box width with an ellipsis.
  for (const auto& d : row->detail_lines) lines.push_back(truncate_to_width(text::to_valid_utf8(d), inner.width));
  std::uint16_t y = inner.y;
  for (const auto& l : lines) render::details::push_line(buf, inner, y, inner.bottom(), Line::raw(l));
  if (row->plan) draw_plan(*row->plan, buf, inner, y);
}

std::string_view placeholder(InputMode mode) {
  switch (mode) {
    case InputMode::Dispatch: return "Type a task to dispatch a session alongside this one";
    case InputMode::Filter: return "Filter sessions: a:<agent>, s:<state>, #<number>";
    case InputMode::ReplyJob:
    case InputMode::ReplyAgent: return "Reply message";
    case InputMode::Rename: return "New job name";
  }
  return "";
}

// cursor is written only when the prompt renderer reports a position; otherwise the caller's value
// stays as it was.
void draw_footer(const AgentView& view, term::Buffer& buf, term::Rect footer,
                 const promptinput::PromptInputStyles& styles, std::optional<term::Position>& cursor) {
  const term::Rect inner = boxed(buf, footer, "input");
  if (inner.is_empty()) return;
  // The input has no shell mode: its text is drawn as typed. It is drawn as the composer is:
  // pasted-text and image markers as chips, the cursor never inside one.
  promptinput::prompt_input_placeholder::PlaceholderLineInput record;
  record.text = view.input;
  record.placeholder = std::string(placeholder(view.input_mode));
  record.verbatim = true;
  const auto line = promptinput::prompt_input_placeholder::placeholder_line(record);
  input::PromptInputRecord composer;
  composer.text = line.text;
  // The cursor is held within the text to be drawn, so a stored position past its end lands at the
  // end.
  composer.cursor = std::min(view.input_cursor, line.text.size());
  if (line.text.empty()) composer.placeholder = line.placeholder;
  const input::ComposerView shown = input::build_prompt_view(composer);
  const promptinput::PromptInputView drawn = input::to_prompt_input_view(shown, true);
  // The status message stands above the rows (list_notes): every row of the box is the input's.
  const promptinput::PromptInputResult r = promptinput::render_prompt_input(drawn, shown.cursor, inner, buf, styles);
  if (r.cursor) cursor = term::Position{r.cursor->x, r.cursor->y};
}

// Floats over the bottom of the list, its last row on the footer's top border, so the choice
// made with Tab and the arrows is seen rather than read off the status line alone.
void draw_subagent_browser(const AgentView& view, term::Buffer& buf, term::Rect area, std::uint16_t footer_growth) {
  // Past this test the list has a name to show, which keeps count - 1 below from wrapping, and the
  // area has at least 24 columns and 8 rows.
  if (!view.subagent_browser_open || view.input_mode != InputMode::Dispatch ||
      view.subagents.empty() || area.width < 24 || area.height < 8)
    return;
  const std::size_t count = view.subagents.size();
  const std::size_t selected = view.subagent_selection ? std::min(*view.subagent_selection, count - 1) : 0;
  // At most 8 names, fewer in a low area: 8 rows allow 2. This limit also keeps n + 6 within the
  // area's height.
  const std::size_t n = std::min<std::size_t>({count, 8, area.height > 6 ? area.height - 6u : 0u});
  std::size_t widest = 0;
  for (const auto& name : view.subagents) widest = std::max(widest, text::display_width(name));
  // The width is the longest name plus 10, held between 24 and 48, then cut to leave 4 columns of
  // the area free. That last limit wins over the minimum: an area of 24 columns gives a box of 20.
  std::size_t w = std::min<std::size_t>(std::max<std::size_t>(widest + 10, 24), 48);
  w = std::min<std::size_t>(w, area.width > 4 ? area.width - 4u : 0u);
  const auto width = static_cast<std::uint16_t>(w);
  const auto height = static_cast<std::uint16_t>(n + 2);
  // The box's n + 2 rows plus the 4 beneath it: three of a four-row footer and the outer border.
  // With a height of 24 and n = 8 the box covers rows 10 to 19, and 19 is the footer's top border.
  // A footer two rows taller moves it up by 2.
  const std::size_t below = n + 6;
  const term::Rect box{static_cast<std::uint16_t>(area.x + sub(area.width, width) / 2),
                       static_cast<std::uint16_t>(area.y + sub(area.height > below ? area.height - below : 0,
                                                               footer_growth)),
                       width, height};
  // Clears the list text under the box, which would otherwise show through wherever a name is
  // shorter than the row.
  buf.reset_area(box);
  const term::Rect inner = boxed(buf, box, " subagents ");
  const std::size_t h = inner.height;
  // Keeps the selection near the middle without scrolling past the last name. With 10 names in 8
  // rows, selecting index 5 starts at 1, while index 9 starts at 2 and shows 2 to 9.
  const std::size_t first = std::min(count > h ? count - h : 0, selected > h / 2 ? selected - h / 2 : 0);
  const std::size_t last = std::min(first + h, count);
  for (std::size_t i = first; i < last; ++i) {
    const bool at = i == selected;
    std::string text = std::string(at ? ">" : " ") + " @" + text::to_valid_utf8(view.subagents[i]);
    put_line(buf, inner, static_cast<std::uint16_t>(i - first),
             Line::styled(truncate_to_width(text, inner.width), at ? Style{}.reversed() : Style{}));
  }
}

}  // namespace

// Cuts by display columns, not bytes, and marks the cut with an ellipsis. Text that fits comes
// back unchanged, and a max_columns of 0 means no limit.
std::string truncate_to_width(std::string_view text, std::size_t max_columns) {
  if (max_columns == 0 || text::display_width(text) <= max_columns) return std::string(text);
  std::string out;
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = text::decode_at(text, i);
    const std::size_t w = static_cast<std::size_t>(std::max(0, text::scalar_width(d.scalar)));
    // The extra 1 reserves the ellipsis column: "abcdef" at 4 columns keeps "abc" and adds the
    // ellipsis. A double-width character that would overrun is left out whole.
    if (width + w + 1 > max_columns) break;
    // Bytes are copied one decoded character at a time, so a cut never falls inside a multi-byte
    // sequence.
    out.append(text.substr(i, d.length));
    width += w;
    i += d.length;
  }
  return out + "\u2026";
}

void render(AgentView& view, term::Buffer& buf, term::Rect area, const promptinput::PromptInputStyles& styles,
            std::optional<term::Position>& cursor) {
  // Stored before the size check, so the view knows its current area even when that is too small
  // to draw in.
  view.view_area = area;
  buf.reset_area(area);
  const term::Rect inner = boxed(buf, area, " Agent View ");
  if (area.width < 3 || area.height < 3) return;
  const ScreenSplit split = split_screen(view, inner);
  Line filter_line;
  filter_line.push(Span::styled("filter ", Style{}.bold()));
  filter_line.push(Span::raw(view.filter.empty() ? std::string("(none)") : view.filter));
  put_line(buf, split.header, 0, filter_line);
  put_line(buf, split.header, 1, Line::raw(std::string(key_legend(view))));
  const auto [list, peek] = split_body(split.body, view.peek_open);
  // The list and peek go first and the subagent picker last, since it clears and covers part of
  // the list and the footer's top border.
  draw_list(view, buf, list);
  if (view.peek_open) draw_peek(view, buf, peek);
  draw_footer(view, buf, split.footer, styles, cursor);
  // A taller input box keeps the browser standing on its top border.
  draw_subagent_browser(view, buf, area, sub(split.footer.height, 4));
}

}  // namespace tavik::tui::agent_view
