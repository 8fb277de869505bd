#pragma once
// One tool call in the transcript, live or finished: "● Name (arguments)" wrapped beside a gutter
// bullet whose colour tells the status (blinking while the call runs), then its result lines
// under "⎿", chosen by status, tool and detail level (0 compact, 1 intermediate, 2 expanded), and
// for a running sub-agent a hint to send it to the background. Edit-kind calls are drawn as
// diffs; thirteen bookkeeping tools are never drawn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "tui/render/agent_report.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

// The tools that are never drawn as calls (task lists, plan mode, questions, ...).
bool is_hidden_tool(std::string_view name);

namespace transcript {

std::uint16_t render_tool_call(const ToolSegment& call, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                               std::uint8_t verbose, const TranscriptRenderOptions& options);
// The name a deferred call wraps, a sub-agent's type, or the name itself.
std::string tool_display_name(std::string_view name, const std::optional<json::Value>& raw_input);
// A workflow run: its header and the lines it reported.
std::uint16_t render_workflow_call(const ToolSegment& call, term::Rect area, term::Buffer& buf,
                                   const ThemeStyles& styles, std::uint8_t verbose,
                                   const TranscriptRenderOptions& options);

}  // namespace transcript

namespace tool_helpers {
// The title, when it says more than the argument summary.
std::optional<std::string> distinct_title(const ToolSegment& call, std::string_view name);
// The bullet style of a call: failed, blinking while running, or muted.
term::Style bullet_style(ToolSegmentStatus status, const ThemeStyles& styles);
// "1.2k tokens" / "999 tokens".
std::string token_figure(std::uint64_t tokens);
}  // namespace tool_helpers

}  // namespace tavik::tui
