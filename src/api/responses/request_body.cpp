/*
 * Converts a provider-neutral model request into the JSON body of a streaming Responses call.
 * Messages are walked in order and the converter for each role appends to one shared item list, so
 * the order of the appends is the order of the conversation. A repair pass over the finished list
 * then pairs tool calls with outputs by call id. The body builder wraps that list with
 * instructions, tools, reasoning settings and the service tier. The fingerprint runs the same
 * builder and strips the parts that vary from turn to turn, so a field added to the body also
 * enters the comparison.
 */
#include "api/content.hpp"
#include "api/responses/request_body.hpp"

#include <cmath>
#include <unordered_set>

#include "api/openai/request_body.hpp"
#include "api/provider_helpers.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::openai_responses {

namespace {

using Value = json::Value;

constexpr std::string_view kBodyTarget = "tavik_api::openai_responses::request_body";

// Expects `source.data` to be base64 text already, since nothing is encoded here. Media type
// "image/png" with data "AAAA" gives "data:image/png;base64,AAAA".
std::string data_url(const MediaSource& source) {
  std::string out = "data:";
  out += source.media_type;
  out += ";base64,";
  out += source.data;
  return out;
}

// The caller picks the type by direction: "output_text" for what the assistant said, "input_text"
// for what is sent to it.
Value text_part(std::string_view type, const std::string& text) {
  Value part = Value::object();
  part["text"] = text;
  part["type"] = type;
  return part;
}

Value image_input_part(const MediaSource& source) {
  Value part = Value::object();
  part["image_url"] = data_url(source);
  part["type"] = "input_image";
  return part;
}

Value file_input_part(const MediaSource& source) {
  Value part = Value::object();
  part["file_data"] = data_url(source);
  // The name is fixed for all documents; the actual media type travels only inside the data URL.
  part["filename"] = "document.pdf";
  part["type"] = "input_file";
  return part;
}

// `content` may be a plain string or an array of input parts; both forms are passed in below.
Value user_item(Value content) {
  Value item = Value::object();
  item["content"] = std::move(content);
  item["role"] = "user";
  return item;
}

// Serves real results and the placeholders of repair_pairing alike, so both have the same shape.
Value output_item(const std::string& call_id, std::string output) {
  Value item = Value::object();
  item["call_id"] = call_id;
  item["output"] = std::move(output);
  item["type"] = "function_call_output";
  return item;
}

// Closes the current run of assistant text as one message item. With no parts it adds nothing, so
// two adjacent tool uses do not get an empty message between them.
void flush_assistant_parts(std::vector<Value>& items, std::vector<Value>& parts) {
  if (parts.empty()) return;
  Value item = Value::object();
  item["content"] = Value(std::move(parts));
  item["role"] = "assistant";
  item["type"] = "message";
  items.push_back(std::move(item));
  // A moved-from vector has unspecified contents, so it is cleared before the caller collects the
  // next run in it.
  parts.clear();
}

// Keeps the order of text and calls. Blocks text A, text B, tool use, text C become a message with
// A and B, a function_call, then a message with C.
void convert_assistant(std::vector<Value>& items, const ModelMessage& message) {
  std::vector<Value> parts;
  for (const ContentBlock& block : message.content) {
    if (const auto* text = std::get_if<block::Text>(&block)) {
      parts.push_back(text_part("output_text", text->text));
    } else if (const auto* use = std::get_if<block::ToolUse>(&block)) {
      // Must come before the call is pushed, or text spoken before the call would land after it.
      flush_assistant_parts(items, parts);
      Value item = Value::object();
      // `arguments` is a string holding JSON, not a nested object.
      item["arguments"] = json::dump(wire_tool_input(use->input));
      item["call_id"] = use->id;
      item["name"] = use->name;
      item["type"] = "function_call";
      items.push_back(std::move(item));
    }
  }
  flush_assistant_parts(items, parts);
}

// The output string carries only text, so images and documents follow in a separate user item.
// Texts "a" and "b" with one image give the output "a\nb", then a user item with both texts again
// and the image.
void convert_tool_result(std::vector<Value>& items, const block::ToolResult& result) {
  if (const auto* text = std::get_if<std::string>(&result.content)) {
    items.push_back(output_item(result.tool_use_id, *text));
    return;
  }
  const auto& blocks = std::get<std::vector<ToolResultContentBlock>>(result.content);
  // Pointers into `result.content`, which outlives this call; they spare copies of large base64
  // payloads.
  std::vector<const std::string*> texts;
  std::vector<const MediaSource*> images;
  std::vector<const MediaSource*> documents;
  for (const auto& b : blocks) {
    if (const auto* t = std::get_if<tool_result::Text>(&b)) {
      texts.push_back(&t->text);
    } else if (const auto* i = std::get_if<tool_result::Image>(&b)) {
      images.push_back(&i->source);
    } else if (const auto* d = std::get_if<tool_result::Document>(&b)) {
      documents.push_back(&d->source);
    }
  }
  std::string output;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator depends on position, not on content: texts "" and "b" give "\nb".
    if (i > 0) output += '\n';
    output += *texts[i];
  }
  // Pushed even when there is no text, with an empty output. Otherwise the call would look
  // unanswered and repair_pairing would add an interruption message for it.
  items.push_back(output_item(result.tool_use_id, std::move(output)));
  if (images.empty() && documents.empty()) return;
  Value content = Value::array();
  for (const auto* t : texts) {
    if (!t->empty()) content.push_back(text_part("input_text", *t));
  }
  for (const auto* i : images) content.push_back(image_input_part(*i));
  for (const auto* d : documents) content.push_back(file_input_part(*d));
  items.push_back(user_item(std::move(content)));
}

// Tool results go straight to `items` while the message's own texts and images wait in `parts`.
// That is what puts the outputs first, wherever they stand in the message.
void convert_user(std::vector<Value>& items, const ModelMessage& message) {
  std::vector<Value> parts;
  for (const ContentBlock& block : message.content) {
    if (const auto* text = std::get_if<block::Text>(&block)) {
      parts.push_back(text_part("input_text", text->text));
    } else if (const auto* image = std::get_if<block::Image>(&block)) {
      parts.push_back(image_input_part(image->source));
    } else if (const auto* result = std::get_if<block::ToolResult>(&block)) {
      convert_tool_result(items, *result);
    }
  }
  if (parts.empty()) return;
  // Only a lone text collapses to a plain string; a lone image stays in a one-element array.
  if (parts.size() == 1 && parts[0]["type"] == "input_text") {
    items.push_back(user_item(parts[0]["text"]));
    return;
  }
  items.push_back(user_item(Value(std::move(parts))));
}

// Returns null unless the item is an object of the given type with a string call id. The pointer
// refers into the item, so it must be copied before `items` grows or shrinks.
const std::string* typed_call_id(const Value& item, std::string_view type) {
  if (!item.is_object()) return nullptr;
  auto t = item.find("type");
  if (t == item.end() || !t->is_string() || t->get_ref<const std::string&>() != type) return nullptr;
  auto id = item.find("call_id");
  if (id == item.end() || !id->is_string()) return nullptr;
  return &id->get_ref<const std::string&>();
}

// Matches by id alone, not by position. With calls a and b and outputs b and c, a placeholder for
// a is appended and the output for c is removed.
void repair_pairing(std::vector<Value>& items) {
  std::unordered_set<std::string> calls;
  std::unordered_set<std::string> outputs;
  for (const Value& item : items) {
    if (const auto* id = typed_call_id(item, "function_call")) calls.insert(*id);
    if (const auto* id = typed_call_id(item, "function_call_output")) outputs.insert(*id);
  }
  // Placeholders go in first-call order so that the repaired list is the same on every run.
  std::vector<std::string> missing;
  // Two calls that share an id get one placeholder.
  std::unordered_set<std::string> seen;
  for (const Value& item : items) {
    if (const auto* id = typed_call_id(item, "function_call")) {
      if (!outputs.count(*id) && seen.insert(*id).second) missing.push_back(*id);
    }
  }
  std::unordered_set<std::string> orphans;
  for (const auto& id : outputs) {
    if (!calls.count(id)) orphans.insert(id);
  }
  // `missing` holds copies of the ids, so growing `items` here cannot invalidate them.
  for (const auto& id : missing) {
    log::warn(kBodyTarget, "build_responses_input: injecting placeholder output for orphaned function_call",
              {{"call_id", id}});
    items.push_back(output_item(id, std::string(kInterruptedToolOutput)));
  }
  if (orphans.empty()) return;
  for (const auto& id : orphans) {
    log::warn(kBodyTarget, "build_responses_input: removing orphaned function_call_output (no matching function_call)",
              {{"call_id", id}});
  }
  // The new placeholders survive this pass: their ids come from calls, while `orphans` holds only
  // ids without one.
  std::erase_if(items, [&](const Value& item) {
    const auto* id = typed_call_id(item, "function_call_output");
    return id && orphans.count(*id);
  });
}

// Options that are not set are left out of the object rather than sent as null.
Value image_generation_tool(const ImageGenerationOptions& o) {
  Value tool = Value::object();
  tool["type"] = "image_generation";
  auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) tool[key] = *v;
  };
  text("action", o.action);
  text("background", o.background);
  text("moderation", o.moderation);
  text("output_format", o.output_format);
  text("quality", o.quality);
  text("size", o.size);
  if (o.output_compression) tool["output_compression"] = *o.output_compression;
  if (o.partial_images) tool["partial_images"] = *o.partial_images;
  if (o.input_image_mask) tool["input_image_mask"] = *o.input_image_mask;
  return tool;
}

Value web_search_tool(const WebSearchOptions& o) {
  Value tool = Value::object();
  tool["type"] = "web_search";
  if (o.allowed_domains) {
    Value domains = Value::array();
    for (const auto& d : *o.allowed_domains) domains.push_back(d);
    // Indexing creates the `filters` object on demand, so it exists only when a domain list was
    // given. A list that is given but empty is still sent, as an empty array.
    tool["filters"]["allowed_domains"] = std::move(domains);
  }
  if (o.search_context_size) tool["search_context_size"] = *o.search_context_size;
  if (o.user_location) {
    Value location = Value::object();
    location["type"] = "approximate";
    const UserLocation& l = *o.user_location;
    if (l.city) location["city"] = *l.city;
    if (l.country) location["country"] = *l.country;
    if (l.region) location["region"] = *l.region;
    if (l.timezone) location["timezone"] = *l.timezone;
    tool["user_location"] = std::move(location);
  }
  return tool;
}

}  // namespace

std::vector<json::Value> build_responses_input(const std::vector<ModelMessage>& messages) {
  std::vector<Value> items;
  for (const ModelMessage& message : messages) {
    switch (message.role) {
      case ModelRole::Assistant:
        convert_assistant(items, message);
        break;
      case ModelRole::User:
        convert_user(items, message);
        break;
      case ModelRole::System:
        break;  // the system prompt travels as `instructions`
    }
  }
  // Has to wait for the whole list, because a call and its output come from different messages.
  repair_pairing(items);
  return items;
}

std::vector<json::Value> function_tool_entries(const std::vector<ToolDefinition>& tools) {
  std::vector<Value> out;
  out.reserve(tools.size());
  for (const ToolDefinition& tool : tools) {
    Value entry = Value::object();
    entry["description"] = tool.description;
    entry["name"] = tool.name;
    entry["parameters"] = tool.input_schema;
    entry["type"] = "function";
    out.push_back(std::move(entry));
  }
  return out;
}

json::Value build_responses_request_body(const ModelRequest& request, bool chatgpt_backend,
                                         std::string_view prompt_cache_key,
                                         const std::optional<std::string>& previous_response_id,
                                         const PrioritySwitch& priority_switch) {
  Value body = Value::object();
  body["model"] = request.model;
  body["input"] = Value(build_responses_input(provider::render_runtime_context(request)));
  // The default applies only when the prompt is absent; one that is set but empty is sent as it
  // is.
  body["instructions"] = request.system ? *request.system : std::string(kDefaultInstructions);
  body["store"] = !chatgpt_backend;
  body["prompt_cache_key"] = std::string(prompt_cache_key);
  if (previous_response_id) body["previous_response_id"] = *previous_response_id;
  if (!chatgpt_backend) {
    body["max_output_tokens"] = request.max_tokens;
    if (request.temperature) {
      const double t = static_cast<double>(*request.temperature);
      // JSON has no notation for NaN or infinity, so such a temperature becomes null.
      body["temperature"] = std::isfinite(t) ? Value(t) : Value(nullptr);
    }
  }
  std::vector<Value> tools = function_tool_entries(request.tools);
  if (request.image_generation) tools.push_back(image_generation_tool(*request.image_generation));
  if (request.web_search) tools.push_back(web_search_tool(*request.web_search));
  // The key is left out when there are neither function tools nor hosted ones.
  if (!tools.empty()) body["tools"] = Value(std::move(tools));

  // An explicit effort wins over the thinking switch, which by itself means "high".
  std::optional<std::string> effort;
  if (request.reasoning_effort) {
    effort = std::string(wire_text(*request.reasoning_effort));
  } else if (request.thinking && request.thinking->is_enabled()) {
    effort = "high";
  }
  std::optional<std::string> summary;
  if (request.reasoning_summary) summary = std::string(wire_text(*request.reasoning_summary));
  // Thinking alone gives effort "high" and summary "auto". A summary alone is sent without an
  // effort, and with neither both `reasoning` and `include` are absent.
  if (effort || summary) {
    Value reasoning = Value::object();
    if (effort) {
      reasoning["effort"] = *effort;
      reasoning["summary"] = summary.value_or("auto");
    } else {
      reasoning["summary"] = *summary;
    }
    body["reasoning"] = std::move(reasoning);
    body["include"] = Value::array({"reasoning.encrypted_content"});
  }
  body["stream"] = true;
  provider::apply_service_tier(body, priority_switch);
  return body;
}

json::Value request_fingerprint(const ModelRequest& request, bool chatgpt_backend, std::string_view prompt_cache_key,
                                const PrioritySwitch& priority_switch) {
  // Passes the same switch as a real request, so whatever the service tier step puts in the body
  // takes part in the comparison.
  Value body = build_responses_request_body(request, chatgpt_backend, prompt_cache_key, std::nullopt, priority_switch);
  if (body.is_object()) {
    body.erase("input");
    body.erase("previous_response_id");
    body.erase("type");
  }
  return body;
}

}  // namespace tavik::api::openai_responses
