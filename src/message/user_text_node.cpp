// A user's text beside the prompt glyph (a typed prompt folded when long, on a background that runs
// across the node; every other kind as the user-text renderer draws it) and a plan in a titled box.
#include <algorithm>
#include <array>

#include "message/layout.hpp"
#include "message/markdown_render.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "messages/color.hpp"
#include "messages/common.hpp"
#include "messages/current_theme.hpp"
#include "platform/text/text.hpp"

namespace tavik::message::widget_subtree {
namespace {

using term::sat_add;

// Indexed by the numeric value of the current theme, so the entries must stay in the order of the
// theme enumeration.
constexpr std::array<std::string_view, 6> kPromptBackground = {
    "rgb(55, 55, 55)", "rgb(240, 240, 240)", "rgb(220, 220, 220)", "rgb(55, 55, 55)", "ansi:white", "ansi:blackBright"};

term::Color prompt_background() {
  // A theme value beyond the table falls back to the first entry instead of reading outside the
  // array.
  std::size_t t = static_cast<std::size_t>(messages::current_theme());
  if (t >= kPromptBackground.size()) t = 0;
  return messages::render::parse_color_name(kPromptBackground[t]);
}

std::uint16_t rows_of(const term::Text& text, std::uint16_t cw) {
  // Empty text still takes one row, which the glyph occupies.
  return std::max<std::uint16_t>(layout::text_rows(text, cw), 1);
}

std::size_t plan_line_count(std::string_view plan) { return text::split_lines(plan).size(); }

}  // namespace

// Measuring and drawing both build their text here and must pass the same content width, because
// the rule that replaces folded lines is made for that width. Kinds other than a typed prompt are
// not folded.
term::Text user_text_lines(const UserTextNode& n, std::uint16_t cw) {
  using namespace messages::user_text;
  const auto* prompt = std::get_if<Prompt>(&n.kind);
  if (!prompt) return term::Text(render_plan_message(n.kind, n.styles));
  term::Text out;
  for (auto& piece : messages::user_text::fold_long_text(prompt->text, prompt->verbose)) {
    // A piece with `hidden` set stands for lines folded away and becomes a single muted rule;
    // other pieces keep their text.
    if (piece.hidden) {
      out.lines.emplace_back(term::Span(messages::user_text::hidden_lines_rule(*piece.hidden, cw), n.styles.muted));
    } else {
      out.lines.emplace_back(term::Span(std::move(piece.text), n.styles.base));
    }
  }
  return out;
}

std::uint16_t user_text_height(const UserTextNode& n, std::uint16_t width) {
  const std::uint16_t cw = layout::content_width(width);
  const std::uint16_t rows = rows_of(user_text_lines(n, cw), cw);
  return n.blank_row_above ? sat_add(rows, 1) : rows;
}

void render_user_text(UserTextNode n, term::Rect area, term::Buffer& buffer) {
  const auto [gutter, content] = layout::split_gutter(area);
  if (content.is_empty()) return;
  const std::uint16_t top = n.blank_row_above ? sat_add(content.y, 1) : content.y;
  const std::uint16_t bottom = content.bottom();
  if (top >= bottom) return;
  term::Text text = user_text_lines(n, content.width);
  // Counted before the text is moved into render_text below, since the background needs the
  // wrapped height.
  const std::uint16_t rows = rows_of(text, content.width);
  const std::uint16_t avail = bottom - top;
  // Only a typed prompt runs on the prompt's background; every other kind draws as its renderer
  // gives it.
  if (std::holds_alternative<messages::user_text::Prompt>(n.kind)) {
    const term::Color bg = prompt_background();
    // The background ends with the text or with the area, whichever comes first: from top 5, 3
    // rows of text with 10 available colour rows 5 to 7. The blank row above stays uncoloured.
    const std::uint16_t last = sat_add(top, std::min(avail, rows));
    for (std::uint16_t y = top; y < last; ++y) {
      // Runs over the whole area, not just the content, so the gutter is coloured too. The glyph
      // and the text are drawn afterwards, on top of it.
      for (std::uint16_t x = area.x; x < area.right(); ++x) {
        if (term::Cell* c = buffer.cell(x, y)) c->set_bg(bg);
      }
    }
  }
  layout::render_glyph_row(gutter, top, n.glyph, n.glyph_style, buffer);
  shared::render_text(term::Rect{content.x, top, content.width, avail}, buffer, std::move(text));
}

term::Text plan_lines(std::string_view plan, const NodeStyles& styles) {
  term::Text out;
  for (std::string_view l : text::split_lines(plan)) {
    // Leading blanks are ignored, so an indented line that starts with # gets the heading style as
    // well.
    const bool heading = text::trim_start(l).starts_with("#");
    out.lines.emplace_back(term::Span(std::string(l), heading ? styles.name : styles.base));
  }
  // The placeholder guarantees the box at least one line of body.
  if (out.lines.empty()) out.lines.emplace_back(term::Span("(empty plan)", styles.muted));
  return out;
}

std::uint16_t plan_box_height(const PlanBoxNode& n, std::uint16_t width) {
  // Two columns come off beside the box and two more for its borders: at width 30 the plan wraps
  // at 26, and 4 rows there make a height of 6. With under 3 columns left, only the border rows
  // count.
  const std::uint16_t cw = term::sat_sub(width, 2);
  if (cw < 3) return 2;
  return sat_add(2, layout::text_rows(plan_lines(n.plan, n.styles), std::uint16_t(cw - 2)));
}

void render_plan_box(PlanBoxNode n, term::Rect area, term::Buffer& buffer) {
  const auto [gutter, content] = layout::split_gutter(area);
  if (gutter.width > 0 && gutter.height > 0) layout::render_glyph_row(gutter, area.y, n.glyph, n.glyph_style, buffer);
  if (content.is_empty()) return;
  shared::TitledBox box;
  box.title = " Plan to implement ";
  box.body = plan_lines(n.plan, n.styles);
  // Counts the plan's own lines, before wrapping and without the placeholder, so a plan that
  // splits into no lines reads "0 lines".
  box.footer = " " + std::to_string(plan_line_count(n.plan)) + " lines ";
  box.title_style = box.border_style = n.styles.name;
  box.footer_style = n.styles.muted;
  // Must follow the same arithmetic as plan_box_height, and is taken before the body is moved. A
  // box taller than the content is cut to the content's height.
  const std::uint16_t h =
      content.width < 3 ? 2 : sat_add(2, layout::text_rows(box.body, std::uint16_t(content.width - 2)));
  shared::render_titled_box(std::move(box),
                            term::Rect{content.x, content.y, content.width, std::min(content.height, h)}, buffer);
}

}  // namespace tavik::message::widget_subtree
