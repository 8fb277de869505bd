#pragma once
// A long conversation resumed in the full-screen interface holds its end only (see
// replay_tail_first); the rows above it are replayed once something needs them: as the view comes
// within a screen of the top of what is in, a piece at a time (a few screens' worth, each cut at a
// prompt as the end was), or all at once when a command reads the whole conversation (rewind, a
// goal's audit that reaches past the end, the transcript pager) or the view
// goes to the top. A user who reads the end and goes on prompting never pays for the rest.
//
//   if (older_rows_come_into_view(app, memory.scroll, ScrollAction::PageUp))
//     bring_in_older_rows(app, older_rows_piece(area.height));
//   ... the loop then moves what keeps a place in the transcript by `app.put_in_front`.
//
// The view keeps showing the lines it showed: a view scrolled up moves down by the rows put in
// front of it. /clear, a context reset and a switch of session drop the rows instead (a reset of
// the transcript drops its `above`).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tui/app/app.hpp"
#include "tui/screen/scroll.hpp"

namespace tavik::tui::runner {

// Brings in the rows above a resumed conversation's end (nothing when none wait; true when they
// were): the render cache goes, the App's scroll offset moves by their rows, and `put_in_front`
// adds what they took.
bool ensure_whole_transcript(App& app);

// The same for the last piece of them only: about `piece_rows` stored rows (0: all), cut at a
// prompt as the end was; the rows above it wait on.
bool bring_in_older_rows(App& app, std::size_t piece_rows);

// The stored rows a piece brought in as the view goes up takes on a transcript area of `rows`:
// the few screens it leaves to go up before the next one is needed.
std::size_t older_rows_piece(std::uint16_t rows);

// Whether the session's transcript, with its older rows waiting, would show rows within a screen
// of its top once `action` moved the view (none: where the last frame left it). Nothing is known
// before a frame measured the transcript exactly.
bool older_rows_come_into_view(const App& app, const screen::ScrollState& scroll,
                               std::optional<screen::ScrollAction> action = std::nullopt);

}  // namespace tavik::tui::runner
