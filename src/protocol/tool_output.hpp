#pragma once
// What a front end shows of a finished tool call, built from the structured result the tool
// returned (never from its input): protocol content (text items and file diffs) and the files the
// call touched. Edit and Write results become a diff; a skill result its expanded instructions; a
// Read of an image "Image file: <path>"; other results their `content`, `stdout` or `prompt`.
//
// Pure functions of the value; none fails. A shape they do not know yields nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::protocol::tool_output {

std::optional<std::vector<ToolCallContent>> render_tool_output(const json::Value& output);

std::optional<std::vector<ToolCallLocation>> tool_output_paths(const json::Value& output);

// The text of a result whose tool ran but says it failed: an MCP server's answer marked
// "isError" (the output carries "isError": true beside the server's "content"). Its text blocks
// joined by line breaks, whole; other blocks as their JSON. None for every other result.
std::optional<std::string> reported_failure(const json::Value& output);

// The image's file path when `output` is a Read result of an image.
std::optional<std::string_view> image_file_path(const json::Value& output);

}  // namespace tavik::protocol::tool_output
