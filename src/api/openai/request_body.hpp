#pragma once
// The JSON body of one Chat Completions request: the provider-neutral conversation converted to
// Chat Completions messages (tool results become `tool` messages, images data URLs), tools and
// tool choice, sampling and streaming keys, then the user's body adjustments, then the keys the
// request itself decides (reasoning effort, thinking, prompt-cache key, service tier).
//
// Body adjustments, in order: the model's entry of `model_body_options` is merged over
// `body_options` (omitted names appended, `body` and `extra_body` keys replaced); each omitted
// name (camelCase or wire form) is removed; `body` is applied, then `extra_body`, so an
// `extra_body` key wins. `model`, `messages`, `stream` and `tools` can be neither removed nor
// replaced. Option names and nested object keys are mapped to their wire names (maxTokens ->
// max_tokens, ...) and a `reasoning_effort` text is normalised when it is a known word.
//
// Objects are written with their keys in ascending byte order; the builder never fails.

#include <string>
#include <string_view>
#include <vector>

#include "api/openai/options.hpp"
#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::openai {

// The modes after defaults: DeepSeek models with both modes unset get (Always, EmptyText).
struct ConversionModes {
  ReasoningContentMode reasoning = ReasoningContentMode::Unset;
  ToolCallContentMode content = ToolCallContentMode::Unset;
};
ConversionModes effective_modes(const ChatProviderOptions& options, std::string_view model);

json::Value build_chat_completions_request_body(const ModelRequest& request, const ChatProviderOptions& options);

// One neutral message as the Chat Completions messages it becomes (possibly none).
std::vector<json::Value> convert_messages(ModelMessage message, ConversionModes modes);

// True when the name, trimmed and lower-cased (ASCII), begins with "deepseek".
bool is_deepseek_model(std::string_view model);

// The wire name of an option name (exact matches of the camelCase table; others unchanged).
std::string canonical_param_name(std::string_view name);
// The value sent for an option of that wire name: a `reasoning_effort` text that is one of the
// effort words once trimmed and lower-cased becomes that word; the keys of objects inside, at any
// depth, take their wire names and their values are normalised under them, except inside values
// that hold the user's own data (a schema, `metadata`), which are sent as given.
json::Value normalize_option_value(std::string_view canonical_name, const json::Value& value);
// The same for a value without a name (an array element): a text is never rewritten.
json::Value normalize_nested_value(const json::Value& value);
// Puts every entry of `option_object` into `body` under its wire name, in ascending order of the
// given names; protected keys are skipped.
void apply_options(json::Value& body, const json::Value& option_object);

json::Value image_part(const MediaSource& source);
// One text part alone becomes a plain text; anything else the array of parts.
json::Value collapse_parts(std::vector<json::Value> parts);

}  // namespace tavik::api::openai
