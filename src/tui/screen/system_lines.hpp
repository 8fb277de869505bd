#pragma once
// The interface's own report lines: a slash command's result, a local action's error, a resume
// summary, a compaction notice. Each is a system row of the interface's transcript only (never
// written to the session file, never sent to the model), drawn like any other row and, in inline
// mode, committed to the scrollback like any finished row.
//
// Rows are keyed "s-<level or kind>-<unix ms>"; a second push with the same level in the same
// millisecond gets "-2" (then "-3", ...) after that, so no line replaces another.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/transcript_row.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::screen {

using Clock = std::function<std::chrono::system_clock::time_point()>;

namespace inline_commit_cursor {

// The system row a push appends (the clock is read twice: once for the id, once for the
// timestamp).
protocol::SystemMessage make_system_row(std::string_view tag, std::string_view level, std::string_view text,
                                        const Clock& clock);

// A system line with a level ("info", "warning", "error", "local_command", ...).
void push_system_message(TranscriptState& transcript, std::string_view level, std::string_view text,
                         const Clock& clock = {});

// A system line with a level whose id names its own tag ("s-{tag}-{ms}"), for rows a front end
// finds again by what produced them ("provider").
void push_tagged_message(TranscriptState& transcript, std::string_view tag, std::string_view level,
                         std::string_view text, const Clock& clock = {});

// A notice tagged with the kind of command that produced it ("update", "fast", "goal", ...).
void push_notice(TranscriptState& transcript, std::string_view kind, std::string_view text, const Clock& clock = {});

// A two-line goal notice: the headline, then "⎿ " and the detail.
void push_goal_notice(TranscriptState& transcript, std::string_view headline, std::string_view detail,
                      const Clock& clock = {});

}  // namespace inline_commit_cursor

}  // namespace tavik::tui::screen
