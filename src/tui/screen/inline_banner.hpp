#pragma once
// The inline mode's start-up banner: product and version, the session's mode, model, provider
// and working directory and, on wide terminals, the quick actions. Built off-screen at a size
// chosen from the terminal width and inserted above the inline viewport the same way finished
// transcript rows are committed, so it scrolls into the terminal's own scrollback.

#include <cstdint>
#include <string>

#include "platform/base/error.hpp"
#include "term/buffer.hpp"
#include "term/terminal.hpp"

namespace tavik::tui::screen {

inline constexpr std::string_view kProductVersion = "0.1.2";

struct BannerContext {
  std::string provider;
  std::string model;
  std::string directory;
  bool fast = false;        // fast mode available and on
  std::string effort_text;  // e.g. "● effort high"; empty when the effort is automatic
};

namespace inline_banner {

// Rows of the banner for a terminal of `columns` × `rows`: 1 below 32 columns, 5 below 72,
// else 7, never more than the rows.
std::uint16_t banner_height(std::uint16_t columns, std::uint16_t rows);

// Draws the banner into a buffer `width` columns wide and `height` rows tall (the layout follows
// from those two), with wide-character tails marked.
term::Buffer build_banner(const BannerContext& context, std::uint16_t width, std::uint16_t height);

// Queries the terminal size, builds the banner and inserts it above the inline viewport.
Status render_inline_banner(term::Terminal& terminal, const BannerContext& context);

}  // namespace inline_banner

// The effort text of the banner: the level's symbol, "effort" (or "thinking") and the level
// name; empty for automatic effort. Levels: 0 low, 1 medium, 2 high, 3 xhigh, anything else none.
std::string effort_text(int level, bool thinking);

}  // namespace tavik::tui::screen
