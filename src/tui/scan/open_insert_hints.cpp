#include "tui/scan/open_insert_hints.hpp"

#include "tui/screen/filter_dialog.hpp"

namespace tavik::tui::scan {

void draw_open_insert_hints(term::Buffer& buf, term::Rect row, bool can_open, const screen::Palette& p) {
  const term::Line hints =
      can_open ? screen::key_hints({{"Enter", "open in editor"}, {"Tab", "mention"}, {"Shift+Tab", "insert path"},
                                    {"Esc", "close"}},
                                   p)
               : screen::key_hints({{"Tab", "mention"}, {"Shift+Tab", "insert path"}, {"Esc", "close"}}, p);
  buf.set_line(row.x, row.y, hints, row.width);
}

}  // namespace tavik::tui::scan
