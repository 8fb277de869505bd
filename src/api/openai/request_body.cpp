/*
 * Builds the JSON body of a chat completions request from the neutral conversation and the user's
 * options. The builder settles the conversion modes, converts the messages, and sets tools and
 * sampling keys; then it removes omitted fields and applies `body` and `extra_body`. Keys written
 * after that, such as the reasoning effort and the cache key, win over the user's adjustments, so
 * the order of these steps decides the result. Option names and values pass through apply_options
 * and two normalising functions that call each other for nested data. No state is kept between
 * calls.
 */
#include "api/content.hpp"
#include "api/openai/request_body.hpp"

#include <algorithm>
#include <cmath>

#include "api/provider_helpers.hpp"
#include "platform/text/text.hpp"

namespace tavik::api::openai {

namespace {

// Compares exact wire names, so callers map the name first. A user option that set `stream` to
// false would break the reading of the answer, which expects an event stream.
bool is_protected(std::string_view key) {
  return key == "model" || key == "messages" || key == "stream" || key == "tools";
}

// White space is Unicode's: a name pasted from a web page may carry a no-break space.
std::string trim_lower(std::string_view s) {
  std::string out(text::trim(s));
  // Only ASCII letters change; the bytes of multi-byte UTF-8 characters stay as they are.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The data is appended as it is, so it must already be base64 text: "image/png" with "AAAA" gives
// "data:image/png;base64,AAAA". The 5 and 8 in the reserve are the lengths of "data:" and
// ";base64,", which spares a large image repeated reallocation.
std::string data_url(const MediaSource& source) {
  std::string url;
  url.reserve(5 + source.media_type.size() + 8 + source.data.size());
  url += "data:";
  url += source.media_type;
  url += ";base64,";
  url += source.data;
  return url;
}

json::Value text_part(std::string text) { return json::Value{{"type", "text"}, {"text", std::move(text)}}; }

// The file name is the same for every document; the media type travels in the data URL.
json::Value file_part(const MediaSource& source) {
  return json::Value{{"type", "file"},
                     {"file", json::Value{{"filename", "document.pdf"}, {"file_data", data_url(source)}}}};
}

// Tool messages come first and the other parts follow in one user message, because Chat
// Completions expects the tool answers directly after the assistant message that made the calls. A
// result with an image and the texts "a" and "b" becomes a tool message "a\nb", then a user
// message with the image, "a" and "b". Texts are moved out of `message`, so it must not be used
// afterwards.
std::vector<json::Value> convert_user(ModelMessage& message) {
  std::vector<json::Value> tool_messages;
  std::vector<json::Value> parts;
  bool had_tool_result = false;
  for (auto& b : message.content) {
    if (auto* t = std::get_if<block::Text>(&b)) {
      parts.push_back(text_part(std::move(t->text)));
    } else if (auto* img = std::get_if<block::Image>(&b)) {
      parts.push_back(image_part(img->source));
    } else if (auto* r = std::get_if<block::ToolResult>(&b)) {
      had_tool_result = true;
      // A plain text result goes into its tool message alone and adds nothing to the user message.
      if (auto* text = std::get_if<std::string>(&r->content)) {
        tool_messages.push_back(
            json::Value{{"role", "tool"}, {"tool_call_id", r->tool_use_id}, {"content", std::move(*text)}});
        continue;
      }
      // The tool message carries the texts; images and documents can only travel in a user
      // message, which repeats the texts after them so the model sees them together.
      std::vector<std::string> texts;
      for (auto& item : std::get<1>(r->content)) {
        if (auto* it = std::get_if<tool_result::Text>(&item)) {
          texts.push_back(std::move(it->text));
        } else if (auto* ii = std::get_if<tool_result::Image>(&item)) {
          parts.push_back(image_part(ii->source));
        } else if (auto* id = std::get_if<tool_result::Document>(&item)) {
          parts.push_back(file_part(id->source));
        }
      }
      // Joined before the loop below moves the texts away. A result without texts gives an empty
      // content, so its call still gets an answer.
      std::string joined;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += texts[i];
      }
      tool_messages.push_back(
          json::Value{{"role", "tool"}, {"tool_call_id", r->tool_use_id}, {"content", std::move(joined)}});
      for (auto& t : texts) {
        // An empty text is left out of the user message, though it still counts in the join: "a"
        // and "" give "a\n".
        if (!t.empty()) parts.push_back(text_part(std::move(t)));
      }
    }
  }
  // Without a tool result there is always exactly one user message, even when the content is
  // empty.
  if (!had_tool_result) return {json::Value{{"role", "user"}, {"content", collapse_parts(std::move(parts))}}};
  if (!parts.empty()) {
    tool_messages.push_back(json::Value{{"role", "user"}, {"content", collapse_parts(std::move(parts))}});
  }
  return tool_messages;
}

// Text blocks are joined without a separator, and so are thinking blocks. Text, reasoning and
// calls go under separate keys, so their order relative to each other is not kept.
json::Value convert_assistant(ModelMessage& message, ConversionModes modes) {
  std::string text, reasoning;
  json::Value tool_calls = json::Value::array();
  for (auto& b : message.content) {
    if (auto* t = std::get_if<block::Text>(&b)) {
      text += t->text;
    } else if (auto* th = std::get_if<block::Thinking>(&b)) {
      reasoning += th->thinking;
    } else if (auto* u = std::get_if<block::ToolUse>(&b)) {
      // `arguments` is a string holding JSON, not an object, hence the dump.
      tool_calls.push_back(json::Value{
          {"id", u->id},
          {"type", "function"},
          {"function", json::Value{{"name", u->name}, {"arguments", json::dump(wire_tool_input(u->input))}}}});
    }
  }
  const bool has_calls = !tool_calls.empty();
  json::Value out{{"role", "assistant"}};
  // With the mode Unset the `content` key is left out entirely. A message without calls always has
  // the key, even for an empty text.
  if (has_calls && text.empty()) {
    if (modes.content == ToolCallContentMode::EmptyText) out["content"] = "";
    if (modes.content == ToolCallContentMode::Null) out["content"] = nullptr;
  } else {
    out["content"] = std::move(text);
  }
  // Empty reasoning is never sent, and with the mode Unset reasoning is dropped.
  if (!reasoning.empty() && (modes.reasoning == ReasoningContentMode::Always ||
                             (modes.reasoning == ReasoningContentMode::WithToolCalls && has_calls))) {
    out["reasoning_content"] = std::move(reasoning);
  }
  if (has_calls) out["tool_calls"] = std::move(tool_calls);
  return out;
}

// Keys are replaced whole, not merged in depth: {"a": {"x": 1}} under {"a": {"y": 2}} becomes
// {"a": {"y": 2}}. Names are compared as written, so `maxTokens` and `max_tokens` can both be in
// the omit list; erasing the same key twice does no harm. A `body` or `extra_body` that is not an
// object is skipped.
void merge_into(BodyOptions& base, const BodyOptions& over) {
  for (const auto& name : over.omit_body_fields) {
    if (std::find(base.omit_body_fields.begin(), base.omit_body_fields.end(), name) == base.omit_body_fields.end()) {
      base.omit_body_fields.push_back(name);
    }
  }
  if (over.body.is_object()) {
    for (auto it = over.body.begin(); it != over.body.end(); ++it) base.body[it.key()] = it.value();
  }
  if (over.extra_body.is_object()) {
    for (auto it = over.extra_body.begin(); it != over.extra_body.end(); ++it) base.extra_body[it.key()] = it.value();
  }
}

}  // namespace

ChatProviderOptions default_config() { return ChatProviderOptions{}; }

ChatProviderOptions config_for_endpoint(std::string base_url, std::string api_key) {
  ChatProviderOptions o;
  o.base_url = std::move(base_url);
  o.api_key = std::move(api_key);
  return o;
}

// Only the start of the name counts: " DeepSeek-Chat " matches, "my-deepseek" does not.
bool is_deepseek_model(std::string_view model) { return trim_lower(model).starts_with("deepseek"); }

// Setting either mode by hand switches off the DeepSeek defaults for both. With only the content
// mode set to Null, a DeepSeek model gets (Unset, Null), so its reasoning is not sent.
ConversionModes effective_modes(const ChatProviderOptions& options, std::string_view model) {
  if (options.reasoning_content_mode != ReasoningContentMode::Unset) {
    return {options.reasoning_content_mode, options.tool_call_content_mode};
  }
  if (options.tool_call_content_mode != ToolCallContentMode::Unset) {
    return {ReasoningContentMode::Unset, options.tool_call_content_mode};
  }
  // DeepSeek refuses a follow-up turn whose assistant messages lost their reasoning or their
  // content key.
  if (is_deepseek_model(model)) return {ReasoningContentMode::Always, ToolCallContentMode::EmptyText};
  return {};
}

// The match is case-sensitive: "MaxTokens" stays as it is. No wire name is also a camelCase entry,
// so mapping a name twice changes nothing more.
std::string canonical_param_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"topP", "top_p"},
      {"maxTokens", "max_tokens"},
      {"serviceTier", "service_tier"},
      {"streamOptions", "stream_options"},
      {"responseFormat", "response_format"},
      {"reasoningEffort", "reasoning_effort"},
      {"presencePenalty", "presence_penalty"},
      {"frequencyPenalty", "frequency_penalty"},
      {"parallelToolCalls", "parallel_tool_calls"},
      {"maxCompletionTokens", "max_completion_tokens"},
  };
  for (const auto& [given, wire] : kNames) {
    if (name == given) return std::string(wire);
  }
  return std::string(name);
}

namespace {

// Values whose keys the user chose rather than the endpoint: a JSON schema the model is asked to
// fill (the whole of `response_format`, a `json_schema` or `schema` wherever it sits, a function's
// `parameters`) and the free key-value tags of `metadata`. Renaming in them would rewrite the
// user's data: a schema property `maxTokens` would become `max_tokens`, and the model would be
// asked for a field nobody reads. They are sent exactly as written.
bool holds_user_data(std::string_view canonical_name) {
  return canonical_name == "response_format" || canonical_name == "json_schema" || canonical_name == "schema" ||
         canonical_name == "parameters" || canonical_name == "metadata";
}

}  // namespace

// Array elements have no name, so a text in an array is kept even under `reasoning_effort`.
// Objects inside arrays are still mapped: [{"maxTokens": 5}] becomes [{"max_tokens": 5}].
// Protected names matter only at the top level, so a nested `model` key is kept.
json::Value normalize_nested_value(const json::Value& value) {
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& element : value) out.push_back(normalize_nested_value(element));
    return out;
  }
  if (value.is_object()) {
    // Keys come in ascending byte order, so of two that share a wire name the later one wins.
    json::Value out = json::Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string name = canonical_param_name(it.key());
      // The wire name is passed on so that `responseFormat` is recognised as user data just like
      // `response_format`.
      json::Value normalised = normalize_option_value(name, it.value());
      out[std::move(name)] = std::move(normalised);
    }
    return out;
  }
  return value;
}

json::Value normalize_option_value(std::string_view canonical_name, const json::Value& value) {
  // Tested first, so nothing below such a key is touched at any depth.
  if (holds_user_data(canonical_name)) return value;
  if (canonical_name == "reasoning_effort" && value.is_string()) {
    // " High " becomes "high". An unknown word is returned with its own case and spaces, which
    // leaves the verdict to the endpoint.
    std::string word = trim_lower(value.get_ref<const std::string&>());
    if (word == "low" || word == "medium" || word == "high" || word == "xhigh") return word;
    return value;
  }
  return normalize_nested_value(value);
}

// An option replaces the whole value already in the body: `streamOptions` given here drops
// `include_usage` unless it repeats it. Anything but an object, null included, changes nothing.
void apply_options(json::Value& body, const json::Value& option_object) {
  if (!option_object.is_object()) return;
  for (auto it = option_object.begin(); it != option_object.end(); ++it) {
    std::string name = canonical_param_name(it.key());
    // Tested on the wire name, after the mapping.
    if (is_protected(name)) continue;
    json::Value value = normalize_option_value(name, it.value());
    body[std::move(name)] = std::move(value);
  }
}

json::Value image_part(const MediaSource& source) {
  return json::Value{{"type", "image_url"}, {"image_url", json::Value{{"url", data_url(source)}}}};
}

json::Value collapse_parts(std::vector<json::Value> parts) {
  // A single image or file stays an array of one part, since only a text can be sent as a plain
  // string. No parts give an empty array.
  if (parts.size() == 1 && parts.front().value("type", "") == "text") return std::move(parts.front()["text"]);
  json::Value out = json::Value::array();
  for (auto& p : parts) out.push_back(std::move(p));
  return out;
}

std::vector<json::Value> convert_messages(ModelMessage message, ConversionModes modes) {
  switch (message.role) {
    case ModelRole::User:
      return convert_user(message);
    case ModelRole::Assistant:
      return {convert_assistant(message, modes)};
    case ModelRole::System:
      // System messages are dropped here; the builder sends the system prompt from
      // `request.system` as the first message.
      return {};
  }
  return {};
}

json::Value build_chat_completions_request_body(const ModelRequest& request, const ChatProviderOptions& options) {
  const ConversionModes modes = effective_modes(options, request.model);
  json::Value body = json::Value::object();
  body["model"] = request.model;

  json::Value messages = json::Value::array();
  if (request.system) messages.push_back(json::Value{{"role", "system"}, {"content", *request.system}});
  for (auto& m : provider::render_runtime_context(request)) {
    for (auto& converted : convert_messages(std::move(m), modes)) messages.push_back(std::move(converted));
  }
  body["messages"] = std::move(messages);

  // Without tools the key is left out rather than sent as an empty array.
  if (!request.tools.empty()) {
    json::Value tools = json::Value::array();
    for (const auto& t : request.tools) {
      tools.push_back(json::Value{
          {"type", "function"},
          {"function", json::Value{{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.tool_choice) {
    switch (request.tool_choice->kind) {
      case ToolChoice::Kind::Auto:
        body["tool_choice"] = "auto";
        break;
      case ToolChoice::Kind::Any:
        // "required" is the Chat Completions word for having to call some tool, whichever it is.
        body["tool_choice"] = "required";
        break;
      case ToolChoice::Kind::None:
        body["tool_choice"] = "none";
        break;
      case ToolChoice::Kind::Tool:
        body["tool_choice"] =
            json::Value{{"type", "function"}, {"function", json::Value{{"name", request.tool_choice->name}}}};
        break;
    }
  }
  body["max_tokens"] = request.max_tokens;
  if (request.temperature) {
    const double t = static_cast<double>(*request.temperature);
    // JSON has no NaN or infinity, so such a value is sent as null.
    body["temperature"] = std::isfinite(t) ? json::Value(t) : json::Value(nullptr);
  }
  if (!request.stop_sequences.empty()) body["stop"] = request.stop_sequences;
  body["stream"] = true;
  // Without this a streamed answer carries no token counts.
  body["stream_options"] = json::Value{{"include_usage", true}};

  // A copy, because the merge changes it and the settings must stay as they are for other
  // requests. The model's entry is found by exact name, without trimming or a change of case.
  BodyOptions adjustments = options.body_options;
  if (auto it = options.model_body_options.find(request.model); it != options.model_body_options.end()) {
    merge_into(adjustments, it->second);
  }
  // Removal comes before the options are applied, so a field that is both omitted and given in
  // `body` is sent with the given value. Omitting `max_tokens` while `body` sets
  // `max_completion_tokens` swaps one limit for the other.
  for (const auto& name : adjustments.omit_body_fields) {
    std::string wire = canonical_param_name(name);
    if (!is_protected(wire)) body.erase(wire);
  }
  apply_options(body, adjustments.body);
  apply_options(body, adjustments.extra_body);

  // Set after the adjustments, so the request's own effort replaces one from the options; without
  // one, the user's value stays.
  if (request.reasoning_effort) body["reasoning_effort"] = effort_to_json(*request.reasoning_effort);
  // This pair of modes is the DeepSeek default, but the same pair set by hand on another model
  // also turns this on. A request that says nothing about thinking leaves the key to the
  // adjustments.
  if (modes.reasoning == ReasoningContentMode::Always && modes.content == ToolCallContentMode::EmptyText &&
      request.thinking) {
    if (request.thinking->is_enabled()) {
      body["thinking"] = json::Value{{"type", "enabled"}};
      // Erased after the options are applied, so a temperature from the user's options goes too.
      body.erase("temperature");
    } else {
      body["thinking"] = json::Value{{"type", "disabled"}};
    }
  }
  // Replaces a key of that name from the adjustments. The request's own cache key counts only if
  // `options` came from working_options.
  if (options.prompt_cache_key) body["prompt_cache_key"] = *options.prompt_cache_key;
  // Runs last, so it sees a `service_tier` the adjustments may have put in the body.
  provider::apply_service_tier(body, options.priority_switch);
  return body;
}

}  // namespace tavik::api::openai
