/*
 * Turns stored entries back into model messages, and message content into its stored form.
 * transcript_to_api_messages finds where replay starts, passes each later entry through
 * entry_to_message, and repairs the pairing once at the end, since a call and its result sit in
 * different messages. Inside an entry, convert_content gives each item to item_to_block, which
 * answers nothing for an item it cannot use, so a bad item is dropped without losing its
 * neighbours. The steps share no state.
 */
#include "engine/executor/transcript_messages.hpp"

#include <string>

#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/query/formatting.hpp"
#include "engine-core/query/transcript.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kTranscriptTarget = "tavik_engine::query::transcript";

// Null for a missing key or a value that is not an object, so lookups can run on unchecked input.
// A key holding JSON null still gives a pointer. The pointer leads into the object and must not
// outlive it.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only a JSON true counts: a missing member, the number 1 or the string "true" is false.
bool is_true(const json::Value* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A result without an id is dropped, as no call could be matched to it. With an id it is kept
// whatever its content: missing content becomes empty text, and a number or object is written out
// as JSON text.
std::optional<api::ContentBlock> tool_result_from_json(const json::Value& item) {
  const std::string* id = string_member(item, "tool_use_id");
  if (id == nullptr || id->empty()) return std::nullopt;
  api::block::ToolResult result;
  result.tool_use_id = *id;
  const json::Value* content = member(item, "content");
  if (content == nullptr) {
    result.content = std::string();
  } else if (content->is_string()) {
    result.content = formatting::cap_tool_result_text(content->get<std::string>());
  } else if (content->is_array()) {
    result.content = transcript::tool_result_blocks_from_json(content->get<std::vector<json::Value>>());
  } else {
    result.content = formatting::cap_tool_result_text(content->dump());
  }
  const json::Value* is_error = member(item, "is_error");
  result.is_error = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>();
  return api::ContentBlock(std::move(result));
}

// A text item whose text is missing becomes an empty Text block rather than being dropped. A tool
// use needs a non-empty id and name, but a missing input is filled with an empty object.
std::optional<api::ContentBlock> item_to_block(const json::Value& item) {
  const std::string* type = string_member(item, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    const std::string* text = string_member(item, "text");
    return api::ContentBlock(api::block::Text{text != nullptr ? *text : std::string()});
  }
  if (*type == "image") return image_block_from_json(item);
  if (*type == "tool_use") {
    const std::string* id = string_member(item, "id");
    const std::string* name = string_member(item, "name");
    if (id == nullptr || id->empty() || name == nullptr || name->empty()) return std::nullopt;
    const json::Value* input = member(item, "input");
    return api::ContentBlock(api::block::ToolUse{*id, *name, input != nullptr ? *input : json::Value::object()});
  }
  if (*type == "tool_result") return tool_result_from_json(item);
  return std::nullopt;
}

// Nothing when the source is neither a string nor an array (the entry is skipped).
std::optional<std::vector<api::ContentBlock>> convert_content(const json::Value& source) {
  std::vector<api::ContentBlock> blocks;
  if (source.is_string()) {
    const auto& text = source.get_ref<const std::string&>();
    // An empty string gives an empty list, not an empty Text block and not nullopt;
    // entry_to_message decides whether a message is left.
    if (!text.empty()) blocks.emplace_back(api::block::Text{text});
    return blocks;
  }
  if (!source.is_array()) return std::nullopt;
  for (const auto& item : source) {
    if (auto block = item_to_block(item)) blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace

std::optional<api::ContentBlock> image_block_from_json(const json::Value& item) {
  const json::Value* source = member(item, "source");
  if (source == nullptr || !source->is_object()) return std::nullopt;
  // Only a type that is a string other than "base64" is refused; a source with no type is read as
  // base64.
  if (const json::Value* kind = member(*source, "type");
      kind != nullptr && kind->is_string() && kind->get_ref<const std::string&>() != "base64") {
    return std::nullopt;
  }
  const json::Value* media = member(*source, "media_type");
  // The second spelling is tried only when the first key is absent, so a media_type of the wrong
  // kind makes the image unusable even beside a good mediaType.
  if (media == nullptr) media = member(*source, "mediaType");
  const std::string* data = string_member(*source, "data");
  if (media == nullptr || !media->is_string() || data == nullptr) return std::nullopt;
  return api::ContentBlock(api::block::Image{api::MediaSource::base64(media->get<std::string>(), *data)});
}

bool is_compact_boundary(std::string_view entry_type, const json::Value& object) {
  if (entry_type != "system") return false;
  const std::string* subtype = string_member(object, "subtype");
  return subtype != nullptr && *subtype == kCompactBoundarySubtype;
}

std::optional<api::ModelRole> replayed_role(std::string_view entry_type) {
  if (entry_type == "user") return api::ModelRole::User;
  if (entry_type == "assistant") return api::ModelRole::Assistant;
  return std::nullopt;
}

std::optional<api::ModelMessage> entry_to_message(std::string_view entry_type, const json::Value& object) {
  const std::optional<api::ModelRole> replayed = replayed_role(entry_type);
  if (!replayed) return std::nullopt;
  const api::ModelRole role = *replayed;
  if (!object.is_object() || is_true(member(object, "isVisibleInTranscriptOnly"))) return std::nullopt;

  const json::Value* message = member(object, "message");
  const json::Value* source = message != nullptr && message->is_object() ? member(*message, "content") : nullptr;
  // An entry without message content may carry its words in a top-level text member instead; with
  // neither, it is skipped.
  if (source == nullptr) {
    if (const std::string* text = string_member(object, "text")) {
      return api::ModelMessage{role, {api::block::Text{*text}}};
    }
    return std::nullopt;
  }
  const bool queued = is_true(member(object, "queuedCommand"));
  if (queued) {
    // A queued entry can hold a separate modelContent, which is what the model reads in place of
    // the message's own content.
    if (const json::Value* model_content = member(object, "modelContent")) source = model_content;
  }
  auto blocks = convert_content(*source);
  if (!blocks) return std::nullopt;
  api::ModelMessage converted{role, std::move(*blocks)};
  if (queued) transcript::wrap_queued_reminder(converted);
  // Checked after the wrapping, so the test sees the message as it would be sent. Content whose
  // items were all dropped ends here.
  if (converted.content.empty()) return std::nullopt;
  return converted;
}

void repair_replayed_pairing(std::vector<api::ModelMessage>& messages) {
  const auto report = context_prune::ensure_tool_result_pairing(messages);
  if (!report.empty()) {
    log_replayed_repair(report.synthesized.size(), report.globally_orphaned.size(), report.locally_orphaned.size());
  }
}

void log_replayed_repair(std::size_t synthesized, std::size_t globally_orphaned, std::size_t locally_orphaned) {
  log::info(kTranscriptTarget, "transcript_to_api_messages: repaired tool_use/tool_result pairing on resume",
            {{"synthesized", std::to_string(synthesized)},
             {"globally_orphaned", std::to_string(globally_orphaned)},
             {"locally_orphaned", std::to_string(locally_orphaned)}});
}

std::vector<api::ModelMessage> transcript_to_api_messages(const std::vector<session::TranscriptEntry>& entries) {
  std::vector<api::ModelMessage> messages;
  // A compacted session goes on from its last boundary: what stands above it is what the
  // compaction replaced, and replaying it would send the conversation at its old size again.
  std::size_t first = 0;
  // Searching from the end finds the last boundary first. The test runs before the decrement, so
  // the unsigned index cannot wrap: three entries are visited as 2, 1, 0. A boundary at 4 sets
  // first to 5; with none, first stays 0 and everything is replayed.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (is_compact_boundary(entries[i].entry_type, entries[i].value)) {
      first = i + 1;
      break;
    }
  }
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (auto converted = entry_to_message(entries[i].entry_type, entries[i].value)) {
      messages.push_back(std::move(*converted));
    }
  }
  // Has to follow the cut at the boundary, which can separate a result from the call it answers.
  repair_replayed_pairing(messages);
  return messages;
}

json::Value blocks_to_content_value(const std::vector<api::ContentBlock>& blocks) {
  // One text "hi" is stored as the string "hi", while two texts, or a single image, become an
  // array. convert_content reads both forms back.
  if (blocks.size() == 1) {
    if (const auto* text = std::get_if<api::block::Text>(&blocks.front())) return json::Value(text->text);
  }
  return api::content_blocks_to_json(blocks);
}

}  // namespace tavik::engine::executor
