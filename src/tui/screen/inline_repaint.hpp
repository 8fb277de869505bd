#pragma once
// Inline mode after the terminal's width changed: the scrollback was wrapped at the old width,
// so (for transcripts short enough to replay) the screen and the scrollback are cleared and
// the banner and every finished row are written again, through a fresh commit cursor, at the
// new width. Each row then appears exactly once, wrapped as a person now expects.

#include <cstdint>

#include "platform/base/error.hpp"
#include "term/terminal.hpp"
#include "tui/screen/inline_banner.hpp"
#include "tui/screen/inline_commit.hpp"
#include "tui/screen/transcript_view.hpp"

namespace tavik::tui::screen {

enum class WidthChange : std::uint8_t {
  None,          // same width (or nothing recorded yet)
  CacheCleared,  // too many rows to replay: the caller clears its render caches
  Repainted,     // screen and scrollback rebuilt at the new width
};

// Checks the screen width against the one the cursor recorded at its last flush and repaints
// when it changed and the transcript has at most `max_rows` finished rows.
Result<WidthChange> repaint_after_width_change(term::Terminal& terminal, TranscriptView& view,
                                               InlineCommitCursor& cursor, const BannerContext& banner,
                                               std::uint64_t max_rows);

}  // namespace tavik::tui::screen
