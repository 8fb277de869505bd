#pragma once
// Small pieces of content the turn, the stream publisher and the tool dispatch share: whether a
// runtime-context reminder is already in the conversation, the labels and metadata shown while a
// skill loads or an image is generated, and two tolerant JSON readers. Each has one home here so
// the callers cannot drift apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::engine::content {

// Whether some message of `messages` is a user message whose only block is a text equal, byte
// for byte, to the runtime-context reminder of `context`. False for an absent context.
bool has_runtime_context(const std::optional<std::string_view>& context,
                         const std::vector<api::ModelMessage>& messages);

// "Loaded /<name>"; nothing without a name.
std::optional<std::string> skill_loaded_label(const std::optional<std::string>& name);

// {"revised_prompt": <text>}; nothing without a revised prompt.
std::optional<json::Value> image_revised_prompt_metadata(const std::optional<std::string>& revised_prompt);

// For a preview frame (a partial image with its zero-based index): one text item "Generated
// preview frame <index + 1>". The final image (no index) gives nothing.
std::optional<std::vector<protocol::ToolCallContent>> image_preview_progress(
    std::optional<std::uint64_t> partial_image_index);

// The value `text` parses to as one whole JSON document (only white space may follow it);
// nothing when the text is absent or does not parse.
std::optional<json::Value> parse_optional_json(const std::optional<std::string_view>& text);

// The string members of `array`, in order, other members skipped; nothing when `array` is null
// or not an array.
std::optional<std::vector<std::string>> strings_of_array(const json::Value* array);

}  // namespace tavik::engine::content
