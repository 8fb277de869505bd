#pragma once
// Rows beside a gutter, bordered boxes with a title and a footer, and the drawing of a whole
// rendered message (optional header line, optional frame, node tree).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message/widget_node.hpp"
#include "messages/node_styles.hpp"
#include "term/buffer.hpp"
#include "term/text.hpp"

namespace tavik::message::shared {

struct RowLine {
  term::Line line;
};
struct RowIndentedLine {
  term::Line line;
  std::uint16_t indent = 0;
};
struct RowBlank {};
struct RowSection {
  term::Line header;
  term::Text body;
  std::uint16_t indent = 0;
};
struct RowGauge {
  std::string label;
  double ratio = 0;
  term::Style label_style;
  term::Style gauge_style;
};
using DetailRow = std::variant<RowLine, RowIndentedLine, RowBlank, RowSection, RowGauge>;

std::uint16_t row_height(const DetailRow& row, std::uint16_t width);
void render_row(DetailRow row, term::Rect area, term::Buffer& buffer);
// Stacks rows from `top` down in the column {x, width}, each at most as tall as it measured, and
// stops at the first row that would start at or below `bottom`. Returns the row after the last.
std::uint16_t stack_rows(std::vector<DetailRow> rows, std::uint16_t x, std::uint16_t width, std::uint16_t top,
                         std::uint16_t bottom, term::Buffer& buffer);
std::uint16_t rows_height(const std::vector<DetailRow>& rows, std::uint16_t width);

struct TitledBox {
  std::string title;
  term::Text body;
  std::optional<std::string> footer;
  term::Style title_style;
  term::Style footer_style;
  term::Style border_style;
};

void render_titled_box(TitledBox box, term::Rect area, term::Buffer& buffer);
// Rows a box takes at `width`: its two borders, plus its body wrapped inside them.
std::uint16_t box_height(const TitledBox& box, std::uint16_t width);
// A box of the lines of `text` in `style`, its footer counting them.
TitledBox text_box(std::string title, std::string_view text, const term::Style& style,
                   const messages::NodeStyles& styles);

struct Frame {
  std::string title;
  term::Style title_style;
};

struct RenderedMessage {
  std::optional<term::Line> header;
  std::optional<Frame> frame;
  WidgetNode body;

  // Rows the whole message needs at `width`: the body, plus a header row, plus a frame's two.
  std::uint16_t height(std::uint16_t width) const;
};

void render_boxed_section(RenderedMessage message, term::Rect area, term::Buffer& buffer);

}  // namespace tavik::message::shared

namespace tavik::message::widget_subtree {

// The rows of an attachment, built afresh for every measuring and drawing.
std::vector<shared::DetailRow> attachment_rows(const messages::AttachmentDisplay& display,
                                               const messages::NodeStyles& styles);

}  // namespace tavik::message::widget_subtree
