#pragma once
// Where a sub-agent asked for a structured result, but answering in text, put its JSON object:
// the whole text, else the last ```json block, else the last balanced object. The worker's
// delivery check and a workflow's agent() call read a text answer through this one search, so a
// text the worker is not asked again for is exactly a text the workflow takes.

#include <optional>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::tool::structured_output {

struct TextObject {
  json::Value value;        // always a JSON object
  std::string_view source;  // "pure_json", "fenced_json" or "last_json_object"
};

// The first place, in the order above, that holds a JSON object; none when no place does.
std::optional<TextObject> find_json_object(std::string_view text);

// The object found in `text` when it also conforms to `schema`; none otherwise.
std::optional<json::Value> schema_valid_object(const json::Value& schema, std::string_view text);

}  // namespace tavik::tool::structured_output
