#include "tui/input/composer_rows.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::tui::input {

namespace {

std::size_t char_width(char32_t c) { return static_cast<std::size_t>(std::max(text::scalar_width(c), 0)); }

void wrap_line(std::string_view text, std::size_t line_start, std::size_t line_end, std::size_t width,
               std::vector<VisualRow>& rows) {
  std::size_t row_start = line_start;
  std::size_t row_width = 0;
  std::optional<std::size_t> break_at;  // offset of the last white space seen in this row
  std::size_t i = line_start;
  while (i < line_end) {
    const text::DecodedScalar d = text::decode_at(text, i);
    const std::size_t w = char_width(d.scalar);
    const bool ws = text::is_white_space(d.scalar);
    if (w > 0 && row_width + w > width) {
      if (ws) {
        rows.push_back({row_start, i});
        row_start = i + d.length;
        row_width = 0;
        break_at.reset();
        i += d.length;
        continue;
      }
      if (break_at) {
        const std::size_t brk = *break_at;
        const std::size_t brk_len = text::decode_at(text, brk).length;
        rows.push_back({row_start, brk});
        row_start = brk + brk_len;
        break_at.reset();
        // Re-measure what moved to the new row.
        row_width = 0;
        for (std::size_t j = row_start; j < i;) {
          const text::DecodedScalar e = text::decode_at(text, j);
          row_width += char_width(e.scalar);
          if (text::is_white_space(e.scalar) && row_width > 0) break_at = j;
          j += e.length;
        }
        continue;  // the character is measured again against the new row
      }
      if (i > row_start) {
        rows.push_back({row_start, i});
        row_start = i;
        row_width = 0;
        continue;
      }
      // First of its row and still too wide: it stays alone so every row advances.
      i += d.length;
      rows.push_back({row_start, i});
      row_start = i;
      row_width = 0;
      continue;
    }
    if (ws && row_width > 0) break_at = i;
    row_width += w;
    i += d.length;
  }
  // The rest forms the last row, even when it is empty: after a wide character cut alone at the
  // end of the line the cursor stands past it, on a row of its own, and Up and Down count it.
  rows.push_back({row_start, line_end});
}

}  // namespace

std::vector<VisualRow> wrap_rows(std::string_view text, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<VisualRow> rows;
  std::size_t line_start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    wrap_line(text, line_start, line_end, width, rows);
    if (nl == std::string_view::npos) break;
    line_start = nl + 1;
  }
  return rows;
}

std::optional<RowColumn> locate_cursor(std::string_view text, std::size_t cursor, const std::vector<VisualRow>& rows) {
  const std::size_t p = text::floor_char_boundary(text, std::min(cursor, text.size()));
  if (rows.empty()) return std::nullopt;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].start == p) return RowColumn{r, 0};
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].start <= p && rows[r].end >= p) {
      return RowColumn{r, text::display_width(text.substr(rows[r].start, p - rows[r].start))};
    }
  }
  const VisualRow& last = rows.back();
  return RowColumn{rows.size() - 1, text::display_width(text.substr(last.start, last.end - last.start))};
}

std::size_t offset_at_column(std::string_view text, const VisualRow& row, std::size_t column) {
  std::size_t sum = 0;
  for (std::size_t i = row.start; i < row.end;) {
    const text::DecodedScalar d = text::decode_at(text, i);
    sum += char_width(d.scalar);
    if (sum > column) return i;
    i += d.length;
  }
  return row.end;
}

std::optional<std::size_t> cursor_down_row(std::string_view text, std::size_t cursor, std::size_t width) {
  const auto rows = wrap_rows(text, width);
  const auto at = locate_cursor(text, cursor, rows);
  if (!at || at->row + 1 >= rows.size()) return std::nullopt;
  return offset_at_column(text, rows[at->row + 1], at->column);
}

std::optional<std::size_t> cursor_up_row(std::string_view text, std::size_t cursor, std::size_t width) {
  const auto rows = wrap_rows(text, width);
  const auto at = locate_cursor(text, cursor, rows);
  if (!at || at->row == 0) return std::nullopt;
  return offset_at_column(text, rows[at->row - 1], at->column);
}

}  // namespace tavik::tui::input
