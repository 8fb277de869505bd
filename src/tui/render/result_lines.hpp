#pragma once
// What a tool call produced, as plain lines under its header: a background agent's live notice,
// the content texts, locations and a summary of the result object; and the sub-agent helpers
// (final text, summary line, plan agents, activity lines, collapsing to four lines).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "tui/render/render_options.hpp"
#include "tui/state/stream_segment.hpp"

namespace tavik::tui {

namespace tool_helpers {
std::vector<std::string> tool_result_lines(const ToolSegment& call, bool hyperlinks, const AgentUsageMap& agent_usage);
// How many lines `tool_result_lines` gives, without copying out a large content or output.
std::size_t tool_result_line_count(const ToolSegment& call, const AgentUsageMap& agent_usage);

// A finished sub-agent: "Agent" with an output holding "final_text" or "usage".
bool is_agent_result(std::string_view name, const std::optional<json::Value>& raw_output);
std::vector<std::string> agent_result_lines(const json::Value& raw_output);
std::optional<std::vector<std::string>> activity_lines(const json::Value& raw_output);
}  // namespace tool_helpers

namespace measure_render {
// "Read N files, Input N tokens, Output N tokens".
std::string agent_summary_line(const json::Value& raw_output);
bool is_plan_agent(const ToolSegment& call, const std::optional<json::Value>& raw_output);

struct CollapsedLines {
  std::vector<std::string> kept;
  std::optional<std::string> hint;
};
CollapsedLines collapse_result_lines(const std::vector<std::string>& lines, std::string_view name);
}  // namespace measure_render

namespace workflow_progress {
void push_unique_line(std::vector<std::string>& lines, std::string_view text);
}  // namespace workflow_progress

// The output object without one key (for image-generation results, whose "status" says nothing).
json::Value without_key(const json::Value& object, std::string_view key);

}  // namespace tavik::tui
