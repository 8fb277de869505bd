#pragma once
// /help's overlay: the interface's own commands, the session's other commands and the keys, drawn
// over the transcript until Enter or Esc closes it.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/session_offers.hpp"
#include "term/buffer.hpp"

namespace tavik::tui::input {

// The overlay's text, one entry per row. Catalogue commands the interface answers itself are
// listed once, under the interface's own.
std::vector<std::string> help_lines(const std::vector<protocol::SlashCommand>& catalogue);

// Draws the rows from `scroll` on; the scroll is clamped so the last page stays full.
void render_help_overlay(const std::vector<std::string>& lines, std::uint16_t& scroll, term::Buffer& buf,
                         term::Rect area);

}  // namespace tavik::tui::input
