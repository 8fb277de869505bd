#include "markdown/table_render.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/text/text.hpp"

namespace tavik::markdown::table_render {
namespace {

struct BorderGlyphs {
  std::string_view left, between, right;
};

constexpr std::string_view kFill = "─";
constexpr std::string_view kBar = "│";
// A table whose tallest cell reaches this many lines reads better as records than as a grid.
constexpr std::size_t kRecordCellHeight = 5;
constexpr std::size_t kMaxRecordRule = 40;

BorderGlyphs glyphs_of(BorderKind kind) {
  switch (kind) {
    case BorderKind::Top:
      return {"┌", "┬", "┐"};
    case BorderKind::Middle:
      return {"├", "┼", "┤"};
    case BorderKind::Bottom:
      return {"└", "┴", "┘"};
  }
  return {"┌", "┬", "┐"};
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

std::size_t tallest_cell(const MarkdownTable& table) {
  std::size_t tallest = 1;
  for (const Cell& c : table.header) tallest = std::max(tallest, std::max<std::size_t>(c.size(), 1));
  for (const auto& row : table.rows)
    for (const Cell& c : row) tallest = std::max(tallest, std::max<std::size_t>(c.size(), 1));
  return tallest;
}

void append_all(std::vector<std::string>& out, std::vector<std::string> lines) {
  for (std::string& l : lines) out.push_back(std::move(l));
}

}  // namespace

std::string pad_to_width(std::string_view text, std::size_t text_width, std::size_t target, ColumnAlign align) {
  if (text_width >= target) return std::string(text);
  const std::size_t pad = target - text_width;
  std::size_t before = 0;
  switch (align) {
    case ColumnAlign::Left:
      before = 0;
      break;
    case ColumnAlign::Right:
      before = pad;
      break;
    case ColumnAlign::Center:
      before = pad / 2;
      break;
  }
  std::string out(before, ' ');
  out.append(text);
  out.append(pad - before, ' ');
  return out;
}

std::vector<std::string> render_row(const std::vector<Cell>& cells, const std::vector<std::size_t>& column_widths,
                                    const std::vector<ColumnAlign>& aligns, bool header) {
  if (cells.size() != column_widths.size()) {
    throw std::invalid_argument("row cells and column_widths must have the same length");
  }
  if (aligns.size() != column_widths.size()) {
    throw std::invalid_argument("align and column_widths must have the same length");
  }
  std::size_t height = 1;
  for (const Cell& c : cells) height = std::max(height, c.size());
  std::vector<std::string> out;
  out.reserve(height);
  for (std::size_t j = 0; j < height; ++j) {
    std::string line(kBar);
    for (std::size_t col = 0; col < cells.size(); ++col) {
      const Cell& cell = cells[col];
      const std::size_t top = (height - cell.size()) / 2;
      std::string_view text;
      if (j >= top && j - top < cell.size()) text = cell[j - top];
      const ColumnAlign align = header ? ColumnAlign::Center : aligns[col];
      line.push_back(' ');
      line.append(pad_to_width(text, text::display_width(text), column_widths[col], align));
      line.append(" ");
      line.append(kBar);
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string border_line(BorderKind kind, const std::vector<std::size_t>& column_widths) {
  const BorderGlyphs g = glyphs_of(kind);
  std::string out(g.left);
  if (column_widths.empty()) return out;
  for (std::size_t i = 0; i < column_widths.size(); ++i) {
    out.append(repeat(kFill, column_widths[i] + 2));
    out.append(i + 1 == column_widths.size() ? g.right : g.between);
  }
  return out;
}

std::vector<std::string> render_table(const MarkdownTable& table, std::size_t width) {
  if (tallest_cell(table) >= kRecordCellHeight) return render_records(table, width);
  std::vector<std::string> box;
  box.push_back(border_line(BorderKind::Top, table.column_widths));
  append_all(box, render_row(table.header, table.column_widths, table.aligns, true));
  box.push_back(border_line(BorderKind::Middle, table.column_widths));
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (r > 0) box.push_back(border_line(BorderKind::Middle, table.column_widths));
    append_all(box, render_row(table.rows[r], table.column_widths, table.aligns, false));
  }
  box.push_back(border_line(BorderKind::Bottom, table.column_widths));
  std::size_t widest = 0;
  for (const std::string& l : box) widest = std::max(widest, text::display_width(l));
  const std::size_t limit = width > 4 ? width - 4 : 0;
  if (widest > limit) return render_records(table, width);
  return box;
}

std::string record_label(const Cell& header, std::size_t column) {
  if (header.empty() || header.front().empty()) return "Column " + std::to_string(column + 1);
  return header.front();
}

std::size_t record_line_width(std::size_t width) { return width > 1 ? width - 1 : 1; }

std::vector<std::string> render_records(const MarkdownTable& table, std::size_t width) {
  const std::string rule = width <= 1 ? std::string() : repeat(kFill, std::min(width - 1, kMaxRecordRule));
  const std::vector<Cell>& header = table.records ? table.records->header : table.header;
  const std::vector<std::vector<Cell>>& rows = table.records ? table.records->rows : table.rows;
  std::vector<std::string> labels;
  labels.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) labels.push_back(record_label(header[i], i));
  std::vector<std::string> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out.push_back(rule);
    const auto& row = rows[r];
    for (std::size_t col = 0; col < row.size(); ++col) {
      const Cell& cell = row[col];
      const std::string label = col < labels.size() ? labels[col] : record_label({}, col);
      std::size_t first = 0;
      while (first < cell.size() && text::is_blank(cell[first])) ++first;
      std::string line(kBoldOn);
      line.append(label);
      line.push_back(':');
      line.append(kBoldOff);
      line.push_back(' ');
      if (first < cell.size()) line.append(cell[first]);
      out.push_back(std::move(line));
      for (std::size_t k = first + 1; k < cell.size(); ++k) {
        if (text::is_blank(cell[k])) continue;
        out.push_back("  " + cell[k]);
      }
    }
  }
  return out;
}

}  // namespace tavik::markdown::table_render
