/*
 * Builds the closing updates in two passes: the first walks the answer's content and notes the id
 * of each image block, the second covers the announced ids that were not among them. With image A
 * in the content and A and B announced, A goes out with its details, then B with a title and
 * status alone.
 */
#include "engine/executor/generated_image_updates.hpp"

#include <algorithm>

#include "engine-core/query/stream.hpp"

namespace tavik::engine::executor {

std::vector<protocol::SessionUpdate> generated_image_updates(const std::vector<api::ContentBlock>& content,
                                                             const std::vector<std::string>& announced) {
  std::vector<protocol::SessionUpdate> updates;
  std::vector<const std::string*> ids;
  for (const auto& block : content) {
    const auto* image = std::get_if<api::block::GeneratedImage>(&block);
    if (!image) continue;
    // Points into content, which stays unchanged during the call, so the ids need no copies.
    ids.push_back(&image->id);
    protocol::ToolCallUpdate update;
    update.tool_call_id = image->id;
    update.status = protocol::ToolCallStatus::Completed;
    update.title = "Image generated";
    json::Value raw{{"status", "completed"}};
    if (image->revised_prompt) raw["revised_prompt"] = *image->revised_prompt;
    update.raw_output = std::move(raw);
    if (image->saved_path) {
      update.locations = std::vector<protocol::ToolCallLocation>{{*image->saved_path, std::nullopt}};
    } else {
      update.content = stream::text_tool_content("Generated image completed");
    }
    updates.emplace_back(std::move(update));
  }
  for (const auto& id : announced) {
    // An id with its own block was completed above; without this check a second, bare update would
    // follow the detailed one.
    if (std::any_of(ids.begin(), ids.end(), [&](const std::string* own) { return *own == id; })) continue;
    protocol::ToolCallUpdate update;
    update.tool_call_id = id;
    update.status = protocol::ToolCallStatus::Completed;
    update.title = "Image generation completed";
    updates.emplace_back(std::move(update));
  }
  return updates;
}

}  // namespace tavik::engine::executor
