/*
 * Appends a debug text form of protocol and transcript records to a caller's string. A plain
 * record becomes its type name followed by its fields, in the order they are chained. A union is
 * visited: its active alternative is either wrapped in a variant name, written as a struct of its
 * own, or reduced to a bare name when it has nothing to show. Nested records are passed whole as
 * field values, so a row's text is put together from the outside in, from message to inner message
 * to blocks. The functions share no state except the output string.
 */
#include "protocol/record_debug_text.hpp"

#include <variant>

namespace tavik::protocol {

namespace {

// Variant(value): a union's variant wrapping its record.
template <class T>
void wrapped(std::string& out, std::string_view variant, const T& value) {
  // The variant name is a separate argument because it need not match the record's own name: a
  // `UserTextBlock` is wrapped as `Text`, so both names take part in the output.
  DebugTuple(out, variant).field(value).finish();
}

}  // namespace

namespace acp {

void debug_text(std::string& out, const TextContent& v) {
  DebugStruct(out, "TextContent").field("text", v.text).field("annotations", v.annotations).finish();
}

void debug_text(std::string& out, const ImageContent& v) {
  // Labels are the member names, not the JSON keys: `mime_type` here is `mimeType` in the record's
  // key set. The order does follow that key set. `data` is handed over in full, with no shortening
  // at this level.
  DebugStruct(out, "ImageContent")
      .field("mime_type", v.mime_type)
      .field("data", v.data)
      .field("uri", v.uri)
      .field("annotations", v.annotations)
      .finish();
}

void debug_text(std::string& out, const AudioContent& v) {
  DebugStruct(out, "AudioContent")
      .field("mime_type", v.mime_type)
      .field("data", v.data)
      .field("annotations", v.annotations)
      .finish();
}

void debug_text(std::string& out, const ResourceBody& v) {
  DebugStruct(out, "ResourceBody")
      .field("uri", v.uri)
      .field("mime_type", v.mime_type)
      .field("text", v.text)
      .field("blob", v.blob)
      .finish();
}

void debug_text(std::string& out, const ResourceContent& v) {
  // Adds a level of its own around the resource: the body's fields belong to the nested
  // `ResourceBody` text and are not repeated here.
  DebugStruct(out, "ResourceContent").field("resource", v.resource).finish();
}

void debug_text(std::string& out, const ResourceLinkContent& v) {
  DebugStruct(out, "ResourceLinkContent")
      .field("uri", v.uri)
      .field("name", v.name)
      .field("mime_type", v.mime_type)
      .field("title", v.title)
      .field("description", v.description)
      .field("size", v.size)
      .field("annotations", v.annotations)
      .finish();
}

void debug_text(std::string& out, const ContentBlock& v) {
  // One generic handler serves every alternative, so a new one needs no case here, but `field`
  // must be able to print it and `declared_name` must have a name for its kind. The name comes
  // from `kind()` and the payload from the variant, so the two have to agree on which alternative
  // is active.
  std::visit([&](const auto& c) { wrapped(out, declared_name(v.kind()), c); }, v.value);
}

}  // namespace acp

void debug_text(std::string& out, const DiffContent& v) {
  DebugStruct(out, "DiffContent")
      .field("path", v.path)
      .field("old_text", v.old_text)
      .field("new_text", v.new_text)
      .finish();
}

void debug_text(std::string& out, const TerminalContent& v) {
  DebugStruct(out, "TerminalContent").field("terminal_id", v.terminal_id).finish();
}

void debug_text(std::string& out, const RegularContent& v) {
  DebugStruct(out, "RegularContent").field("content", v.content).finish();
}

void debug_text(std::string& out, const ToolCallContent& v) {
  // Works like the union of content blocks above: the name is looked up by kind and the record is
  // wrapped in it, so diff, terminal and regular content each keep their own struct text inside
  // the variant.
  std::visit([&](const auto& c) { wrapped(out, declared_name(v.kind()), c); }, v.value);
}

void debug_text(std::string& out, const ToolCallLocation& v) {
  DebugStruct(out, "ToolCallLocation").field("path", v.path).field("line", v.line).finish();
}

void debug_text(std::string& out, const ConfigOptionValue& v) {
  DebugStruct(out, "ConfigOptionValue")
      .field("value", v.value)
      .field("name", v.name)
      .field("description", v.description)
      .finish();
}

void debug_text(std::string& out, const ConfigOption& v) {
  // `current_value` stands for the JSON key `currentValue`; the other labels are spelled as their
  // keys are. The whole `options` list is handed on as one field.
  DebugStruct(out, "ConfigOption")
      .field("id", v.id)
      .field("name", v.name)
      .field("description", v.description)
      .field("category", v.category)
      .field("type", v.type)
      .field("current_value", v.current_value)
      .field("options", v.options)
      .finish();
}

void debug_text(std::string& out, const SlashCommandInput& v) {
  DebugStruct(out, "SlashCommandInput").field("hint", v.hint).finish();
}

void debug_text(std::string& out, const SlashCommand& v) {
  DebugStruct(out, "SlashCommand")
      .field("name", v.name)
      .field("description", v.description)
      .field("input", v.input)
      .field("category", v.category)
      .field("aliases", v.aliases)
      .finish();
}

void debug_text(std::string& out, const PlanEntry& v) {
  DebugStruct(out, "PlanEntry")
      .field("content", v.content)
      .field("priority", v.priority)
      .field("status", v.status)
      .finish();
}

// Session update kinds are struct variants: the kind's name with its fields.
void debug_text(std::string& out, const SessionUpdate& v) {
  // Each kind has its own handler and there is no generic one, so adding a kind to the variant
  // without a handler here stops the build. The kind's name is written once, as the struct name,
  // where the unions that use `wrapped` write a variant name around a record name. `ThinkingEnd`
  // has no fields to show and is written as a bare name.
  std::visit(
      Overloaded{
          [&](const AgentMessageChunk& u) {
            DebugStruct(out, "AgentMessageChunk").field("content", u.content).finish();
          },
          [&](const QueuedUserMessage& u) {
            DebugStruct(out, "QueuedUserMessage")
                .field("uuid", u.uuid)
                .field("content", u.content)
                .field("image_paste_ids", u.image_paste_ids)
                .finish();
          },
          [&](const ThinkingDelta& u) { DebugStruct(out, "ThinkingDelta").field("text", u.text).finish(); },
          [&](const ThinkingEnd&) { debug_unit(out, "ThinkingEnd"); },
          [&](const ToolCall& u) {
            // Shows the full call, including the `kind` and `raw_input` that an update's text
            // leaves out.
            DebugStruct(out, "ToolCall")
                .field("tool_call_id", u.tool_call_id)
                .field("title", u.title)
                .field("kind", u.kind)
                .field("status", u.status)
                .field("content", u.content)
                .field("locations", u.locations)
                .field("raw_input", u.raw_input)
                .field("raw_output", u.raw_output)
                .finish();
          },
          [&](const ToolCallUpdate& u) {
            // Not a copy of the `ToolCall` layout: there is no `kind` or `raw_input`, and `status`
            // comes before `title`. Keep the two lists apart when changing either.
            DebugStruct(out, "ToolCallUpdate")
                .field("tool_call_id", u.tool_call_id)
                .field("status", u.status)
                .field("title", u.title)
                .field("content", u.content)
                .field("locations", u.locations)
                .field("raw_output", u.raw_output)
                .finish();
          },
          [&](const CompactingStarted& u) {
            // Gives only the count before compaction; the count after it appears in the text of
            // `CompactingDone`, so both updates are needed to see the change.
            DebugStruct(out, "CompactingStarted").field("messages_before", u.messages_before).finish();
          },
          [&](const CompactingDone& u) {
            DebugStruct(out, "CompactingDone")
                .field("messages_after", u.messages_after)
                .field("used_model", u.used_model)
                .finish();
          },
          [&](const Plan& u) { DebugStruct(out, "Plan").field("entries", u.entries).finish(); },
          [&](const SlashCommands& u) { DebugStruct(out, "SlashCommands").field("commands", u.commands).finish(); },
          [&](const ConfigOptionUpdate& u) {
            DebugStruct(out, "ConfigOptionUpdate").field("config_options", u.config_options).finish();
          },
          [&](const ContextReset& u) { DebugStruct(out, "ContextReset").field("plan", u.plan).finish(); },
          [&](const SessionInfoUpdate& u) {
            DebugStruct(out, "SessionInfoUpdate")
                .field("title", u.title)
                .field("updated_at", u.updated_at)
                .field("meta", u.meta)
                .finish();
          },
          [&](const TokenUsage& u) {
            DebugStruct(out, "TokenUsage")
                .field("input_tokens", u.input_tokens)
                .field("output_tokens", u.output_tokens)
                .finish();
          },
      },
      v.value);
}

void debug_text(std::string& out, const SessionUpdateParams& v) {
  DebugStruct(out, "SessionUpdateParams").field("session_id", v.session_id).field("update", v.update).finish();
}

void debug_text(std::string& out, const ToolResultContent& v) {
  // The content is either one text or a list of blocks. A null `text()` selects the list, and the
  // other branch then dereferences `blocks()` without a test, so exactly one of the two must be
  // non-null at any time.
  if (const std::string* text = v.text()) {
    // The payload here is the bare string. The `Text` variant of a user content block looks alike
    // by name but wraps a whole `UserTextBlock`.
    wrapped(out, "Text", *text);
  } else {
    wrapped(out, "Blocks", *v.blocks());
  }
}

void debug_text(std::string& out, const UserContentBlock& v) {
  // Variant names are spelled out because they are shorter than the record names:
  // `UserToolResultBlock` appears under `ToolResult`. With no generic handler, a further block
  // type must be given its name here before the code builds.
  std::visit(Overloaded{
                 [&](const UserTextBlock& b) { wrapped(out, "Text", b); },
                 [&](const UserImageBlock& b) { wrapped(out, "Image", b); },
                 [&](const UserToolResultBlock& b) { wrapped(out, "ToolResult", b); },
             },
             v.value);
}

void debug_text(std::string& out, const UserTextBlock& v) {
  DebugStruct(out, "UserTextBlock").field("text", v.text).finish();
}

void debug_text(std::string& out, const UserImageBlock& v) {
  DebugStruct(out, "UserImageBlock").field("source", v.source).finish();
}

void debug_text(std::string& out, const UserToolResultBlock& v) {
  // The fields follow the order of the record's key set, and here the labels and the JSON keys are
  // the same.
  DebugStruct(out, "UserToolResultBlock")
      .field("tool_use_id", v.tool_use_id)
      .field("content", v.content)
      .field("is_error", v.is_error)
      .finish();
}

void debug_text(std::string& out, const AssistantTextBlock& v) {
  DebugStruct(out, "AssistantTextBlock").field("text", v.text).finish();
}

void debug_text(std::string& out, const AssistantThinkingBlock& v) {
  DebugStruct(out, "AssistantThinkingBlock").field("thinking", v.thinking).field("signature", v.signature).finish();
}

void debug_text(std::string& out, const AssistantRedactedThinkingBlock& v) {
  DebugStruct(out, "AssistantRedactedThinkingBlock").field("data", v.data).finish();
}

void debug_text(std::string& out, const AssistantToolUseBlock& v) {
  // Besides the call itself (`id`, `name`, `input`), the block shows what is known of its outcome
  // and display. These fields share their names with those of the `ToolCall` update, except that
  // `content` is called `tool_call_content` here, and they come in a different order.
  DebugStruct(out, "AssistantToolUseBlock")
      .field("id", v.id)
      .field("name", v.name)
      .field("input", v.input)
      .field("tool_call_content", v.tool_call_content)
      .field("raw_output", v.raw_output)
      .field("title", v.title)
      .field("locations", v.locations)
      .field("status", v.status)
      .finish();
}

void debug_text(std::string& out, const AssistantGeneratedImageBlock& v) {
  // Follows the declared order of the record's key set, which is not the order in which
  // `generated_image_block` adds its keys. The image's `data` is passed on in full.
  DebugStruct(out, "AssistantGeneratedImageBlock")
      .field("id", v.id)
      .field("status", v.status)
      .field("revised_prompt", v.revised_prompt)
      .field("media_type", v.media_type)
      .field("data", v.data)
      .field("saved_path", v.saved_path)
      .finish();
}

void debug_text(std::string& out, const AssistantContentBlock& v) {
  // The handler for `AssistantOtherBlock` is an exact, non-template match, so it wins over the
  // generic one and writes just `Other`, with no payload. Every other alternative takes the
  // generic path, so a new block type lands there without a change here, given a declared name and
  // a printable record.
  std::visit(Overloaded{
                 [&](const AssistantOtherBlock&) { debug_unit(out, "Other"); },
                 [&](const auto& b) { wrapped(out, declared_name(v.kind()), b); },
             },
             v.value);
}

void debug_text(std::string& out, const UserMessageInner& v) {
  // The role and content form a level of their own: a `UserMessage` shows this record under
  // `message`, next to its row fields, and does not merge the two.
  DebugStruct(out, "UserMessageInner").field("role", v.role).field("content", v.content).finish();
}

void debug_text(std::string& out, const AssistantMessageInner& v) {
  DebugStruct(out, "AssistantMessageInner").field("role", v.role).field("content", v.content).finish();
}

void debug_text(std::string& out, const UserMessage& v) {
  // The flags and paste ids are written under their member names, so `is_compact_summary` in this
  // text is `isCompactSummary` in a transcript row. Text searched for in the one form will not be
  // found in the other.
  DebugStruct(out, "UserMessage")
      .field("uuid", v.uuid)
      .field("timestamp", v.timestamp)
      .field("message", v.message)
      .field("is_compact_summary", v.is_compact_summary)
      .field("is_meta", v.is_meta)
      .field("is_visible_in_transcript_only", v.is_visible_in_transcript_only)
      .field("image_paste_ids", v.image_paste_ids)
      .field("plan_content", v.plan_content)
      .finish();
}

void debug_text(std::string& out, const AssistantMessage& v) {
  // The row's own fields surround the inner message, which carries the role and the content
  // blocks.
  DebugStruct(out, "AssistantMessage")
      .field("uuid", v.uuid)
      .field("timestamp", v.timestamp)
      .field("message", v.message)
      .field("is_api_error_message", v.is_api_error_message)
      .field("advisor_model", v.advisor_model)
      .finish();
}

void debug_text(std::string& out, const AttachmentRow& v) {
  DebugStruct(out, "AttachmentRow")
      .field("uuid", v.uuid)
      .field("timestamp", v.timestamp)
      .field("attachment", v.attachment)
      .finish();
}

void debug_text(std::string& out, const SystemMessage& v) {
  DebugStruct(out, "SystemMessage")
      .field("uuid", v.uuid)
      .field("timestamp", v.timestamp)
      .field("subtype", v.subtype)
      .field("content", v.content)
      .field("level", v.level)
      .field("is_meta", v.is_meta)
      .finish();
}

void debug_text(std::string& out, const Message& v) {
  // An `UnknownRow` is written as the bare name `Unknown`, so nothing the row may hold reaches the
  // text. The other rows go through the generic handler and are wrapped in the name declared for
  // their kind, around the row's own struct text. As with assistant blocks, a new row type needs
  // that name and a printable record but no handler.
  std::visit(Overloaded{
                 [&](const UnknownRow&) { debug_unit(out, "Unknown"); },
                 [&](const auto& row) { wrapped(out, declared_name(v.kind()), row); },
             },
             v.value);
}

}  // namespace tavik::protocol
