#pragma once
// The full-screen form of /context: the report in a bordered box over the transcript, scrolled
// with the arrows, Page Up/Down, Home and End, closed with Esc. Also the one-line summary other
// views show of a longer text (a task's or an agent's output).
//
//   app.context_dialog = open_context_dialog(report);
//   if (handle_context_key(*app.context_dialog, key, page)) app.context_dialog.reset();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::input {

struct ContextDialog {
  std::string report;
  std::vector<std::string> lines;                // a line ends at "\n" ("\r\n"); a final line end adds no line
  std::optional<std::uint16_t> viewport_height;  // the body's rows as last drawn (at least 1)
  // The rows the lines took as last drawn: a line wider than the box wraps onto more than one,
  // and End must still reach the report's last row.
  std::optional<std::size_t> drawn_rows;
  std::size_t offset = 0;                        // the first row shown
};

ContextDialog open_context_dialog(std::string report);

// The page height keys use before the first draw.
inline constexpr std::uint16_t kContextDialogDefaultPage = 20;

// Scrolls; true when the dialog is to close (Esc). Key releases do nothing.
bool handle_context_key(ContextDialog& dialog, const term::KeyEvent& key, std::uint16_t page_height);

// Draws the dialog over `area` and records the body's height.
void render_context_dialog(ContextDialog& dialog, term::Buffer& buf, term::Rect area);

// The first non-blank line of `text`, trimmed, cut to 160 characters with "..." after a longer
// one; none for no text or only white space.
std::optional<std::string> first_line_summary(std::optional<std::string_view> text);

}  // namespace tavik::tui::input
