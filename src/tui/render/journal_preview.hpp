#pragma once
// A workflow run's journal read with the Read tool, shown as what it records: a heading with the
// number of steps and one line per agent call with its latest state and figures, instead of the
// raw JSON lines. A text with any line that is not a journal event is no journal.

#include <optional>
#include <string>
#include <vector>

#include "tui/state/stream_segment.hpp"

namespace tavik::tui::tool_helpers {

// Whether the call reads a file whose name ends in "journal.jsonl".
bool reads_journal(const ToolSegment& call);
std::optional<std::vector<std::string>> journal_preview(const ToolSegment& call);

}  // namespace tavik::tui::tool_helpers
