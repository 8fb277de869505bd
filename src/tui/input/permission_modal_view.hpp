#pragma once
// How a permission question is drawn in line after the transcript: an empty line, the title
// rule, the body of its kind (the call, the plan under review, the workflow's review, the
// question form) and the options block with the note typed for the chosen option and the keys.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/text.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::input {

inline constexpr std::string_view kModalKeysHint = "Tab: append text · Enter: submit · ↑/↓: choose option · Esc: cancel";

// The modal's lines, `width` columns wide. `screen_rows`: the terminal's rows, which bound the
// window of a call's body; `area_rows`: the rows the modal is drawn into under the transcript (a
// plan taller than that says how to scroll it). Neither changes how many lines there are. The
// body of a call is wrapped so that every character of it shows; one taller than the modal's
// room shows a window of it, marked above and below with the rows that lie past it.
std::vector<term::Line> permission_modal_lines(const PermissionModal& modal, std::uint16_t width,
                                               std::uint16_t screen_rows, std::uint16_t area_rows,
                                               const screen::Palette& palette);

// One option of the modal: the selected one " › " + its label, with ", " + the note while the
// note is typed or holds text, inverse and bold ("<type note>" after it while typed and empty);
// any other "   " + its label in its kind's colour.
term::Line option_row(const PermissionModal& modal, const ModalOption& option, bool selected,
                      const screen::Palette& palette);

// A call's body as the modal wraps it at `width` columns: cut by characters, never at a word, so
// that a blank at a row's end shows too and nothing of what is approved hides at a break.
std::vector<std::string> modal_body_rows(std::string_view body, std::uint16_t width);

// Moves the window of a body taller than the modal's room by `rows` (up when negative), kept
// within the body; false, changing nothing, when the whole body is shown (the keys then scroll
// the transcript behind the modal).
bool scroll_modal_body(PermissionModal& modal, std::int64_t rows, std::uint16_t width, std::uint16_t screen_rows);

// The same for a scrolling key: a row for j/k, half the screen for PgUp/PgDn, the whole body for
// Ctrl+Home/Ctrl+End.
bool scroll_modal_body_by_key(PermissionModal& modal, TranscriptScroll key, std::uint16_t width,
                              std::uint16_t screen_rows);

}  // namespace tavik::tui::input
