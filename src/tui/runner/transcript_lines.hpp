#pragma once
// The rows a transcript item is drawn as: a user prompt behind "> ", assistant text, thinking in
// dim italics, a tool call as "● Name(summary)" with its status and a few lines of its output,
// and system lines by level.

#include <cstdint>
#include <string>
#include <vector>

#include "term/text.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {

// The short argument summary shown after a tool's name (the command, the path, the pattern).
std::string tool_summary(const ToolSegment& tool);

// The lines of one finished entry or live segment, each followed by a blank separator line.
void append_entry_lines(const Message& entry, std::vector<term::Line>& out);
void append_segment_lines(const StreamSegment& segment, std::vector<term::Line>& out);

// Every line of the finished entries from `first` on and, when `with_live`, of the live segments.
std::vector<term::Line> transcript_lines(const TranscriptState& transcript, std::size_t first, bool with_live);

// Rows the lines take at `width` columns when wrapped.
std::size_t wrapped_rows(const std::vector<term::Line>& lines, std::uint16_t width);

}  // namespace tavik::tui::runner
