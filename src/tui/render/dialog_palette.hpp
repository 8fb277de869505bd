#pragma once
// The few colours every dialog is drawn with, one table per theme, so a dialog follows the
// user's theme like the transcript does. The current theme is read on each call: a theme picked
// while a dialog is open shows on its next frame.
//
//   const DialogColors c = dialog_palette::current();
//   block.border_style(term::fg(c.warning).with_bg(c.background));

#include "term/style.hpp"
#include "tui/render/theme.hpp"

namespace tavik::tui::dialog_palette {

struct DialogColors {
  term::Color text;
  term::Color background;
  term::Color secondary;
  term::Color border;
  term::Color highlight;
  term::Color success;
  term::Color warning;
  term::Color error;
};

DialogColors colors(ThemeName theme);
DialogColors current();

}  // namespace tavik::tui::dialog_palette
