#include "engine-core/query/transcript.hpp"

#include <charconv>
#include <chrono>

#include "session/transcript_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::transcript {

namespace {

constexpr std::string_view kInputPrefix = "<tavik-queued-user-input uuid=\"";
constexpr std::string_view kModelTextPrefix = "<tavik-queued-user-model-text>\n";
static_assert(kInputPrefix.size() == 31 && kModelTextPrefix.size() == 31);

const std::string* text_of(const api::ContentBlock& block) {
  const auto* text = std::get_if<api::block::Text>(&block);
  return text ? &text->text : nullptr;
}

bool is_marker(const api::ContentBlock& block) {
  const std::string* text = text_of(block);
  return text && text->size() >= 31 && (text->starts_with(kInputPrefix) || text->starts_with(kModelTextPrefix));
}

std::string queued_reminder(std::string_view text) {
  return "<system-reminder>\nThe user sent a new message while you were working:\n" + std::string(text) +
         "\n\nIMPORTANT: After completing your current task, you MUST address the user's message above. Do not "
         "ignore it.\n</system-reminder>";
}

json::Value user_message(json::Value content) {
  json::Value message = json::Value::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  return message;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<api::ToolResultContentBlock> tool_result_item_from_json(const json::Value& value) {
  auto type = string_member(value, "type");
  if (!type) return std::nullopt;
  // A text part keeps its place even when its text is missing or not a string.
  if (*type == "text") return api::tool_result::Text{string_member(value, "text").value_or(std::string())};
  if (*type == "image" || *type == "document") {
    auto source_it = value.find("source");
    if (source_it == value.end() || !source_it->is_object()) return std::nullopt;
    const json::Value& source = *source_it;
    auto kind = string_member(source, "type");
    // The other spelling is read only where the usual one is missing, as the executor reads it.
    auto media_type = string_member(source, "media_type");
    if (!source.contains("media_type")) media_type = string_member(source, "mediaType");
    auto data = string_member(source, "data");
    // A source that names no kind is a base64 one. An image is read as the executor reads a
    // stored image part, where a kind that is not a text counts as base64 too; a document's kind
    // must be absent or "base64".
    const auto kind_it = source.find("type");
    const bool base64 = kind_it == source.end() || kind == std::optional<std::string>("base64") ||
                        (*type == "image" && !kind_it->is_string());
    if (!base64 || !media_type || !data) return std::nullopt;
    api::MediaSource media = api::MediaSource::base64(std::move(*media_type), std::move(*data));
    if (*type == "image") return api::tool_result::Image{std::move(media)};
    return api::tool_result::Document{std::move(media)};
  }
  return std::nullopt;
}

}  // namespace

json::Value user_message_entry(json::Value content, bool is_meta, bool runtime_context,
                               bool visible_in_transcript_only) {
  json::Value entry = json::Value::object();
  entry["message"] = user_message(std::move(content));
  if (is_meta) entry["isMeta"] = true;
  if (runtime_context) entry["runtimeContext"] = true;
  if (visible_in_transcript_only) entry["isVisibleInTranscriptOnly"] = true;
  return entry;
}

json::Value tool_results_entry(json::Value content, const std::vector<std::pair<std::string, json::Value>>& results) {
  json::Value entry = json::Value::object();
  entry["message"] = user_message(std::move(content));
  if (!results.empty()) {
    json::Value map = json::Value::object();
    for (const auto& [id, value] : results) map[id] = value;
    entry["toolUseResults"] = std::move(map);
  }
  return entry;
}

void persist_entry(session::TranscriptWriter& writer, const TranscriptEntry& entry,
                   std::vector<TranscriptEntry>& written, std::string_view label) {
  written.push_back(writer.append(entry, session::TranscriptWriteWarning{"tavik-engine failed to persist transcript entry",
                                                                         "tavik_engine::query::transcript",
                                                                         std::string(label)}));
}

std::string skill_invocation_label(const std::vector<SkillInvocation>& invocations) {
  if (invocations.empty()) return {};
  if (invocations.size() == 1) {
    const auto& one = invocations.front();
    std::string label = "/" + one.name;
    if (one.args && !text::trim(*one.args).empty()) label += " " + *one.args;
    return label;
  }
  return "[" + std::to_string(invocations.size()) + " skill invocation(s) requested]";
}

std::vector<api::ContentBlock> prompt_blocks_to_model(const std::vector<protocol::acp::ContentBlock>& blocks) {
  std::vector<api::ContentBlock> out;
  for (const auto& block : blocks) {
    if (const auto* text = block.get_if<protocol::acp::TextContent>()) {
      out.emplace_back(api::block::Text{text->text});
    } else if (const auto* image = block.get_if<protocol::acp::ImageContent>()) {
      out.emplace_back(api::block::Image{api::MediaSource::base64(image->mime_type, image->data)});
    } else if (const auto* link = block.get_if<protocol::acp::ResourceLinkContent>()) {
      // A link is what the user pointed at (an editor sends a mentioned file this way): dropped,
      // the model would never learn of it, and a prompt of links alone would read as empty and
      // be taken for a request to go on from the saved conversation. The model reads it as a line
      // naming the resource and where it is, so it can open it.
      out.emplace_back(api::block::Text{resource_link_text(*link)});
    } else if (const auto* resource = block.get_if<protocol::acp::ResourceContent>()) {
      // The editor embeds what the user attached (a file's text, a picture) and is told at
      // initialize that embedded context is taken: dropped, the user's content would be lost
      // without a word, and a prompt of it alone would be taken for a request to go on from the
      // saved conversation. Text reaches the model with its uri; a picture as a picture; other
      // binary contents as a line naming them, so the model can say it did not get them.
      const auto& body = resource->resource;
      if (!body.text && body.blob && body.mime_type && readable_image_type(*body.mime_type)) {
        out.emplace_back(api::block::Image{api::MediaSource::base64(*body.mime_type, *body.blob)});
      } else {
        out.emplace_back(api::block::Text{embedded_resource_text(body)});
      }
    } else if (const auto* audio = block.get_if<protocol::acp::AudioContent>()) {
      // No model here hears audio and none is offered at initialize; a client that sends it
      // anyway gets an answer that says so rather than one to a prompt it never wrote.
      out.emplace_back(api::block::Text{audio_text(*audio)});
    }
  }
  return out;
}

std::string resource_link_text(const protocol::acp::ResourceLinkContent& link) {
  return "resource " + link.name + " (" + link.uri + ")";
}

std::string embedded_resource_text(const protocol::acp::ResourceBody& body) {
  if (body.text) return "resource " + body.uri + "\n" + *body.text;
  if (!body.blob) return "resource " + body.uri;
  const std::string kind = body.mime_type ? *body.mime_type + ", " : std::string();
  return "resource " + body.uri + " (" + kind + "binary contents not included: they cannot be read)";
}

std::string audio_text(const protocol::acp::AudioContent& audio) {
  return "audio (" + audio.mime_type + ", not included: audio cannot be heard)";
}

bool readable_image_type(std::string_view mime_type) {
  return mime_type == "image/png" || mime_type == "image/jpeg" || mime_type == "image/gif" ||
         mime_type == "image/webp";
}

std::vector<api::ToolResultContentBlock> tool_result_blocks_from_json(const std::vector<json::Value>& values) {
  std::vector<api::ToolResultContentBlock> out;
  for (const auto& value : values) {
    if (auto item = tool_result_item_from_json(value)) out.push_back(std::move(*item));
  }
  return out;
}

api::ContentBlock text_only_tool_result(const api::ContentBlock& block) {
  const auto* result = std::get_if<api::block::ToolResult>(&block);
  if (!result) return block;
  const auto* items = std::get_if<std::vector<api::ToolResultContentBlock>>(&result->content);
  if (!items) return block;
  // The file keeps no image or document data; a text stands in for each, so that what the model
  // was given is still a result when the conversation is read back (an image alone would leave an
  // empty result, which a provider refuses with every later request of the session).
  std::vector<api::ToolResultContentBlock> texts;
  for (const auto& item : *items) {
    if (std::holds_alternative<api::tool_result::Text>(item)) {
      texts.push_back(item);
    } else if (std::holds_alternative<api::tool_result::Image>(item)) {
      texts.push_back(api::tool_result::Text{std::string(kStoredImageStandIn)});
    } else {
      texts.push_back(api::tool_result::Text{std::string(kStoredDocumentStandIn)});
    }
  }
  return api::block::ToolResult{result->tool_use_id, std::move(texts), result->is_error};
}

std::optional<std::string> queued_input_uuid(const api::ModelMessage& message) {
  for (const auto& block : message.content) {
    const std::string* text = text_of(block);
    if (!text || text->size() < 31 || !text->starts_with(kInputPrefix)) continue;
    auto quote = text->find('"', kInputPrefix.size());
    if (quote == std::string::npos) continue;
    return text->substr(kInputPrefix.size(), quote - kInputPrefix.size());
  }
  return std::nullopt;
}

api::ModelMessage strip_queued_markers(const api::ModelMessage& message) {
  api::ModelMessage out{message.role, {}};
  for (const auto& block : message.content) {
    if (!is_marker(block)) out.content.push_back(block);
  }
  return out;
}

api::ModelMessage queued_model_view(const api::ModelMessage& message) {
  for (const auto& block : message.content) {
    const std::string* text = text_of(block);
    if (!text || text->size() < 31 || !text->starts_with(kModelTextPrefix)) continue;
    api::ModelMessage out{message.role, {}};
    out.content.emplace_back(api::block::Text{text->substr(kModelTextPrefix.size())});
    for (const auto& other : message.content) {
      if (std::holds_alternative<api::block::Image>(other)) out.content.push_back(other);
    }
    return out;
  }
  return strip_queued_markers(message);
}

void wrap_queued_reminder(api::ModelMessage& message) {
  bool any_text = false;
  for (auto& block : message.content) {
    if (auto* text = std::get_if<api::block::Text>(&block)) {
      text->text = queued_reminder(text->text);
      any_text = true;
    }
  }
  if (!any_text) message.content.insert(message.content.begin(), api::block::Text{queued_reminder("")});
}

api::ModelMessage queued_message_for_model(const api::ModelMessage& message) {
  api::ModelMessage view = queued_model_view(message);
  if (queued_input_uuid(message)) wrap_queued_reminder(view);
  return view;
}

std::optional<api::ModelMessage> generated_images_message(const std::vector<api::ContentBlock>& blocks) {
  std::string lines;
  for (const auto& block : blocks) {
    const auto* image = std::get_if<api::block::GeneratedImage>(&block);
    if (!image) continue;
    if (!lines.empty()) lines += "\n";
    lines += "- " + image->id + ": " + (image->saved_path ? *image->saved_path : image->id + " (not saved to disk)");
  }
  if (lines.empty()) return std::nullopt;
  api::ModelMessage message{api::ModelRole::User, {}};
  message.content.emplace_back(api::block::Text{
      "[Image generation completed. Continue the user's request using the generated image file path(s) below. If no "
      "more work is needed, respond briefly.]\n\nGenerated images:\n" +
      lines});
  return message;
}

std::vector<std::uint32_t> parse_paste_ids(std::string_view text) {
  std::vector<std::uint32_t> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t value = 0;
    if (!piece.empty()) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && end == piece.data() + piece.size()) ids.push_back(value);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

unsigned __int128 now_unix_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
}

}  // namespace tavik::engine::transcript
