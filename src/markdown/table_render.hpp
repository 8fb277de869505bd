#pragma once
// Markdown tables as plain text lines: a grid in light box-drawing characters when it fits the
// width, else a list of records of labelled values ("Label: value"), one record per body row.
//
// Cells arrive already wrapped to their column width; this module only pads, centres and frames
// them. The record layout marks each label bold with SGR 1 / SGR 22 written into the line; a
// caller that draws through the terminal kit turns those two sequences into a bold span (the
// kit's sanitizer would otherwise remove them), and must therefore have cleaned the cell texts
// of escape sequences of their own before they reach the table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::markdown::table_render {

enum class ColumnAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// One cell: its lines, already wrapped to the column width.
using Cell = std::vector<std::string>;

// The same cells laid out for the record layout, which has the whole width for each value where
// the grid has one column: header cells of one line (the whole header text) and values wrapped to
// the record width.
struct RecordCells {
  std::vector<Cell> header;
  std::vector<std::vector<Cell>> rows;
};

struct MarkdownTable {
  std::vector<Cell> header;             // one cell per column
  std::vector<std::vector<Cell>> rows;  // body rows
  std::vector<ColumnAlign> aligns;      // one per column
  std::vector<std::size_t> column_widths;
  // Taken by the record layout in place of `header` and `rows` when set. Without it the record
  // layout shows the grid's cells, whose wrapping to a narrow column would cut a header to its
  // first line.
  std::optional<RecordCells> records;
};

inline constexpr std::string_view kBoldOn = "\x1b[1m";
inline constexpr std::string_view kBoldOff = "\x1b[22m";

// The table's lines for a text area `width` columns wide.
std::vector<std::string> render_table(const MarkdownTable& table, std::size_t width);

// One row, as many lines high as its tallest cell (at least one); shorter cells are centred
// vertically, header cells horizontally too. Mismatched lengths throw std::invalid_argument.
std::vector<std::string> render_row(const std::vector<Cell>& cells, const std::vector<std::size_t>& column_widths,
                                    const std::vector<ColumnAlign>& aligns, bool header);

enum class BorderKind : std::uint8_t { Top = 0, Middle = 1, Bottom = 2 };
std::string border_line(BorderKind kind, const std::vector<std::size_t>& column_widths);

// `text` padded with blanks to `target` columns (`text_width` is its display width).
std::string pad_to_width(std::string_view text, std::size_t text_width, std::size_t target, ColumnAlign align);

// The narrow layout: "Label: value" lines per body row, rows separated by a rule.
std::vector<std::string> render_records(const MarkdownTable& table, std::size_t width);

// The label the record layout gives column `column` (from 0): the header cell's first line, or
// "Column " and the column's number from 1 when that is missing or empty.
std::string record_label(const Cell& header, std::size_t column);

// Display columns a record line may take at `width`: as many as its rule may, never fewer than one.
std::size_t record_line_width(std::size_t width);

}  // namespace tavik::markdown::table_render
