#pragma once
// The settings dialog's side in the runner: the option rows as the session stands (each read
// from the switch it changes, so a change made elsewhere, /fast or Shift+Tab, shows at once), the
// Status and Usage tabs' facts, and applying one changed option with its effects.
//
// An option's value is applied only when the option allows it (a select option one of its
// values); a refused value changes nothing at all. `uiMode` is saved in the user settings for
// the next launch and announced as needing a restart; the running interface keeps its mode.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_offers.hpp"
#include "tui/app/app.hpp"
#include "tui/input/settings_dialog.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// "UI mode" first, then the session's options this interface can change.
std::vector<protocol::ConfigOption> settings_items(const App& app, const local_session::LocalEngineSession& session);

input::SettingsSnapshot settings_snapshot(const App& app, const local_session::LocalEngineSession& session);

void apply_setting(App& app, local_session::LocalEngineSession& session, std::string_view id, std::string_view value);

// Fast mode on or off: the switch the provider reads, config.json, the banner; the reply says
// whether the provider reads the switch, with a warning when config.json could not be written.
std::string persist_fast_mode(App& app, local_session::LocalEngineSession& session, bool on);

// Alt+O: fast mode flipped from what the session now reads, saved like /fast on|off, and the
// reply shown as a notice under the transcript (it says so when the provider ignores the switch).
void toggle_fast_mode(App& app, local_session::LocalEngineSession& session);

}  // namespace tavik::tui::runner
