#pragma once
// The message body of transcript rows: `UserMessageInner` and `AssistantMessageInner`, their
// content blocks (`UserContentBlock`, `AssistantContentBlock`) and the content of a tool result
// (`ToolResultContent`). Block keys are the snake_case keys of the model's messages format.
//
// Reading (from a row parsed first): blocks are tagged by `type`, which may also be the kind's
// position. A user block with another tag fails; an assistant block with any other tag, or a
// position past the five, reads as `Other`, which keeps nothing. Keys a record does not name are
// dropped. Writing leaves a none out, except `source`, `input` and `media_type`, which are always
// written; an `Other` block cannot be written ("the enum variant AssistantContentBlock::Other
// cannot be serialized").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/enums.hpp"
#include "protocol/tagged_union.hpp"
#include "protocol/tool_call.hpp"

namespace tavik::protocol {

// ---- Tool-result content -----------------------------------------------------------------------

// A JSON string (`Text`) or a JSON array whose elements are held unchanged (`Blocks`), tried in
// that order; anything else fails with "data did not match any variant of untagged enum
// ToolResultContent".
enum class ToolResultContentForm : std::uint8_t { Text, Blocks };

struct ToolResultContent : TaggedUnion<ToolResultContentForm, std::string, std::vector<json::Value>> {
  using TaggedUnion::TaggedUnion;

  const std::string* text() const { return get_if<std::string>(); }
  const std::vector<json::Value>* blocks() const { return get_if<std::vector<json::Value>>(); }
};

// ---- User blocks -------------------------------------------------------------------------------

struct UserTextBlock {
  std::string text;

  friend bool operator==(const UserTextBlock&, const UserTextBlock&) = default;
};

struct UserImageBlock {
  json::Value source;  // any JSON value, null when absent

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const UserImageBlock&, const UserImageBlock&);
};

// The three stored keys, and the name of the call the result answers: a front end that shows
// the result on a row of its own (its call has none) keeps it there; it lives only in memory,
// never read from a row nor written to one.
struct UserToolResultBlock {
  std::string tool_use_id;
  ToolResultContent content;
  std::optional<bool> is_error;

  std::optional<std::string> tool_name = std::nullopt;

  friend bool operator==(const UserToolResultBlock&, const UserToolResultBlock&) = default;
};

struct UserContentBlock : TaggedUnion<UserContentBlockKind, UserTextBlock, UserImageBlock, UserToolResultBlock> {
  using TaggedUnion::TaggedUnion;
};

// ---- Assistant blocks --------------------------------------------------------------------------

struct AssistantTextBlock {
  std::string text;

  friend bool operator==(const AssistantTextBlock&, const AssistantTextBlock&) = default;
};

struct AssistantThinkingBlock {
  std::string thinking;
  std::optional<std::string> signature;

  friend bool operator==(const AssistantThinkingBlock&, const AssistantThinkingBlock&) = default;
};

struct AssistantRedactedThinkingBlock {
  std::optional<std::string> data;

  friend bool operator==(const AssistantRedactedThinkingBlock&, const AssistantRedactedThinkingBlock&) = default;
};

// The three stored keys, and five members that live only in memory: never read from a row nor
// written to one (a block read from a row has them all none).
struct AssistantToolUseBlock {
  std::string id;
  std::string name;
  json::Value input;  // any JSON value, null when absent

  std::optional<std::vector<ToolCallContent>> tool_call_content;
  std::optional<json::Value> raw_output;
  std::optional<std::string> title;
  std::optional<std::vector<ToolCallLocation>> locations;
  std::optional<ToolCallStatus> status;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const AssistantToolUseBlock&, const AssistantToolUseBlock&);
};

struct AssistantGeneratedImageBlock {
  std::string id;
  std::optional<std::string> status;  // the provider's state of the generation
  std::optional<std::string> revised_prompt;
  std::string media_type = "image/png";  // when absent; null fails
  std::optional<std::string> data;
  std::optional<std::string> saved_path;

  friend bool operator==(const AssistantGeneratedImageBlock&, const AssistantGeneratedImageBlock&) = default;
};

// Any other tag: nothing of the block is kept.
struct AssistantOtherBlock {
  friend bool operator==(const AssistantOtherBlock&, const AssistantOtherBlock&) = default;
};

struct AssistantContentBlock
    : TaggedUnion<AssistantContentBlockKind, AssistantTextBlock, AssistantThinkingBlock, AssistantRedactedThinkingBlock,
                  AssistantToolUseBlock, AssistantGeneratedImageBlock, AssistantOtherBlock> {
  using TaggedUnion::TaggedUnion;
};

// ---- Inner messages ----------------------------------------------------------------------------

struct UserMessageInner {
  UserRole role = UserRole::User;
  std::vector<UserContentBlock> content;

  friend bool operator==(const UserMessageInner&, const UserMessageInner&) = default;
};

struct AssistantMessageInner {
  AssistantRole role = AssistantRole::Assistant;
  std::vector<AssistantContentBlock> content;

  friend bool operator==(const AssistantMessageInner&, const AssistantMessageInner&) = default;
};

json::ReadStatus read_json(const json::Node& n, ToolResultContent& out);
json::ReadStatus read_json(const json::Node& n, UserTextBlock& out);
json::ReadStatus read_json(const json::Node& n, UserImageBlock& out);
json::ReadStatus read_json(const json::Node& n, UserToolResultBlock& out);
json::ReadStatus read_json(const json::Node& n, UserContentBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantTextBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantThinkingBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantRedactedThinkingBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantToolUseBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantGeneratedImageBlock& out);
json::ReadStatus read_json(const json::Node& n, AssistantContentBlock& out);
json::ReadStatus read_json(const json::Node& n, UserMessageInner& out);
json::ReadStatus read_json(const json::Node& n, AssistantMessageInner& out);

json::Value serialize_tool_result_content(const ToolResultContent& content);
json::Value serialize_user_content_block(const UserContentBlock& block);
json::Value serialize_user_content_blocks(const std::vector<UserContentBlock>& blocks);
Result<json::Value> serialize_assistant_content_block(const AssistantContentBlock& block);
json::Value serialize_user_message_inner(const UserMessageInner& message);
Result<json::Value> serialize_assistant_message_inner(const AssistantMessageInner& message);

}  // namespace tavik::protocol
