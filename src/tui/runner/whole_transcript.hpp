#pragma once
// A long conversation resumed in the full-screen interface holds its end only (see
// replay_tail_first); the rows above it are replayed once something needs them: the view comes
// within a screen of the end's top, or a command reads the whole conversation (rewind, the
// context report, a goal's audit that reaches past the end, the transcript pager). A user who
// reads the end and goes on prompting never pays for the rest.
//
//   if (older_rows_come_into_view(app, memory.scroll, ScrollAction::PageUp)) ensure_whole_transcript(app);
//   ... the loop then moves what keeps a place in the transcript by `app.put_in_front`.
//
// The view keeps showing the lines it showed: a view scrolled up moves down by the rows put in
// front of it. /clear, a context reset and a switch of session drop the rows instead (a reset of
// the transcript drops its `above`).

#include <optional>

#include "tui/app/app.hpp"
#include "tui/screen/scroll.hpp"

namespace tavik::tui::runner {

// Brings in the rows above a resumed conversation's end (nothing when none wait; true when they
// were): the render cache goes, the App's scroll offset moves by their rows, and `put_in_front`
// adds what they took.
bool ensure_whole_transcript(App& app);

// Whether the session's transcript, with its older rows waiting, would show rows within a screen
// of its top once `action` moved the view (none: where the last frame left it). Nothing is known
// before a frame measured the transcript exactly.
bool older_rows_come_into_view(const App& app, const screen::ScrollState& scroll,
                               std::optional<screen::ScrollAction> action = std::nullopt);

}  // namespace tavik::tui::runner
