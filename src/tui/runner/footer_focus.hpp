#pragma once
// The keyboard focus of the footer under the composer. Its segments are the session selector
// (the agent footer's rows: Main, then each running agent or teammate; the background tasks pill
// stands for it when no agent runs) and the teammates pill, which opens the teams dialog. Down on
// an empty composer hands the focus to the first segment shown; the arrows then move through the
// selector's rows and between the segments, Enter acts on the focused one and Esc, or typing,
// gives the keys back to the composer.
//
//   refresh_footer_focus(app, registry);                 // before each key reaches the composer
//   handle_footer_key(app, registry, FooterKey::Down, main_idle);  // an arrow while it has the focus
//   activate_footer_focus(app, registry, main_idle);     // Enter on it

#include <cstdint>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// The footer segments shown now: the session selector while any task is pending or running, the
// teams segment while a teammate is (a teammate is itself a running task, so never alone).
std::vector<std::uint8_t> refresh_teammate_hint(const coordinator::TaskRegistry* registry);

// Stores the segments shown in `app.footer_segments`; a focus whose segment has gone is dropped.
void refresh_footer_focus(App& app, const coordinator::TaskRegistry* registry);

enum class FooterKey : std::uint8_t { Up, Down, Right, Left };

// On the session selector Up steps back a row (from Main it leaves the footer), Down steps on,
// wrapping, or opens the Background tasks dialog when no agent has a row. Right and Left go to
// the next or previous segment when there is one that way, else move along the rows, wrapping.
// On another segment Up and Left go back a segment (Up from the first leaves the footer), Down
// and Right go on to the next; without a focus Down focuses the first segment shown.
// `main_idle`: no turn is running.
void handle_footer_key(App& app, const coordinator::TaskRegistry* registry, FooterKey key, bool main_idle);

// Enter: on the selector Main's row brings the session's own conversation back and an agent's
// row shows that agent's (the focus stays only when it could not be shown); on the teammates
// segment the teams dialog opens. `main_idle`: no turn is running.
void activate_footer_focus(App& app, coordinator::TaskRegistry* registry, bool main_idle);

}  // namespace tavik::tui::runner
