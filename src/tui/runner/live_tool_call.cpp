#include "tui/runner/live_tool_call.hpp"

#include <variant>

namespace tavik::tui::runner {

std::optional<input::LiveToolCall> live_tool_call(const TranscriptState& transcript, std::string_view call_id) {
  for (const StreamSegment& segment : transcript.segments) {
    const auto* tool = std::get_if<ToolSegment>(&segment);
    if (tool == nullptr || tool->id != call_id) continue;
    return input::LiveToolCall{tool->name, tool->title, tool->raw_input, tool->kind};
  }
  return std::nullopt;
}

}  // namespace tavik::tui::runner
