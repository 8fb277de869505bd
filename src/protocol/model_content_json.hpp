#pragma once
// The written form of model content blocks (the provider layer's content blocks and tool-result
// content blocks), as the turn executor records them in transcript rows and as tools return them.
//
// The provider layer owns the block types; these builders take their fields, so the provider
// layer's own `to_json` is a visit that calls one builder per variant and the records stay free of
// any dependency on it. Every object is a JSON value with keys in ascending byte order; the
// optional fields are left out when absent, never written as null.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::protocol::model_json {

// {"data", "media_type", "type"}: the source of an image or a document. `type` is the source's
// own kind as the provider layer records it (for example "base64").
json::Value source(std::string_view type, std::string_view media_type, std::string_view data);

// ---- Model content blocks ----------------------------------------------------------------------

json::Value text_block(std::string_view text);
json::Value image_block(json::Value source);
json::Value tool_use_block(std::string_view id, std::string_view name, json::Value input);
json::Value server_tool_use_block(std::string_view id, std::string_view name, json::Value input);
// `content` is tool_result_content(...); `is_error` is written only when true.
json::Value tool_result_block(std::string_view tool_use_id, json::Value content, bool is_error);
json::Value thinking_block(std::string_view thinking, const std::optional<std::string>& signature);

// One result of a web search: `snippet` only when present.
json::Value web_search_result(std::string_view title, std::string_view url, const std::optional<std::string>& snippet);
json::Value web_search_result_block(std::string_view tool_use_id, std::vector<json::Value> results,
                                    std::optional<json::Value> raw_content);

struct GeneratedImageFields {
  std::string id;
  std::string media_type;
  std::string data;
  std::optional<std::string> revised_prompt;
  std::optional<std::string> saved_path;
  std::optional<std::string> status;
};
json::Value generated_image_block(const GeneratedImageFields& image);

// ---- Tool-result content -----------------------------------------------------------------------

json::Value tool_result_text_block(std::string_view text);
json::Value tool_result_image_block(json::Value source);
json::Value tool_result_document_block(json::Value source);

// A tool result's content: the text as a JSON string (an empty text gives ""), or the array of
// written tool-result content blocks.
json::Value tool_result_content(std::string_view text);
json::Value tool_result_content(std::vector<json::Value> blocks);

// ---- Message content ---------------------------------------------------------------------------

// The `content` of a recorded message from its written blocks: a single text block becomes its
// text as a plain JSON string, anything else the array of blocks. Pass none when writing the
// blocks failed: the content is then an empty array.
json::Value message_content(std::optional<std::vector<json::Value>> blocks);

}  // namespace tavik::protocol::model_json
