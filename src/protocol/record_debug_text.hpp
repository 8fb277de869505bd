#pragma once
// The debug text form (debug_text.hpp) of the session and transcript records: records by their
// declared names with snake_case fields, tagged unions as Variant(Record { ... }), a transcript
// row of unknown kind as Unknown, an assistant block of another kind as Other. A record carries
// all its declared fields, the in-memory members of a tool-use block included.

#include <string>

#include "protocol/debug_text.hpp"
#include "protocol/session_update.hpp"
#include "protocol/transcript_row.hpp"

namespace tavik::protocol {

namespace acp {
void debug_text(std::string& out, const TextContent& v);
void debug_text(std::string& out, const ImageContent& v);
void debug_text(std::string& out, const AudioContent& v);
void debug_text(std::string& out, const ResourceBody& v);
void debug_text(std::string& out, const ResourceContent& v);
void debug_text(std::string& out, const ResourceLinkContent& v);
void debug_text(std::string& out, const ContentBlock& v);
}  // namespace acp

void debug_text(std::string& out, const DiffContent& v);
void debug_text(std::string& out, const TerminalContent& v);
void debug_text(std::string& out, const RegularContent& v);
void debug_text(std::string& out, const ToolCallContent& v);
void debug_text(std::string& out, const ToolCallLocation& v);

void debug_text(std::string& out, const ConfigOptionValue& v);
void debug_text(std::string& out, const ConfigOption& v);
void debug_text(std::string& out, const SlashCommandInput& v);
void debug_text(std::string& out, const SlashCommand& v);
void debug_text(std::string& out, const PlanEntry& v);

void debug_text(std::string& out, const SessionUpdate& v);
void debug_text(std::string& out, const SessionUpdateParams& v);

void debug_text(std::string& out, const ToolResultContent& v);
void debug_text(std::string& out, const UserTextBlock& v);
void debug_text(std::string& out, const UserImageBlock& v);
void debug_text(std::string& out, const UserToolResultBlock& v);
void debug_text(std::string& out, const AssistantTextBlock& v);
void debug_text(std::string& out, const AssistantThinkingBlock& v);
void debug_text(std::string& out, const AssistantRedactedThinkingBlock& v);
void debug_text(std::string& out, const AssistantToolUseBlock& v);
void debug_text(std::string& out, const AssistantGeneratedImageBlock& v);
void debug_text(std::string& out, const UserContentBlock& v);
void debug_text(std::string& out, const AssistantContentBlock& v);
void debug_text(std::string& out, const UserMessageInner& v);
void debug_text(std::string& out, const AssistantMessageInner& v);
void debug_text(std::string& out, const UserMessage& v);
void debug_text(std::string& out, const AssistantMessage& v);
void debug_text(std::string& out, const AttachmentRow& v);
void debug_text(std::string& out, const SystemMessage& v);
void debug_text(std::string& out, const Message& v);

}  // namespace tavik::protocol
