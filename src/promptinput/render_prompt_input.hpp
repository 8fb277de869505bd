#pragma once
// Draws a prompt box's text into a rectangle of the frame buffer: word-wrapped, scrolled so the
// cursor row stays visible, marked ranges in their own styles, and an empty box showing its
// placeholder (its first character as a block cursor when focused). Reports where the terminal
// cursor goes and how many rows were drawn. Line layout and cursor placement both come from the
// kit's word wrap, so the cursor always sits where the drawn text says.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::promptinput {

struct PromptHighlight {
  // "suggestion", "warning", or a colour ("rgb(r,g,b)", "#rrggbb"); absent: no colour.
  std::optional<std::string> style_name;
  std::size_t start = 0;  // byte range of the text, half-open
  std::size_t end = 0;
  bool dim = false;  // also keeps the highlight while the cursor is inside it
  bool reverse = false;
  std::uint8_t priority = 0;  // higher paints later

  friend bool operator==(const PromptHighlight&, const PromptHighlight&) = default;
};

struct PromptInputView {
  std::optional<std::size_t> cursor;  // absent: the caller's cursor
  std::vector<PromptHighlight> highlights;
  std::string text;
  std::optional<std::string> placeholder;
  bool focused = false;
};

// The theme colours the box uses (the theme owns them).
struct PromptInputStyles {
  term::Color accent = term::Color::reset();
  term::Color secondary_text = term::Color::reset();
  term::Style warning_text;
};

struct CursorCell {
  std::uint16_t x = 0;
  std::uint16_t y = 0;

  friend bool operator==(const CursorCell&, const CursorCell&) = default;
};

struct PromptInputResult {
  std::optional<CursorCell> cursor;
  std::uint16_t rows = 0;

  friend bool operator==(const PromptInputResult&, const PromptInputResult&) = default;
};

PromptInputResult render_prompt_input(const PromptInputView& view, std::size_t cursor, term::Rect area,
                                      term::Buffer& buffer, const PromptInputStyles& styles);

struct WrappedLine {
  std::uint16_t rows = 1;
  std::uint16_t cursor_col = 0;
  std::uint16_t cursor_row = 0;

  friend bool operator==(const WrappedLine&, const WrappedLine&) = default;
};

// One line laid out the way the box wraps it; the cursor (a byte offset within the line) is
// found only when `track_cursor` is set. A cursor that would stand in the column just past the
// edge moves to the start of the next row.
WrappedLine wrap_line_with_cursor(std::string_view line, bool track_cursor, std::size_t cursor, std::uint16_t width);

// Draws the line unwrapped into the first row of `area`; 1, or 0 when the area has no width.
std::uint16_t draw_single_line(const term::Line& line, term::Rect area, term::Buffer& buffer);

}  // namespace tavik::promptinput
