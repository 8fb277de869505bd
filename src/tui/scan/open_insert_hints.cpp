/*
 * Draws one row of key hints, limited to the row's width; the Shift+Tab label is laid out in the
 * platform's key style, while the other key names are fixed text.
 */
#include "tui/scan/open_insert_hints.hpp"

#include <string>

#include "design-system/shortcut_hint.hpp"
#include "tui/screen/filter_dialog.hpp"

namespace tavik::tui::scan {

void draw_open_insert_hints(term::Buffer& buf, term::Rect row, const screen::Palette& p) {
  const std::string insert_key =
      design_system::shortcut_hint::layout_hint_line("shift+tab", design_system::platform_key_style(), "+");
  const term::Line hints = screen::key_hints(
      {{"Enter", "open in editor"}, {"Tab", "mention"}, {insert_key, "insert path"}, {"Esc", "close"}}, p);
  buf.set_line(row.x, row.y, hints, row.width);
}

}  // namespace tavik::tui::scan
