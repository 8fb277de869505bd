#pragma once
// The interface's side of the slash-command picker: keeping it in step with the composer each
// loop pass, giving it its keys, and drawing it beside the composer with each command's
// description.

#include <cstdint>

#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "tui/app/app.hpp"
#include "tui/input/slash_picker.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::runner {

// Opens, refreshes or closes the picker; an open picker closes the @-mention picker, and so do a
// dialog and a recalled history entry. True when the @-mention step has nothing to do this pass.
bool sync_slash(App& app);

enum class SlashKey : std::uint8_t {
  NotHandled,  // the key goes on to the composer
  Handled,     // the picker took it (a completion is already in the composer)
  Submit,      // the composer holds the command line, to be sent as Enter sends it
};
SlashKey slash_picker_key(App& app, const term::KeyEvent& key);

// Rows the popup wants, 0 when closed.
std::uint16_t slash_popup_rows(const App& app);

void render_slash_popup(term::Buffer& buf, term::Rect composer, term::Rect frame, const App& app,
                        const screen::Palette& palette);

}  // namespace tavik::tui::runner
