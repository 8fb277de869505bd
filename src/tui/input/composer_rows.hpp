#pragma once
// The composer text as screen rows at a given width, for moving the cursor up and down by what
// the user sees rather than by logical lines. Rows break at white space when they can; a word
// wider than the row is cut; the white space at a break and the line feeds belong to no row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavik::tui::input {

struct VisualRow {
  std::size_t start = 0;  // byte range of the text, half-open
  std::size_t end = 0;

  friend bool operator==(const VisualRow&, const VisualRow&) = default;
};

struct RowColumn {
  std::size_t row = 0;
  std::size_t column = 0;  // display columns from the row's start

  friend bool operator==(const RowColumn&, const RowColumn&) = default;
};

std::vector<VisualRow> wrap_rows(std::string_view text, std::size_t width);
std::optional<RowColumn> locate_cursor(std::string_view text, std::size_t cursor, const std::vector<VisualRow>& rows);
// The offset of the first character of `row` that would pass `column`, or the row's end.
std::size_t offset_at_column(std::string_view text, const VisualRow& row, std::size_t column);
// The cursor one screen row down / up at the same column; none when there is no such row.
std::optional<std::size_t> cursor_down_row(std::string_view text, std::size_t cursor, std::size_t width);
std::optional<std::size_t> cursor_up_row(std::string_view text, std::size_t cursor, std::size_t width);

}  // namespace tavik::tui::input
