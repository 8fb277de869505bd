#pragma once
// Markdown as styled terminal lines, for assistant and thinking texts and the live streaming text.
//
// Ordinary text is not reflowed: every source line stays one output line (the widget that shows
// the lines wraps them later); only tables are laid out for `width`. Spacing is fixed: one empty
// line between blocks, none inside lists, none around code blocks and after tables. Only the
// table extension is on, so strikethrough, task lists and alert tags stay as typed. Contents are
// kept as written: the terminal kit's sanitizer cleans them on the way into cells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/markdown_styles.hpp"
#include "term/text.hpp"

namespace tavik::message::markdown_render {

term::Text render_markdown(std::string_view text, const MarkdownStyles& styles, std::uint16_t width);

// "12." and "12. " (with whatever spans make them) give the marker "12. "; anything else none.
std::optional<std::pair<std::string, term::Style>> number_marker(const std::vector<term::Span>& spans,
                                                                 const term::Style& style);

// ---- Tables -------------------------------------------------------------------------------------

enum class CellAlign : std::uint8_t { None, Left, Center, Right };

struct TableCell {
  std::string text;
  std::optional<std::string> link_target;
};

// Collects the cells of one table as plain text while the parser walks it.
class TableCollector {
 public:
  void start(std::vector<CellAlign> align);
  void set_column_align(std::size_t column, CellAlign align);
  void start_row() { current_row_.emplace(); }
  void end_row();
  void start_cell() { current_cell_ = TableCell{}; }
  void end_cell();
  bool cell_open() const { return current_cell_.has_value(); }
  // Content of the open cell.
  void text(std::string_view t);
  void inline_code(std::string_view code);
  void line_break();
  void link_start(std::string target);
  void link_end();

  friend std::vector<std::string> render_table_lines(TableCollector& collector, std::uint16_t width);

 private:
  std::vector<CellAlign> align_;
  std::vector<std::vector<TableCell>> rows_;
  std::optional<std::vector<TableCell>> current_row_;
  std::optional<TableCell> current_cell_;
};

// The table's lines at the end of the table; none until a first body row exists.
std::vector<std::string> render_table_lines(TableCollector& collector, std::uint16_t width);

// A cell's text packed into lines of `width` columns: whole words unless `break_words`.
std::vector<std::string> wrap_cell_text(std::string_view text, std::size_t width, bool break_words);
// Appends chunks of at most `width` columns (a wider grapheme stands alone).
void break_word(std::string_view text, std::size_t width, std::vector<std::string>& out);
std::size_t longest_word_width(std::string_view text);
void resize_row(std::vector<TableCell>& row, std::size_t count);

}  // namespace tavik::message::markdown_render
