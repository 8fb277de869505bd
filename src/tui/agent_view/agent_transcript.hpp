#pragma once
// The conversation of one in-process agent of the session (a sub-agent or a teammate), rebuilt
// from its task snapshot as an ordinary transcript, so the transcript renderers draw it like any
// session: its prompt as a user row, each step of its activity as a row (its messages, replies
// and tool steps), and, live, the reply it is writing and its tool calls. A teammate's
// conversation is its prompt and one row of its status.
//
// Rows are stamped with the time of the rebuild; their ids ("u-agent-prompt-<id>",
// "a-agent-<id>-<i>", "s-agent-tool-start-<id>-<i>", ...) are stable from one rebuild to the next,
// so the renderer's cache keeps what did not change.

#include <string>
#include <string_view>

#include "coordinator/task_registry.hpp"
#include "tui/state/stream_segment.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::agent_view {

// Replaces everything in `state` by the snapshot's conversation; a task of any other kind
// leaves it empty.
void build_agent_transcript(TranscriptState& state, const coordinator::TaskSnapshot& task);

// The kind of a tool by its exact name ("Bash" is execute, "bash" other).
ToolKind tool_kind_for_name(std::string_view name);

// The text without its trailing blank (or white-space-only) lines; leading ones stay.
std::string strip_trailing_blank_lines(std::string_view text);

}  // namespace tavik::tui::agent_view
