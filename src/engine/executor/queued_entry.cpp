#include "engine/executor/queued_entry.hpp"

#include <string_view>

#include "api/content.hpp"
#include "engine-core/query/transcript.hpp"

namespace tavik::engine::executor {

namespace {

constexpr std::string_view kMarkerPrefix = "<tavik-queued-user-input uuid=\"";
constexpr std::string_view kPasteIdsAttribute = " imagePasteIds=\"";

}  // namespace

std::vector<std::uint32_t> queued_image_paste_ids(const api::ModelMessage& message) {
  for (const auto& block : message.content) {
    const auto* text = std::get_if<api::block::Text>(&block);
    if (text == nullptr || !text->text.starts_with(kMarkerPrefix)) continue;
    const std::string_view marker = text->text;
    const std::size_t uuid_end = marker.find('"', kMarkerPrefix.size());
    if (uuid_end == std::string_view::npos) continue;
    const std::size_t attribute = marker.find(kPasteIdsAttribute, uuid_end + 1);
    if (attribute == std::string_view::npos) continue;
    const std::size_t value_start = attribute + kPasteIdsAttribute.size();
    const std::size_t value_end = marker.find('"', value_start);
    if (value_end == std::string_view::npos) continue;
    return transcript::parse_paste_ids(marker.substr(value_start, value_end - value_start));
  }
  return {};
}

json::Value queued_input_entry(const api::ModelMessage& message, std::uint64_t iteration) {
  const api::ModelMessage stripped = transcript::strip_queued_markers(message);
  json::Value content = api::content_blocks_to_json(stripped.content);
  json::Value entry{
      {"iteration", iteration}, {"message", {{"content", content}, {"role", "user"}}}, {"queuedCommand", true}};
  json::Value model = api::content_blocks_to_json(transcript::queued_model_view(message).content);
  if (model != content) entry["modelContent"] = std::move(model);
  if (auto ids = queued_image_paste_ids(message); !ids.empty()) entry["imagePasteIds"] = std::move(ids);
  return entry;
}

std::vector<protocol::acp::ContentBlock> queued_visible_blocks(const api::ModelMessage& message) {
  std::vector<protocol::acp::ContentBlock> out;
  for (const auto& block : transcript::strip_queued_markers(message).content) {
    if (const auto* text = std::get_if<api::block::Text>(&block)) {
      out.push_back(protocol::acp::ContentBlock::text(text->text));
    } else if (const auto* image = std::get_if<api::block::Image>(&block)) {
      out.push_back(protocol::acp::ContentBlock(
          protocol::acp::ImageContent{image->source.media_type, image->source.data, std::nullopt, std::nullopt}));
    }
  }
  return out;
}

}  // namespace tavik::engine::executor
