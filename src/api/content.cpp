/*
 * Writes content blocks as JSON and reads the loosely shaped JSON that providers send back. The
 * writing side picks a builder of `protocol::model_json` by block type, and a tool result first
 * converts its own nested content the same way. The reading side checks types before use and
 * answers unusable input with an empty result instead of an exception.
 */
#include "api/content.hpp"

#include <type_traits>

#include "protocol/model_content_json.hpp"
#include "platform/base/overloaded.hpp"

namespace tavik::api {

namespace mj = protocol::model_json;

namespace {

json::Value source_json(const MediaSource& s) { return mj::source(s.kind, s.media_type, s.data); }

}  // namespace

json::Value tool_result_content_to_json(const ToolResultContent& content) {
  // Plain text and a block list go to different overloads of the same builder, so a text is not
  // turned into a list with one text block.
  if (const auto* text = std::get_if<std::string>(&content)) return mj::tool_result_content(*text);
  std::vector<json::Value> blocks;
  for (const auto& b : std::get<1>(content)) {
    // There is no catch-all handler, so a new kind of tool result block fails to compile until it
    // is handled here.
    blocks.push_back(std::visit(
        Overloaded{
            [](const tool_result::Text& t) { return mj::tool_result_text_block(t.text); },
            [](const tool_result::Image& i) { return mj::tool_result_image_block(source_json(i.source)); },
            [](const tool_result::Document& d) { return mj::tool_result_document_block(source_json(d.source)); },
        },
        b));
  }
  return mj::tool_result_content(std::move(blocks));
}

// Each block type needs its own handler for this to compile, so a type added to `ContentBlock`
// cannot be left out silently.
json::Value content_block_to_json(const ContentBlock& block) {
  return std::visit(Overloaded{
                        [](const block::Text& b) { return mj::text_block(b.text); },
                        [](const block::Image& b) { return mj::image_block(source_json(b.source)); },
                        [](const block::ToolUse& b) { return mj::tool_use_block(b.id, b.name, b.input); },
                        [](const block::ToolResult& b) {
                          return mj::tool_result_block(b.tool_use_id, tool_result_content_to_json(b.content),
                                                       b.is_error);
                        },
                        [](const block::Thinking& b) { return mj::thinking_block(b.thinking, b.signature); },
                        [](const block::ServerToolUse& b) { return mj::server_tool_use_block(b.id, b.name, b.input); },
                        [](const block::WebSearchResult& b) {
                          std::vector<json::Value> results;
                          results.reserve(b.results.size());
                          for (const auto& r : b.results)
                            results.push_back(mj::web_search_result(r.title, r.url, r.snippet));
                          return mj::web_search_result_block(b.tool_use_id, std::move(results), b.raw_content);
                        },
                        [](const block::GeneratedImage& b) {
                          // The fields are set by name because several have the same type, and a
                          // positional list could swap two of them without a compile error.
                          mj::GeneratedImageFields f;
                          f.id = b.id;
                          f.media_type = b.media_type;
                          f.data = b.data;
                          f.revised_prompt = b.revised_prompt;
                          f.saved_path = b.saved_path;
                          f.status = b.status;
                          return mj::generated_image_block(f);
                        },
                    },
                    block);
}

json::Value content_blocks_to_json(const std::vector<ContentBlock>& blocks) {
  // Starting from an explicit array makes an empty block list come out as an empty array, not as
  // null.
  json::Value out = json::Value::array();
  for (const auto& b : blocks) out.push_back(content_block_to_json(b));
  return out;
}

std::optional<WebSearchResultItem> parse_web_search_item(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  auto title = element.find("title");
  auto url = element.find("url");
  // Each end test comes before the type test, because an end iterator must not be dereferenced.
  if (title == element.end() || !title->is_string() || url == element.end() || !url->is_string()) {
    return std::nullopt;
  }
  WebSearchResultItem item{title->get<std::string>(), url->get<std::string>(), std::nullopt};
  auto snippet = element.find("encrypted_content");
  // The fallback depends on whether the key is present, not on its type: with `encrypted_content`
  // set to 5 and `snippet` set to "x", the item has no snippet.
  if (snippet == element.end()) snippet = element.find("snippet");
  if (snippet != element.end() && snippet->is_string()) item.snippet = snippet->get<std::string>();
  return item;
}

// Returns a reference to the argument itself or to one shared constant object. An argument that is
// a temporary must not be used beyond the full expression, or the reference would dangle.
const json::Value& wire_tool_input(const json::Value& input) {
  static const json::Value kEmpty = json::Value::object();
  return input.is_object() ? input : kEmpty;
}

}  // namespace tavik::api
