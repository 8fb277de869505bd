#pragma once
// One frame of the interface: the transcript (full screen: every entry and the live output;
// inline: only the live output, finished entries having gone to the scrollback), the open
// permission question, the spinner line while a turn runs, the composer box and the footer.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "term/terminal.hpp"
#include "tui/app/app.hpp"
#include "tui/screen/inline_commit.hpp"

namespace tavik::tui::runner {

struct FrameInputs {
  bool inline_viewport = false;
  bool turn_running = false;
  std::chrono::milliseconds turn_elapsed{0};
};

void draw_frame(term::Frame& frame, App& app, const FrameInputs& inputs);

// The composer's rows at `width` columns: each row a byte range of the composer text; the cursor
// row and column.
struct ComposerRows {
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  std::uint16_t cursor_row = 0;
  std::uint16_t cursor_column = 0;
};
ComposerRows layout_composer(const std::string& text, std::size_t cursor, std::uint16_t width);

// The footer's status text: permission mode (when not default), model and effort.
std::string status_text(const App& app);

// In inline mode: the finished entries not yet written above the viewport go there, each once.
struct InlineCommitState {
  screen::InlineCommitCursor cursor;  // which entries are in the scrollback, each once
  std::uint64_t clear_count = 0;
};
Status commit_finished_entries(term::Terminal& terminal, App& app, InlineCommitState& state);

}  // namespace tavik::tui::runner
