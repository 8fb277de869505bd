// The table side of markdown rendering: cells collected as plain text, measured, wrapped into
// their columns and handed to the table renderer.
#include <algorithm>

#include "markdown/table_layout.hpp"
#include "markdown/table_render.hpp"
#include "message/markdown_render.hpp"
#include "platform/text/text.hpp"
#include "term/sanitize.hpp"

namespace tavik::message::markdown_render {
namespace {

namespace tr = markdown::table_render;

constexpr std::size_t kMinColumnWidth = 3;
// Columns kept free beside the grid.
constexpr std::size_t kTableMargin = 4;

// Maximal runs of non-White_Space scalars.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const text::DecodedScalar d = text::decode_at(s, i);
    const bool ws = text::is_white_space(d.scalar);
    if (ws && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::vector<std::string_view> split_keep_empty(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

tr::ColumnAlign column_align(const std::vector<CellAlign>& align, std::size_t col) {
  if (col >= align.size()) return tr::ColumnAlign::Left;
  switch (align[col]) {
    case CellAlign::Center:
      return tr::ColumnAlign::Center;
    case CellAlign::Right:
      return tr::ColumnAlign::Right;
    case CellAlign::None:
    case CellAlign::Left:
      return tr::ColumnAlign::Left;
  }
  return tr::ColumnAlign::Left;
}

}  // namespace

void TableCollector::start(std::vector<CellAlign> align) {
  align_ = std::move(align);
  rows_.clear();
  current_row_.reset();
  current_cell_.reset();
}

void TableCollector::set_column_align(std::size_t column, CellAlign align) {
  if (align_.size() <= column) align_.resize(column + 1, CellAlign::None);
  align_[column] = align;
}

void TableCollector::end_row() {
  if (current_row_) rows_.push_back(std::move(*current_row_));
  current_row_.reset();
}

void TableCollector::end_cell() {
  TableCell cell = current_cell_ ? std::move(*current_cell_) : TableCell{};
  current_cell_.reset();
  if (current_row_) current_row_->push_back(std::move(cell));
}

void TableCollector::text(std::string_view t) {
  if (current_cell_) current_cell_->text.append(t);
}

void TableCollector::inline_code(std::string_view code) {
  if (!current_cell_) return;
  current_cell_->text.push_back('`');
  current_cell_->text.append(code);
  current_cell_->text.push_back('`');
}

void TableCollector::line_break() {
  if (current_cell_) current_cell_->text.push_back(' ');
}

void TableCollector::link_start(std::string target) {
  if (current_cell_) current_cell_->link_target = std::move(target);
}

void TableCollector::link_end() {
  if (!current_cell_) return;
  std::optional<std::string> target = std::move(current_cell_->link_target);
  current_cell_->link_target.reset();
  if (!target) return;
  std::string& t = current_cell_->text;
  if (t.empty()) {
    t = *target;
  } else if (t != *target) {
    t += " (" + *target + ")";
  }
}

void resize_row(std::vector<TableCell>& row, std::size_t count) { row.resize(count); }

std::size_t longest_word_width(std::string_view text) {
  std::size_t best = 0;
  for (std::string_view w : words_of(text)) best = std::max(best, text::display_width(w));
  return best;
}

void break_word(std::string_view text, std::size_t width, std::vector<std::string>& out) {
  std::string chunk;
  std::size_t chunk_width = 0;
  for (const text::Grapheme& g : text::graphemes(text)) {
    if (chunk_width > 0 && chunk_width + g.width > width) {
      out.push_back(std::move(chunk));
      chunk.clear();
      chunk_width = 0;
    }
    chunk.append(g.text);
    chunk_width += g.width;
  }
  if (!chunk.empty()) out.push_back(std::move(chunk));
}

namespace {

// Greedy packing of whole words where the first line has room for `first` columns and every
// later one for `rest`; a word wider than `rest` is broken into chunks of `rest`. The first word
// always starts the first line, also when it is wider than `first`.
std::vector<std::string> pack_words(std::string_view text, std::size_t first, std::size_t rest, bool break_words) {
  if (text.empty()) return {std::string()};
  first = std::max<std::size_t>(first, 1);
  rest = std::max<std::size_t>(rest, 1);
  std::vector<std::string> out;
  for (std::string_view piece : split_keep_empty(text)) {
    if (piece.empty()) {
      out.emplace_back();
      continue;
    }
    if (break_words) {
      break_word(piece, rest, out);
      continue;
    }
    std::string line;
    std::size_t line_width = 0;
    for (std::string_view word : words_of(piece)) {
      const std::size_t w = text::display_width(word);
      if (!line.empty()) {
        if (line_width + 1 + w <= (out.empty() ? first : rest)) {
          line.push_back(' ');
          line.append(word);
          line_width += 1 + w;
          continue;
        }
        out.push_back(std::move(line));
        line.clear();
        line_width = 0;
      }
      if (w > rest) {
        break_word(word, rest, out);
      } else {
        line.assign(word);
        line_width = w;
      }
    }
    if (!line.empty()) out.push_back(std::move(line));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

// The record layout shows a cell beside its label rather than in a grid column, so the header
// becomes one whole label (its words joined by single blanks) and every value is wrapped for the
// record line: its first line after "Label: ", the later ones after the two-blank indent. Wrapped
// to the grid's columns instead, a narrow table would lose the rest of each header.
tr::RecordCells record_cells(const std::vector<std::vector<TableCell>>& rows, std::size_t width) {
  tr::RecordCells cells;
  const std::size_t line = tr::record_line_width(width);
  const std::size_t indented = line > 2 ? line - 2 : 1;
  std::vector<std::size_t> label_widths;
  for (std::size_t col = 0; col < rows[0].size(); ++col) {
    std::string label;
    for (std::string_view word : words_of(rows[0][col].text)) {
      if (!label.empty()) label.push_back(' ');
      label.append(word);
    }
    cells.header.push_back({label});
    label_widths.push_back(text::display_width(tr::record_label(cells.header.back(), col)));
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<tr::Cell> row;
    row.reserve(rows[r].size());
    for (std::size_t col = 0; col < rows[r].size(); ++col) {
      const std::size_t taken = label_widths[col] + 2;  // the colon and the blank after it
      row.push_back(pack_words(rows[r][col].text, line > taken ? line - taken : 0, indented, false));
    }
    cells.rows.push_back(std::move(row));
  }
  return cells;
}

}  // namespace

std::vector<std::string> wrap_cell_text(std::string_view text, std::size_t width, bool break_words) {
  return pack_words(text, width, width, break_words);
}

std::vector<std::string> render_table_lines(TableCollector& collector, std::uint16_t width) {
  if (collector.current_cell_) collector.end_cell();
  if (collector.current_row_) collector.end_row();
  std::vector<std::vector<TableCell>> rows = std::move(collector.rows_);
  std::vector<CellAlign> align = std::move(collector.align_);
  collector.rows_.clear();
  collector.align_.clear();

  std::erase_if(rows, [](const auto& r) { return r.empty(); });
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  // The header alone is not shown: a streaming table appears once its first body row exists.
  if (rows.size() < 2) return {};
  for (auto& r : rows) {
    resize_row(r, columns);
    // Cell text becomes plain text of the table lines; escape sequences of its own must not
    // reach them (the record layout's bold label is the only one the lines may carry).
    for (TableCell& c : r) c.text = term::sanitize(c.text, term::SanitizeMode::SingleLine);
  }

  std::vector<std::size_t> min_widths(columns, kMinColumnWidth), ideal_widths(columns, kMinColumnWidth);
  for (const auto& r : rows) {
    for (std::size_t col = 0; col < columns; ++col) {
      min_widths[col] = std::max(min_widths[col], longest_word_width(r[col].text));
      ideal_widths[col] = std::max(ideal_widths[col], text::display_width(r[col].text));
    }
  }
  const std::size_t grid = 3 * columns + 1;
  const std::size_t after_grid = width > grid ? width - grid : 0;
  const std::size_t room = after_grid > kTableMargin ? after_grid - kTableMargin : 0;
  const std::size_t available = std::max(room, 3 * columns);
  const auto layout = markdown::table_layout::allocate_widths(min_widths, ideal_widths, available);

  tr::MarkdownTable model;
  model.column_widths = layout.widths;
  for (std::size_t col = 0; col < columns; ++col) {
    model.aligns.push_back(column_align(align, col));
    model.header.push_back(wrap_cell_text(rows[0][col].text, layout.widths[col], layout.squeezed));
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<tr::Cell> cells;
    cells.reserve(columns);
    for (std::size_t col = 0; col < columns; ++col) {
      cells.push_back(wrap_cell_text(rows[r][col].text, layout.widths[col], layout.squeezed));
    }
    model.rows.push_back(std::move(cells));
  }
  model.records = record_cells(rows, width);
  return tr::render_table(model, width);
}

}  // namespace tavik::message::markdown_render
