#pragma once
// How the questions of an AskUserQuestion call are shown in the permission modal: the title rule,
// then the current question as a form (its number among several, the question, the options with
// their choice markers and descriptions, the free-text "Other" row, the chosen option's preview
// and the keys that apply to this question).

#include <cstdint>
#include <vector>

#include "permissions/modal_title.hpp"
#include "term/text.hpp"
#include "tui/input/permission_modal.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::input {

// "─ title · @agent ─────" filling `width` columns, in the colour of the title's tone.
term::Line title_rule(const permissions::ModalTitle& title, std::uint16_t width, const screen::Palette& palette);

// The title record of the modal's question: its title in the permission tone, and the asking
// agent when there is one.
permissions::ModalTitle modal_title(const PermissionModal& modal);

// The modal's lines for a questions modal, `width` columns wide: an empty line, the title rule and
// the form. With no current question only the empty line and the rule.
std::vector<term::Line> question_form_lines(const PermissionModal& modal, std::uint16_t width,
                                            const screen::Palette& palette);

}  // namespace tavik::tui::input
