#pragma once
// /help's command browser: three tabs (the interface's own commands and the keys, every default
// command, the custom commands of the session) drawn over the transcript until Enter or Esc
// closes it. Tab and Shift+Tab (or the Left and Right arrows) move between the tabs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_offers.hpp"
#include "term/buffer.hpp"

namespace tavik::tui::input {

struct CommandBrowserCategory {
  std::string_view title;
  std::string_view key;
  std::optional<std::string_view> heading;     // shown above the tab's list
  std::optional<std::string_view> empty_text;  // shown when the tab has no entries
};

// general, commands, custom: the browser's tabs in their order.
const std::array<CommandBrowserCategory, 3>& command_browser_categories();

// The tab after (or before, `forward` false) `tab`, wrapping around.
std::size_t next_help_tab(std::size_t tab, bool forward);

// The rows of one tab. `catalogue` is the session's slash-command list; `custom` its custom
// commands (the user's and the project's skills). Commands this build only answers with "not
// available yet" are left out everywhere.
std::vector<std::string> help_lines(const std::vector<protocol::SlashCommand>& catalogue,
                                    const std::vector<protocol::SlashCommand>& custom = {}, std::size_t tab = 0);

// Draws the tab row and the rows from `scroll` on; the scroll is clamped so the last page stays
// full.
void render_help_overlay(const std::vector<std::string>& lines, std::uint16_t& scroll, term::Buffer& buf,
                         term::Rect area, std::size_t tab = 0);

}  // namespace tavik::tui::input
