/*
 * Builds the JSON for content blocks out of loose fields. Block builders start from `tagged`,
 * which sets the `type` that tells the blocks apart, then add their own keys; JSON arguments taken
 * by value are moved into the result. Sources go into image and document blocks, tool-result
 * content goes into a tool-result block, and `message_content` comes last, turning the finished
 * list of blocks into a message's content. No state is kept between calls.
 */
#include "protocol/model_content_json.hpp"

#include <utility>

namespace tavik::protocol::model_json {

namespace {

json::Value tagged(std::string_view type) {
  json::Value out = json::Value::object();
  out["type"] = std::string(type);
  return out;
}

// Only an absent value drops the key; a present but empty string is still written as "".
void put_if(json::Value& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

json::Value source(std::string_view type, std::string_view media_type, std::string_view data) {
  json::Value out = tagged(type);
  out["media_type"] = std::string(media_type);
  out["data"] = std::string(data);
  return out;
}

json::Value text_block(std::string_view text) {
  json::Value out = tagged("text");
  out["text"] = std::string(text);
  return out;
}

json::Value image_block(json::Value source) {
  json::Value out = tagged("image");
  out["source"] = std::move(source);
  return out;
}

namespace {
json::Value tool_use_like(std::string_view type, std::string_view id, std::string_view name, json::Value input) {
  json::Value out = tagged(type);
  out["id"] = std::string(id);
  out["name"] = std::string(name);
  out["input"] = std::move(input);
  return out;
}
}  // namespace

json::Value tool_use_block(std::string_view id, std::string_view name, json::Value input) {
  return tool_use_like("tool_use", id, name, std::move(input));
}

json::Value server_tool_use_block(std::string_view id, std::string_view name, json::Value input) {
  return tool_use_like("server_tool_use", id, name, std::move(input));
}

json::Value tool_result_block(std::string_view tool_use_id, json::Value content, bool is_error) {
  json::Value out = tagged("tool_result");
  out["tool_use_id"] = std::string(tool_use_id);
  out["content"] = std::move(content);
  if (is_error) out["is_error"] = true;
  return out;
}

json::Value thinking_block(std::string_view thinking, const std::optional<std::string>& signature) {
  json::Value out = tagged("thinking");
  out["thinking"] = std::string(thinking);
  put_if(out, "signature", signature);
  return out;
}

// Carries no `type`, unlike the blocks: it is an element for the `results` list that
// `web_search_result_block` writes.
json::Value web_search_result(std::string_view title, std::string_view url, const std::optional<std::string>& snippet) {
  json::Value out = json::Value::object();
  out["title"] = std::string(title);
  out["url"] = std::string(url);
  put_if(out, "snippet", snippet);
  return out;
}

json::Value web_search_result_block(std::string_view tool_use_id, std::vector<json::Value> results,
                                    std::optional<json::Value> raw_content) {
  json::Value out = tagged("web_search_result");
  out["tool_use_id"] = std::string(tool_use_id);
  json::Value list = json::Value::array();
  for (json::Value& r : results) list.push_back(std::move(r));
  out["results"] = std::move(list);
  // Tests presence alone: a JSON null passed as raw content is still written, as null.
  if (raw_content) out["raw_content"] = std::move(*raw_content);
  return out;
}

json::Value generated_image_block(const GeneratedImageFields& image) {
  json::Value out = tagged("generated_image");
  out["id"] = image.id;
  out["media_type"] = image.media_type;
  out["data"] = image.data;
  put_if(out, "revised_prompt", image.revised_prompt);
  put_if(out, "saved_path", image.saved_path);
  put_if(out, "status", image.status);
  return out;
}

json::Value tool_result_text_block(std::string_view text) { return text_block(text); }

json::Value tool_result_image_block(json::Value source) { return image_block(std::move(source)); }

json::Value tool_result_document_block(json::Value source) {
  json::Value out = tagged("document");
  out["source"] = std::move(source);
  return out;
}

json::Value tool_result_content(std::string_view text) { return std::string(text); }

// Starting from an explicit array makes an empty vector come out as [].
json::Value tool_result_content(std::vector<json::Value> blocks) {
  json::Value out = json::Value::array();
  for (json::Value& b : blocks) out.push_back(std::move(b));
  return out;
}

// An absent list and an empty one both end as []. A single block {"type":"text","text":"hi"}
// becomes "hi", while two text blocks stay an array of two, which keeps the boundary between them.
json::Value message_content(std::optional<std::vector<json::Value>> blocks) {
  if (!blocks) return json::Value::array();
  if (blocks->size() == 1) {
    const json::Value& only = blocks->front();
    const auto type = only.find("type");
    const auto text = only.find("text");
    // The end tests come before the dereferences, since a missing key has no value to read. A lone
    // block whose `text` is not a string falls through and is written as an array of one.
    if (only.is_object() && type != only.end() && *type == "text" && text != only.end() && text->is_string()) {
      return *text;
    }
  }
  json::Value out = json::Value::array();
  for (json::Value& b : *blocks) out.push_back(std::move(b));
  return out;
}

}  // namespace tavik::protocol::model_json
