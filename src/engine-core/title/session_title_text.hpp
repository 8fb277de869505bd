#pragma once
// The text side of session titles: what the title model is shown of a conversation, and how a
// title is read out of its reply. Both are pure and never fail.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::session_title {

// At most this many characters (Unicode scalars) of a conversation reach the title model.
inline constexpr std::size_t kConversationTextLimit = 1000;

// The Text blocks of the user and assistant messages: a message's blocks joined by line feeds,
// messages that have text joined by one line feed, no role labels. Longer than the limit: only
// the last kConversationTextLimit characters (the end of the conversation is what it is about
// now), cut on a character boundary.
std::string conversation_text(const std::vector<api::ModelMessage>& messages);
// The same for a conversation whose earlier messages are no longer at hand: `earlier` is what
// this gave for them, `messages` the ones after them.
std::string conversation_text(std::span<const api::ModelMessage> messages, std::string_view earlier);
// Whether the texts of `messages` alone pass the limit: conversation_text of them then gives the
// same whatever came before them.
bool conversation_text_passes_limit(std::span<const api::ModelMessage> messages);

// The title in a model reply that was asked for {"title": "..."}: the first JSON object of the
// reply (text around it, a code fence for example, is ignored), whose `title` must be a string
// given once; the title trimmed of white space. Nothing when the first object cannot be closed
// or read, has no usable title, or the title is blank. Only the first object is tried.
std::optional<std::string> parse_title_response(std::string_view reply);

}  // namespace tavik::engine::session_title
