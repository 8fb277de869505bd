/*
 * Turns signed diff strings into numbered, theme-coloured rows and either measures or paints them.
 * Both uses go through the same steps: the strings are numbered, the largest number sets the
 * gutter width, and each row becomes a styled line laid out by a wrapping paragraph. A height
 * measured beforehand therefore agrees with what is painted, as long as start and width are the
 * same and the area is tall enough.
 */
#include "tui/render/line_diff.hpp"

#include <algorithm>

#include "term/paragraph.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/theme.hpp"

namespace tavik::tui::line_diff {

namespace {

struct Row {
  char sign;
  std::uint64_t number;
  std::string text;
};

// Removed rows use their own counter, which restarts from n at the start of each run, so they
// don't advance the numbers of the new version. From start 10, the lines " a", "-b", "-c", "+d"
// get 10, 11, 12, 11.
std::vector<Row> number_rows(const std::vector<std::string>& lines, std::uint64_t start) {
  std::vector<Row> rows;
  rows.reserve(lines.size());
  std::uint64_t n = start, run = start;
  bool in_removed = false;
  for (const std::string& l : lines) {
    char sign = l.empty() ? ' ' : l[0];
    if (sign != '+' && sign != '-') sign = ' ';
    // An empty string becomes a blank context row; substr(1) would throw on it.
    std::string text = l.empty() ? "" : l.substr(1);
    if (sign == '-') {
      if (!in_removed) run = n;
      in_removed = true;
      rows.push_back({sign, run++, std::move(text)});
      continue;
    }
    in_removed = false;
    rows.push_back({sign, n++, std::move(text)});
  }
  return rows;
}

term::Line row_line(const Row& r, std::size_t digits) {
  const ThemePalette& p = theme::palette(theme::current_theme());
  std::string num = std::to_string(r.number);
  std::string gutter = std::string(digits > num.size() ? digits - num.size() : 0, ' ') + num + " ";
  term::Style text_style;
  if (r.sign == '+') text_style = term::fg(theme::parse_theme_color(p.role(ThemeRole::diff_added_word)));
  if (r.sign == '-') text_style = term::fg(theme::parse_theme_color(p.role(ThemeRole::diff_removed_word)));
  term::Style gutter_style = term::fg(theme::parse_theme_color(p.role(ThemeRole::secondary_text)));
  term::Line line;
  line.push(term::Span(std::move(gutter), gutter_style));
  line.push(term::Span(std::string(1, r.sign) + r.text, text_style));
  return line;
}

std::size_t digits_of(const std::vector<Row>& rows) {
  std::uint64_t top = 0;
  // The last row need not hold the largest number: "-a", "-b", "-c", "+d" from 8 gives 8, 9, 10,
  // 8, and the gutter needs two digits.
  for (const Row& r : rows) top = std::max(top, r.number);
  return std::to_string(top).size();
}

}  // namespace

std::uint16_t diff_height(const std::vector<std::string>& lines, std::uint64_t start, std::uint16_t width) {
  if (width == 0) return 0;
  auto rows = number_rows(lines, start);
  std::size_t digits = digits_of(rows);
  std::uint64_t total = 0;
  for (const Row& r : rows) total += term::Paragraph(term::Text(row_line(r, digits))).wrap(true).line_count(width);
  return sat16(total);
}

std::uint16_t render_diff(const std::vector<std::string>& lines, std::uint64_t start, term::Rect area,
                          term::Buffer& buf) {
  if (area.is_empty()) return 0;
  auto rows = number_rows(lines, start);
  std::size_t digits = digits_of(rows);
  std::uint16_t y = area.y;
  for (const Row& r : rows) {
    if (y >= area.bottom()) break;
    term::Paragraph para(term::Text(row_line(r, digits)));
    para.wrap(true);
    // A row that wraps past the bottom is cut to the rows left.
    std::uint16_t h = std::min<std::uint16_t>(sat16(para.line_count(area.width)), term::sat_sub(area.bottom(), y));
    clear_area({area.x, y, area.width, h}, buf);
    para.render({area.x, y, area.width, h}, buf);
    y = term::sat_add(y, h);
  }
  return term::sat_sub(y, area.y);
}

}  // namespace tavik::tui::line_diff
