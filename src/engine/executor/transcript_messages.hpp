#pragma once
// A session's stored transcript as the conversation the model is shown again, and the stored
// form of a user message's content.
//
// Replay starts after the last compaction boundary. Only "user" and "assistant" entries become
// messages (the role comes from the entry kind);
// display-only entries (`isVisibleInTranscriptOnly` true), thinking and other block kinds are
// dropped, queued user input is wrapped in its reminder, tool-result texts are capped, and the
// tool-use / tool-result pairing is repaired at the end so an interrupted transcript can be
// sent again. Nothing fails: what cannot be used is skipped.

#include <optional>
#include <string_view>
#include <vector>

#include "session/transcript_entry.hpp"
#include "api/content.hpp"
#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

// The subtype of the system entry that marks a compaction: the entries after the last one hold
// the whole conversation as it was after the compaction, and replay starts there.
inline constexpr std::string_view kCompactBoundarySubtype = "compact_boundary";

std::vector<api::ModelMessage> transcript_to_api_messages(const std::vector<session::TranscriptEntry>& entries);

// The steps of the conversion, for the conversation cache that converts entry by entry: whether
// an entry marks a compaction; one entry's message (nothing when it is not replayed); the
// pairing repair of converted messages, logged when it changed something.
bool is_compact_boundary(std::string_view entry_type, const json::Value& object);
// The role of an entry's message; nothing for an entry of another kind, which is not replayed.
std::optional<api::ModelRole> replayed_role(std::string_view entry_type);
std::optional<api::ModelMessage> entry_to_message(std::string_view entry_type, const json::Value& object);
void repair_replayed_pairing(std::vector<api::ModelMessage>& messages);
// The log line of a repair that changed something: how many placeholders, and how many results
// removed for answering no call anywhere or none of the call before them.
void log_replayed_repair(std::size_t synthesized, std::size_t globally_orphaned, std::size_t locally_orphaned);

// The stored `content` of a row: the text itself for exactly one Text block, else an array of
// block objects.
json::Value blocks_to_content_value(const std::vector<api::ContentBlock>& blocks);

// An "image" content item as an Image block; nothing when the item is not usable.
std::optional<api::ContentBlock> image_block_from_json(const json::Value& item);

}  // namespace tavik::engine::executor
