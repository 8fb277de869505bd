#pragma once
// The foot of the dialogs that find files and lines: Enter opens in the editor, Tab inserts an
// @-mention, Shift+Tab the bare path.

#include "term/buffer.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::scan {

void draw_open_insert_hints(term::Buffer& buf, term::Rect row, const screen::Palette& p);

}  // namespace tavik::tui::scan
