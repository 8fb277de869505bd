/*
 * Stateless helpers that build small content values or read loose input, answering absent or
 * unusable input with an empty optional or false instead of an error. None calls another, so they
 * can be used in any order.
 */
#include "engine-core/query/content_helpers.hpp"

#include <algorithm>
#include <variant>

#include "engine-core/prompt/request.hpp"

namespace tavik::engine::content {

bool has_runtime_context(const std::optional<std::string_view>& context,
                         const std::vector<api::ModelMessage>& messages) {
  if (!context) return false;
  // Rendered once before the scan, because messages hold the whole reminder block and not the bare
  // context.
  const std::string reminder = prompt::runtime_context_block(*context);
  return std::any_of(messages.begin(), messages.end(), [&](const api::ModelMessage& message) {
    // The size test also guards `front()` below, which is undefined on empty content.
    if (message.role != api::ModelRole::User || message.content.size() != 1) return false;
    const auto* text = std::get_if<api::block::Text>(&message.content.front());
    return text != nullptr && text->text == reminder;
  });
}

std::optional<std::string> skill_loaded_label(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return "Loaded /" + *name;
}

std::optional<json::Value> image_revised_prompt_metadata(const std::optional<std::string>& revised_prompt) {
  if (!revised_prompt) return std::nullopt;
  json::Value metadata = json::Value::object();
  metadata["revised_prompt"] = *revised_prompt;
  return metadata;
}

std::optional<std::vector<protocol::ToolCallContent>> image_preview_progress(
    std::optional<std::uint64_t> partial_image_index) {
  // Tests presence, not value: index 0 is a real frame and gives "frame 1".
  if (!partial_image_index) return std::nullopt;
  // The index counts from zero; people count frames from one. Saturates rather than wrapping.
  const std::uint64_t frame = *partial_image_index == UINT64_MAX ? UINT64_MAX : *partial_image_index + 1;
  std::vector<protocol::ToolCallContent> items;
  items.emplace_back(
      protocol::RegularContent{protocol::acp::ContentBlock::text("Generated preview frame " + std::to_string(frame))});
  return items;
}

std::optional<json::Value> parse_optional_json(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value. The text `null` does parse,
  // giving a present optional that holds JSON null.
  json::Value value = json::Value::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> strings_of_array(const json::Value* array) {
  if (array == nullptr || !array->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& member : *array) {
    // `get` throws on another type, so the test comes first. `["a", 1]` gives {"a"}; `[1]` gives
    // an empty list, not nothing.
    if (member.is_string()) out.push_back(member.get<std::string>());
  }
  return out;
}

}  // namespace tavik::engine::content
