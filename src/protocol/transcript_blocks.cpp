/*
 * Reads and writes the message bodies of transcript rows. Reading descends from the inner message
 * to its content blocks; each block resolves its `type` tag first and then reads the same node as
 * the record of that kind. Writing climbs the same tree, with the tag taken from the alternative
 * the variant holds. The two sides differ in failure: user messages can always be written, while
 * an assistant block of an unknown kind cannot, so the assistant writers return a `Result`.
 */
#include "protocol/transcript_blocks.hpp"

#include <variant>

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol {

// ---- Reading -----------------------------------------------------------------------------------

json::ReadStatus read_json(const json::Node& n, ToolResultContent& out) {
  // Each attempt reads into a local and assigns `out` only on success, so a failed try as a string
  // leaves nothing behind for the try as an array.
  return json::read_untagged(
      n, "ToolResultContent",
      [&out](const json::Node& v) {
        std::string text;
        json::ReadStatus st = json::read_json(v, text);
        if (st) out = std::move(text);
        return st;
      },
      [&out](const json::Node& v) {
        std::vector<json::Value> blocks;
        json::ReadStatus st = json::read_json(v, blocks);
        if (st) out = std::move(blocks);
        return st;
      });
}

json::ReadStatus read_json(const json::Node& n, UserTextBlock& out) {
  return json::Record(n, "struct UserTextBlock").ignore_key("type").required("text", out.text).finish();
}

json::ReadStatus read_json(const json::Node& n, UserImageBlock& out) {
  return json::Record(n, "struct UserImageBlock").ignore_key("type").defaulted("source", out.source).finish();
}

// `is_error` has three states: true, false and not stated. The last is kept as none, so that
// writing the block back does not invent a false.
json::ReadStatus read_json(const json::Node& n, UserToolResultBlock& out) {
  return json::Record(n, "struct UserToolResultBlock")
      .ignore_key("type")
      .required("tool_use_id", out.tool_use_id)
      .required("content", out.content)
      .optional("is_error", out.is_error)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, UserContentBlock& out) {
  UserContentBlockKind kind{};
  json::ReadStatus st = read_tag_kind(n, "type", "internally tagged enum UserContentBlock", TagNumbers::Accepted, kind);
  if (!st) return st;
  switch (kind) {
    case UserContentBlockKind::Text:
      return read_alternative<UserTextBlock>(n, out.value);
    case UserContentBlockKind::Image:
      return read_alternative<UserImageBlock>(n, out.value);
    case UserContentBlockKind::ToolResult:
      return read_alternative<UserToolResultBlock>(n, out.value);
  }
  return {};
}

json::ReadStatus read_json(const json::Node& n, AssistantTextBlock& out) {
  return json::Record(n, "struct AssistantTextBlock").ignore_key("type").required("text", out.text).finish();
}

json::ReadStatus read_json(const json::Node& n, AssistantThinkingBlock& out) {
  return json::Record(n, "struct AssistantThinkingBlock")
      .ignore_key("type")
      .required("thinking", out.thinking)
      .optional("signature", out.signature)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, AssistantRedactedThinkingBlock& out) {
  return json::Record(n, "struct AssistantRedactedThinkingBlock")
      .ignore_key("type")
      .optional("data", out.data)
      .finish();
}

// A new stored key has to be named both here and in `serialize_assistant_content_block`. If it is
// missing here, the reader drops it without an error.
json::ReadStatus read_json(const json::Node& n, AssistantToolUseBlock& out) {
  return json::Record(n, "struct AssistantToolUseBlock")
      .ignore_key("type")
      .required("id", out.id)
      .required("name", out.name)
      .defaulted("input", out.input)
      .finish();
}

// `media_type` keeps the initializer of its member when the key is absent, so a row without it
// reads as "image/png", and writing that block back adds the key.
json::ReadStatus read_json(const json::Node& n, AssistantGeneratedImageBlock& out) {
  return json::Record(n, "struct AssistantGeneratedImageBlock")
      .ignore_key("type")
      .required("id", out.id)
      .optional("status", out.status)
      .optional("revised_prompt", out.revised_prompt)
      .defaulted("media_type", out.media_type)
      .optional("data", out.data)
      .optional("saved_path", out.saved_path)
      .finish();
}

// Unlike the user reader, this one has a kind for tags it does not know, so one unfamiliar block
// does not make the whole message unreadable.
json::ReadStatus read_json(const json::Node& n, AssistantContentBlock& out) {
  AssistantContentBlockKind kind{};
  json::ReadStatus st =
      read_tag_kind(n, "type", "internally tagged enum AssistantContentBlock", TagNumbers::Accepted, kind);
  if (!st) return st;
  using K = AssistantContentBlockKind;
  switch (kind) {
    case K::Text:
      return read_alternative<AssistantTextBlock>(n, out.value);
    case K::Thinking:
      return read_alternative<AssistantThinkingBlock>(n, out.value);
    case K::RedactedThinking:
      return read_alternative<AssistantRedactedThinkingBlock>(n, out.value);
    case K::ToolUse:
      return read_alternative<AssistantToolUseBlock>(n, out.value);
    case K::GeneratedImage:
      return read_alternative<AssistantGeneratedImageBlock>(n, out.value);
    case K::Other:
      // The node is not read any further, so the other keys of an unknown block cannot cause a
      // failure. The assignment also replaces whatever `out` held before.
      out = AssistantOtherBlock{};
      return {};
  }
  // The cases above return for every kind they name; this line only gives the function a value on
  // the path after the switch.
  return {};
}

json::ReadStatus read_json(const json::Node& n, UserMessageInner& out) {
  return json::Record(n, "struct UserMessageInner")
      .required("role", out.role)
      .required("content", out.content)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, AssistantMessageInner& out) {
  return json::Record(n, "struct AssistantMessageInner")
      .required("role", out.role)
      .required("content", out.content)
      .finish();
}

// ---- Writing -----------------------------------------------------------------------------------

json::Value serialize_tool_result_content(const ToolResultContent& content) {
  if (const std::string* text = content.text()) return *text;
  json::Value out = json::Value::array();
  // The union has two alternatives, so when `text()` is null `blocks()` is not, and may be
  // dereferenced. A third form would break this and need its own branch. The elements are copied
  // as they are, with no check of their shape.
  for (const json::Value& block : *content.blocks()) out.push_back(block);
  return out;
}

json::Value serialize_user_content_block(const UserContentBlock& block) {
  json::Value out = json::Value::object();
  // The kind comes from the position in the variant, so the order of the alternatives in the
  // header decides which tag is written.
  out["type"] = block.kind();
  std::visit(Overloaded{
                 [&](const UserTextBlock& b) { out["text"] = b.text; },
                 [&](const UserImageBlock& b) { out["source"] = b.source; },
                 [&](const UserToolResultBlock& b) {
                   out["tool_use_id"] = b.tool_use_id;
                   out["content"] = serialize_tool_result_content(b.content);
                   // An explicit false is written; only a none is left out.
                   put_if(out, "is_error", b.is_error);
                 },
             },
             block.value);
  return out;
}

json::Value serialize_user_content_blocks(const std::vector<UserContentBlock>& blocks) {
  return write_list(blocks, [](const UserContentBlock& b) { return serialize_user_content_block(b); });
}

Result<json::Value> serialize_assistant_content_block(const AssistantContentBlock& block) {
  // Tested before the visit because the handlers below return nothing and so cannot report an
  // error. The empty handler for this alternative is still needed, since `std::visit` must be able
  // to call the visitor with each one.
  if (block.is<AssistantOtherBlock>()) {
    return Error("the enum variant AssistantContentBlock::Other cannot be serialized");
  }
  json::Value out = json::Value::object();
  out["type"] = block.kind();
  std::visit(Overloaded{
                 [&](const AssistantTextBlock& b) { out["text"] = b.text; },
                 [&](const AssistantThinkingBlock& b) {
                   out["thinking"] = b.thinking;
                   put_if(out, "signature", b.signature);
                 },
                 [&](const AssistantRedactedThinkingBlock& b) { put_if(out, "data", b.data); },
                 [&](const AssistantToolUseBlock& b) {
                   out["id"] = b.id;
                   out["name"] = b.name;
                   // Written even when null: a row that had no `input` comes back with "input":
                   // null. The members that live only in memory, such as `title` and `status`, are
                   // deliberately not written here.
                   out["input"] = b.input;
                 },
                 [&](const AssistantGeneratedImageBlock& b) {
                   out["id"] = b.id;
                   put_if(out, "status", b.status);
                   put_if(out, "revised_prompt", b.revised_prompt);
                   out["media_type"] = b.media_type;
                   put_if(out, "data", b.data);
                   put_if(out, "saved_path", b.saved_path);
                 },
                 [&](const AssistantOtherBlock&) {},
             },
             block.value);
  return out;
}

json::Value serialize_user_message_inner(const UserMessageInner& message) {
  json::Value out = json::Value::object();
  out["role"] = message.role;
  out["content"] = serialize_user_content_blocks(message.content);
  return out;
}

Result<json::Value> serialize_assistant_message_inner(const AssistantMessageInner& message) {
  json::Value content = json::Value::array();
  // A plain loop instead of `write_list`, as each block may fail. The first failure ends the
  // writing and is returned as it is; the blocks already written are discarded, so a message is
  // written whole or not at all.
  for (const AssistantContentBlock& block : message.content) {
    Result<json::Value> written = serialize_assistant_content_block(block);
    if (!written) return std::move(written).error();
    content.push_back(std::move(*written));
  }
  json::Value out = json::Value::object();
  out["role"] = message.role;
  out["content"] = std::move(content);
  return out;
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const UserImageBlock&, const UserImageBlock&) = default;
// Compares the memory-only members too: a block whose `raw_output` was filled in is not equal to
// the same block read back from its row, where that member is none.
bool operator==(const AssistantToolUseBlock&, const AssistantToolUseBlock&) = default;

}  // namespace tavik::protocol
