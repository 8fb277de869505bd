#include "engine-core/title/session_title_text.hpp"

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::session_title {
namespace {

// The bytes of the object that starts at `open` (a '{'), through its closing brace; nothing when
// the reply ends first. Braces inside strings do not count, and a backslash in a string hides
// the byte after it.
std::optional<std::string_view> first_object(std::string_view reply, std::size_t open) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < reply.size(); ++i) {
    const char c = reply[i];
    if (in_string) {
      if (c == '\\') {
        if (++i >= reply.size()) return std::nullopt;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return reply.substr(open, i - open + 1);
      --depth;
    }
  }
  return std::nullopt;
}

// A message's Text blocks joined by line feeds; empty for other roles.
std::string message_text(const api::ModelMessage& message) {
  std::string text;
  if (message.role != api::ModelRole::User && message.role != api::ModelRole::Assistant) return text;
  for (const api::ContentBlock& block : message.content) {
    const auto* t = std::get_if<api::block::Text>(&block);
    if (t == nullptr) continue;
    if (!text.empty()) text += '\n';
    text += t->text;
  }
  return text;
}

}  // namespace

std::string conversation_text(const std::vector<api::ModelMessage>& messages) {
  return conversation_text(std::span<const api::ModelMessage>(messages), {});
}

std::string conversation_text(std::span<const api::ModelMessage> messages, std::string_view earlier) {
  // Read from the end: a long session's history is walked only as far as the kept characters
  // reach, not copied whole.
  std::vector<std::string> texts;  // newest first
  std::size_t count = 0;
  for (std::size_t i = messages.size(); i-- > 0 && count <= kConversationTextLimit;) {
    std::string text = message_text(messages[i]);
    if (text.empty()) continue;
    count += text::scalar_count(text) + (texts.empty() ? 0 : 1);
    texts.push_back(std::move(text));
  }
  if (count <= kConversationTextLimit && !earlier.empty()) {
    count += text::scalar_count(earlier) + (texts.empty() ? 0 : 1);
    texts.emplace_back(earlier);
  }
  std::string out;
  for (std::size_t i = texts.size(); i-- > 0;) {
    if (!out.empty()) out += '\n';
    out += texts[i];
  }
  if (count <= kConversationTextLimit) return out;
  return out.substr(text::scalar_offset(out, count - kConversationTextLimit));
}

bool conversation_text_passes_limit(std::span<const api::ModelMessage> messages) {
  std::size_t count = 0;
  bool first = true;
  for (std::size_t i = messages.size(); i-- > 0;) {
    const std::string text = message_text(messages[i]);
    if (text.empty()) continue;
    count += text::scalar_count(text) + (first ? 0 : 1);
    first = false;
    if (count > kConversationTextLimit) return true;
  }
  return false;
}

std::optional<std::string> parse_title_response(std::string_view reply) {
  const std::size_t open = reply.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto object = first_object(reply, open);
  if (!object) return std::nullopt;
  auto document = json::parse_document(*object);
  if (!document || !document->root().is_object()) return std::nullopt;
  const json::Value& root = document->root();
  if (const json::NodePosition* position = document->positions().find(&root)) {
    std::size_t seen = 0;
    for (const json::KeyPosition& key : position->keys) seen += key.key == "title" ? 1 : 0;
    if (seen > 1) return std::nullopt;
  }
  auto it = root.find("title");
  if (it == root.end() || !it->is_string()) return std::nullopt;
  const std::string_view title = text::trim(it->get_ref<const std::string&>());
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

}  // namespace tavik::engine::session_title
