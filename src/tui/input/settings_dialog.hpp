#pragma once
// The settings dialog (/config, /settings): a Status tab with what the session runs on, a Config
// tab listing the session's options, each changed in place by cycling its values or typing one,
// and a Usage tab. The keys only change the dialog and say when a value is to be applied;
// applying it (the option store, the side effects) is the runner's.
//
//   SettingsDialogState d{.tab = SettingsTab::Config};
//   SettingsKeyOutcome o = handle_settings_key(d, options, key);  // Apply{"fast_mode", "on"} on Space

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_offers.hpp"
#include "term/buffer.hpp"
#include "term/geometry.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::input {

enum class SettingsTab : std::uint8_t { Status, Config, Usage };

struct SettingsDialogState {
  std::string edit_buffer;                // what is typed for the option being edited
  std::optional<std::string> editing_id;  // none: browsing
  std::size_t selected = 0;               // the Config tab's highlighted row
  SettingsTab tab = SettingsTab::Config;
};

// The tab `/config` or `/settings` asks for: none, "config" or "settings" give Config, "status"
// Status, "usage" Usage (ASCII case ignored, spaces and colons before it skipped); any other
// argument, or another command, gives none.
std::optional<SettingsTab> parse_settings_tab(std::string_view line);

// What the Status tab shows.
struct SettingsSnapshot {
  std::string version;
  std::optional<std::string> session_name;
  std::string session_id;
  std::string cwd;
  std::string provider;
  std::string model;
  std::string permission_mode;
  std::vector<std::string> usage_lines;  // the Usage tab: what the session has used so far
};

// The open dialog as App holds it: its state, and the rows and facts the runner last read, which
// the frame draws.
struct SettingsDialog {
  SettingsDialogState state;
  std::vector<protocol::ConfigOption> options;
  SettingsSnapshot snapshot;
};

struct SettingsKeyOutcome {
  enum class Kind : std::uint8_t { Handled, Close, Apply };
  Kind kind = Kind::Handled;
  std::string id;  // Apply: the option and its new value
  std::string value;
};

// Enter on a text option: starts editing it with its current value in the buffer.
bool begin_edit(SettingsDialogState& state, const std::vector<protocol::ConfigOption>& options);

// The select option's value after its current one (the first after the last, or when the current
// matches none); none for a text option, an option without values or a row outside the list.
std::optional<std::pair<std::string, std::string>> next_choice(std::size_t selected,
                                                               const std::vector<protocol::ConfigOption>& options);

SettingsKeyOutcome handle_settings_key(SettingsDialogState& state, const std::vector<protocol::ConfigOption>& options,
                                       const term::KeyEvent& key);

void render_settings_dialog(const SettingsDialogState& state, const SettingsSnapshot& snapshot,
                            const std::vector<protocol::ConfigOption>& options, term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
