#pragma once
// Questions about a tool call that both the live state and the renderers ask: is it a workflow
// run, and does it belong in a collapsed group of read, search and list calls.

#include <cstdint>
#include <optional>
#include <string_view>

#include "messages/collapse_kind.hpp"
#include "platform/json/json.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

// "Workflow" and "RunWorkflow", also when called through "InvokeDeferredTool" (its input's
// "tool_name").
bool is_workflow_tool(std::string_view name, const std::optional<json::Value>& raw_input);

// The group class of one tool use: 0 when it may not join a collapsed group of look-only calls,
// the classifier's kind otherwise. `input` is the call's input object, or null.
std::uint8_t collapse_class(std::string_view name, const json::Value& input);

namespace state {
// The segment's class, with its input as a JSON object (null when it has none).
std::uint8_t tool_collapse_class(const ToolSegment& tool);
}  // namespace state

}  // namespace tavik::tui
