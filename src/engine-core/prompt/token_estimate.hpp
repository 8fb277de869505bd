#pragma once
// The engine's rough token estimate: about one token per four bytes of UTF-8, flat charges for
// images and documents, four tokens of overhead per message. Deterministic and independent of
// provider and model; used wherever the engine must judge whether a conversation still fits.
// Every sum saturates at the top of the range instead of wrapping.

#include <cstdint>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::context_manager {

// ceil(bytes / 4), the addition saturating.
std::uint64_t quarter_bytes(std::uint64_t bytes);
inline std::uint64_t text_tokens(std::string_view text) { return quarter_bytes(text.size()); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// ceil(b / 4) for the byte length b of the value's compact serialisation.
std::uint64_t estimate_json_tokens(const json::Value& value);

std::uint64_t estimate_block_tokens(const api::ContentBlock& block);

// The sum over the messages of 4 plus the estimates of their blocks. Roles do not matter.
std::uint64_t estimate_message_tokens(const std::vector<api::ModelMessage>& messages);

// The tool definitions as a request carries them: schema, name and description of each.
std::uint64_t estimate_tool_tokens(const std::vector<api::ToolDefinition>& tools);

}  // namespace tavik::engine::context_manager
