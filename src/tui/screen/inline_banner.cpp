/*
 * Draws the start-up banner off-screen in one of three layouts and passes it to the inline commit
 * code, which inserts it above the viewport. The height is chosen first from the terminal's size;
 * the layout then follows from that height and the viewport's width, so both choices have to keep
 * the same thresholds of 32 and 72 columns. The layouts share the label and model helpers, and
 * wide-character tails are marked once drawing is finished.
 */
#include "tui/screen/inline_banner.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "tui/screen/inline_commit.hpp"

namespace tavik::tui::screen {

namespace {

using term::Color;
using term::Line;
using term::Span;
using term::Style;

const Style kAccent = term::fg(Color::rgb(236, 160, 116)).bold();
const Style kBorder = term::fg(Color::rgb(217, 119, 87));
const Style kMuted = term::fg(Color::rgb(160, 148, 140));
const Style kWideValue = term::fg(Color::rgb(135, 135, 150));
const Style kNarrowValue = term::fg(Color::rgb(230, 230, 230));
const Style kCommand = term::fg(Color::rgb(120, 130, 245));
const Style kFastBoxed = term::fg(Color::rgb(105, 220, 135)).bold();
// The single-line layout uses the terminal's named green, while the two boxed layouts use the
// fixed RGB green above.
const Style kFastLine = term::fg(Color(Color::Kind::Green)).bold();

struct QuickAction {
  const char* command;
  const char* description;
};
// With their heading these entries take up the five rows inside the wide box, so a fifth entry
// would have no row left.
constexpr std::array<QuickAction, 4> kQuickActions = {{{"/ceo", "manager-led agents"},
                                                       {"/ultrawork", "workflow orchestration"},
                                                       {"/ultraplan", "parallel read+plan"},
                                                       {"/goal", "loop until done"}}};

// Trims before testing, so a value made of blanks alone also shows as "unknown". The result is a
// copy because the trimmed view points into the argument.
std::string or_unknown(const std::string& s) {
  std::string_view t = text::trim(s);
  return t.empty() ? std::string("unknown") : std::string(t);
}

// Counts display columns rather than bytes, so multi-byte and wide characters still line up. Text
// that already fills the width comes back whole, with no space added.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t w = text::display_width(s);
  if (w < width) out.append(width - w, ' ');
  return out;
}

// Eleven columns hold the longest label, "directory:" at ten, plus one space. The mode and model
// rows pad to the same number, so a longer label means changing all of them.
Line labelled(std::string_view name, const std::string& value, const Style& value_style) {
  return Line(std::vector<Span>{Span(pad(std::string(name) + ":", 11), kAccent), Span(value, value_style)});
}

Line model_line(const BannerContext& c, const Style& value_style, const Style& fast_style) {
  Line l(std::vector<Span>{Span(pad("model:", 11), kAccent), Span(or_unknown(c.model), value_style)});
  if (c.fast) {
    l.push(Span(" "));
    l.push(Span("[Fast]", fast_style));
  }
  return l;
}

void draw_lines(term::Buffer& buf, term::Rect area, std::vector<Line> lines) {
  term::Paragraph(term::Text(std::move(lines))).render(area, buf);
}

// Leaves one blank column inside the left and right borders: a box 72 wide has 70 columns within
// its borders and 68 for content. Saturating subtraction keeps a tiny box at zero width instead of
// wrapping round.
term::Rect content_area(const term::Block& block, term::Rect box) {
  term::Rect inner = block.inner(box);
  return {term::sat_add(inner.x, 1), inner.y, term::sat_sub(inner.width, 2), inner.height};
}

void draw_wide(term::Buffer& buf, const BannerContext& c, std::uint16_t width) {
  term::Rect box{0, 0, std::min<std::uint16_t>(width, 120), 7};
  term::Block block = term::Block::bordered().border_type(term::BorderType::Rounded).border_style(kBorder);
  block.title(Line(
      std::vector<Span>{Span(" "), Span("Tavik", kAccent), Span(" v" + std::string(kProductVersion) + " ", kMuted)}));
  block.render(box, buf);
  term::Rect content = content_area(block, box);
  const std::uint16_t inner = content.width;
  const std::uint16_t gap = inner >= 72 ? 3 : 2;
  // The right column is promised 36 columns, enough for its longest row (12 for the command, 22
  // for "workflow orchestration"). A 72-column banner has 68 for content, giving gap 2, left 30
  // and right 36. At 120 columns the content is 116, so the gap is 3, the left stops at its cap of
  // 46 and the right takes 67.
  const std::uint16_t left = std::min<std::uint16_t>(term::sat_sub(term::sat_sub(inner, gap), 36), 46);
  auto cols = term::Layout::horizontal(
                  {term::Constraint::length(left), term::Constraint::length(gap), term::Constraint::fill(1)})
                  .split(content);

  Line mode(std::vector<Span>{Span(pad("mode:", 11), kAccent), Span("Agent", kWideValue)});
  // An empty effort text also drops the separator, which would otherwise trail after "Agent".
  if (!c.effort_text.empty()) {
    mode.push(Span("  ·  ", kMuted));
    mode.push(Span(c.effort_text, kWideValue));
  }
  draw_lines(buf, cols[0],
             {Line(Span("Session", kAccent)), std::move(mode), model_line(c, kWideValue, kFastBoxed),
              labelled("provider", or_unknown(c.provider), kWideValue),
              labelled("directory", or_unknown(c.directory), kWideValue)});

  // One bar for each of the five content rows. With a gap of two the second column stays blank and
  // separates the bar from the commands.
  std::vector<Line> divider(5, Line(Span(gap == 3 ? " │ " : "│", kMuted)));
  draw_lines(buf, cols[1], std::move(divider));

  std::vector<Line> right{Line(Span("Quick actions", kAccent))};
  for (const QuickAction& qa : kQuickActions)
    right.push_back(Line(std::vector<Span>{Span(pad(qa.command, 12), kCommand), Span(qa.description, kWideValue)}));
  draw_lines(buf, cols[2], std::move(right));
}

void draw_one_line(term::Buffer& buf, const BannerContext& c, std::uint16_t width) {
  Line l(std::vector<Span>{Span("Tavik", Style{}.bold()), Span(" · "), Span(or_unknown(c.provider)), Span(" · "),
                           Span(or_unknown(c.model))});
  if (c.fast) {
    l.push(Span(" "));
    l.push(Span("[Fast]", kFastLine));
  }
  draw_lines(buf, term::Rect{0, 0, width, 1}, {std::move(l)});
}

void draw_narrow(term::Buffer& buf, const BannerContext& c, std::uint16_t width, std::uint16_t height) {
  term::Rect box{0, 0, width, height};
  term::Block block = term::Block::bordered().border_type(term::BorderType::Rounded).border_style(kBorder);
  block.title(Line(std::vector<Span>{Span(" "), Span("Tavik", kAccent), Span(" ")}));
  block.render(box, buf);
  draw_lines(buf, content_area(block, box),
             {model_line(c, kNarrowValue, kFastBoxed), labelled("provider", or_unknown(c.provider), kNarrowValue),
              labelled("directory", or_unknown(c.directory), kNarrowValue)});
}

}  // namespace

namespace inline_banner {

std::uint16_t banner_height(std::uint16_t columns, std::uint16_t rows) {
  std::uint16_t h = columns < 32 ? 1 : columns < 72 ? 5 : 7;
  return std::min(h, rows);
}

// A terminal with plenty of columns but few rows does not get the wide layout: 80 by 6 yields
// height 6, which goes to the narrow box, and 80 by 4 goes to the single line. The wide box has a
// fixed height of 7, hence the exact test.
term::Buffer build_banner(const BannerContext& context, std::uint16_t width, std::uint16_t height) {
  term::Buffer buf(term::Rect{0, 0, width, height});
  if (width == 0 || height == 0) return buf;
  if (height == 7 && width >= 72) {
    draw_wide(buf, context, width);
  } else if (width < 32 || height < 5) {
    draw_one_line(buf, context, width);
  } else {
    draw_narrow(buf, context, width, height);
  }
  // Has to follow the drawing, since it works from the symbols already in the cells.
  inline_commit_cursor::mark_wide_char_tails(buf);
  return buf;
}

Status render_inline_banner(term::Terminal& terminal, const BannerContext& context) {
  Result<term::Size> size = terminal.backend().size();
  if (!size.ok()) return size.error();
  // The height depends on the terminal's columns but the drawing width is the viewport's. If
  // either is zero there is nothing to insert, and that counts as success.
  const std::uint16_t height = banner_height(size->width, size->height);
  const std::uint16_t width = terminal.viewport_area().width;
  if (height == 0 || width == 0) return ok_status();
  return inline_commit_cursor::insert_rows_above(terminal, build_banner(context, width, height));
}

}  // namespace inline_banner

std::string effort_text(int level, bool thinking) {
  static constexpr std::array<const char*, 4> kSymbols = {"○", "◐", "●", "◉"};
  static constexpr std::array<const char*, 4> kNames = {"low", "medium", "high", "xhigh"};
  // This check also guards both array lookups below. Level 2 without thinking gives "● effort
  // high".
  if (level < 0 || level > 3) return {};
  return std::string(kSymbols[std::size_t(level)]) + " " + (thinking ? "thinking" : "effort") + " " +
         kNames[std::size_t(level)];
}

}  // namespace tavik::tui::screen
