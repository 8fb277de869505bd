#pragma once
// Which dialogs and overlays are open: the sizing rules, the composer box and the frame all
// ask, and the event loop fills this from its App state once per frame.

#include <cstdint>
#include <optional>

namespace tavik::tui::screen {

struct Overlays {
  bool agent_view = false;
  bool agents_manager = false;
  bool settings = false;
  bool replace_goal = false;
  bool bridge = false;  // remote control
  bool quick_open = false;
  bool global_search = false;
  bool history_search = false;
  bool resume = false;
  bool background_tasks = false;
  bool rewind = false;
  bool context = false;
  bool onboarding = false;
  bool teams = false;
  // Body height of the permission modal when one is open.
  std::optional<std::uint16_t> permission_modal;

  bool modal_open() const { return permission_modal.has_value(); }
  // The dialogs that raise the composer region to a dialog's height (the resume dialog aside).
  bool dialog_raising_composer() const {
    return agent_view || agents_manager || settings || replace_goal || bridge || quick_open || global_search ||
           history_search || background_tasks || rewind;
  }
  // An overlay that takes the inline viewport's prompt block.
  bool inline_overlay() const {
    return agents_manager || settings || replace_goal || bridge || quick_open || global_search || history_search ||
           resume || background_tasks || rewind || modal_open();
  }
  bool any_dialog() const {
    return dialog_raising_composer() || resume || context || onboarding || teams || modal_open();
  }
};

}  // namespace tavik::tui::screen
