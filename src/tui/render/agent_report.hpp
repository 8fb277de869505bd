#pragma once
// The expanded body of a sub-agent call: the prompt it was given, one line per tool call it made,
// its final response and a status line with its tool count and tokens; and the small readers of
// a call's maps the transcript shares (the call's description, its first text field, its
// counters). Pure text: the caller places, cuts and colours the lines.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::tui {

namespace workflow_progress {
std::vector<std::string> agent_report_lines(const std::optional<json::Value>& raw_input,
                                            const std::optional<json::Value>& raw_output,
                                            const std::optional<std::vector<protocol::ToolCallContent>>& content);
// Tool calls a sub-agent made: its count, else the length of its tool-call list.
std::optional<std::uint64_t> tool_call_count(const std::optional<json::Value>& map);
// Tokens a sub-agent used: its total, else its input and output tokens added (none for 0).
std::optional<std::uint64_t> total_tokens(const std::optional<json::Value>& map);
// "Heading:" and each line of the text indented by two spaces; nothing for a blank text.
void push_section(std::vector<std::string>& lines, std::string_view heading, std::string_view text);
}  // namespace workflow_progress

namespace transcript {
// The first of `keys` the map has decides: its text cleaned (trimmed, carriage returns dropped,
// tabs as two spaces) when it is a non-blank string, else none.
std::optional<std::string> first_text_field(const std::optional<json::Value>& map,
                                            std::initializer_list<std::string_view> keys);
// "description", else "name", else the first non-blank line of "prompt".
std::optional<std::string> agent_description(const std::optional<json::Value>& raw_input);
}  // namespace transcript

}  // namespace tavik::tui
