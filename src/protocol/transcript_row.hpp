#pragma once
// Transcript rows: the typed form of one line of a session transcript (`Message`), tagged by
// `type` ("user", "assistant", "attachment", "system"; any other string reads as `Unknown`,
// which keeps nothing and cannot be written).
//
// Reading takes the whole object of a line (the store's `parentUuid` and the turn executor's own
// keys are dropped); writing produces the row's object with keys in ascending byte order, every
// none left out. The message bodies are in transcript_blocks.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/enums.hpp"
#include "protocol/tagged_union.hpp"
#include "protocol/transcript_blocks.hpp"

namespace tavik::protocol {

// The key a compaction writes on the rows that copy a message kept from before it: the model is
// shown them again after a reload, a transcript view has them above the boundary already.
inline constexpr std::string_view kCompactionCopyKey = "isCompactionCopy";
// The key on the boundary a plan approved into a fresh context leaves: the conversation before it
// is neither the one the session goes on with nor the one a transcript view shows.
inline constexpr std::string_view kContextResetKey = "contextReset";

struct UserMessage {
  std::string uuid;
  std::string timestamp;
  UserMessageInner message;
  std::optional<bool> is_compact_summary;
  std::optional<bool> is_meta;                        // put into the conversation by the program
  std::optional<bool> is_visible_in_transcript_only;  // shown, never sent to the model
  std::optional<std::vector<std::uint32_t>> image_paste_ids;
  std::optional<std::string> plan_content;
  // The prompt as the user typed it, where the message holds what the model reads instead (a
  // command's expansion, a hook's added context): the row shows this text. It is a field of the
  // record, not a key left to the raw line, so that a row rewritten by rewind keeps it and the
  // user's prompt is not replaced by its expansion.
  std::optional<std::string> display_text = std::nullopt;

  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

struct AssistantMessage {
  std::string uuid;
  std::string timestamp;
  AssistantMessageInner message;
  std::optional<bool> is_api_error_message;
  std::optional<std::string> advisor_model;

  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

struct AttachmentRow {
  std::string uuid;
  std::string timestamp;
  json::Value attachment;  // any JSON value (null kept); its shape belongs to its producer

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const AttachmentRow&, const AttachmentRow&);
};

struct SystemMessage {
  std::string uuid;
  std::string timestamp;
  std::string subtype;
  std::optional<std::string> content;
  std::optional<SystemMessageLevel> level;
  std::optional<bool> is_meta;

  friend bool operator==(const SystemMessage&, const SystemMessage&) = default;
};

// A row of any other kind: nothing of it is kept.
struct UnknownRow {
  friend bool operator==(const UnknownRow&, const UnknownRow&) = default;
};

struct Message : TaggedUnion<MessageKind, UserMessage, AssistantMessage, AttachmentRow, SystemMessage, UnknownRow> {
  using TaggedUnion::TaggedUnion;

  // The row's tag value; empty for `Unknown`.
  std::string_view tag() const { return wire_name(kind()); }
  // The row's `uuid` and `timestamp`; none for `Unknown`.
  const std::string* uuid() const;
  const std::string* timestamp() const;
};

json::ReadStatus read_json(const json::Node& n, UserMessage& out);
json::ReadStatus read_json(const json::Node& n, AssistantMessage& out);
json::ReadStatus read_json(const json::Node& n, AttachmentRow& out);
json::ReadStatus read_json(const json::Node& n, SystemMessage& out);
json::ReadStatus read_json(const json::Node& n, Message& out);

// Reads a row from the parsed object of one transcript line.
Result<Message> read_transcript_row(const json::Value& value);

// The row's object. Fails for `Unknown` ("the enum variant Message::Unknown cannot be
// serialized") and for a message body holding an `Other` assistant block.
Result<json::Value> serialize_transcript_row(const Message& row);

// A row made into a transcript entry for the session store (as the rewind flow rebuilds a
// transcript): the store sets `type`, `uuid`, `timestamp` and `parentUuid` from these fields.
struct TranscriptRowEntry {
  std::string type;
  std::string uuid;
  std::string timestamp;
  std::optional<std::string> parent_uuid;
  json::Value object;  // the written row
};
Result<TranscriptRowEntry> transcript_row_entry(const Message& row, std::optional<std::string> parent_uuid);

}  // namespace tavik::protocol
