#pragma once
// The record enumerations shared by session updates, tool calls, transcript rows, settings and
// the interface theme, each with its wire spellings in declaration order (see enum_table.hpp for
// the matching rules and the generic `wire_name`, `declared_name` and `parse_enum`).
//
// Value enumerations travel as JSON strings. Tag enumerations are the `type` (or
// `sessionUpdate`) tag of a tagged record; their position in the list is the number that a
// buffered tag may carry instead of the word.

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/enum_table.hpp"

namespace tavik::protocol {

// ---- Value enumerations ------------------------------------------------------------------------

// `level` of a system transcript row.
enum class SystemMessageLevel : std::uint8_t { Info, Warning, Error };
inline constexpr EnumTable<SystemMessageLevel, 3> kSystemMessageLevel{
    "SystemMessageLevel",
    {{{SystemMessageLevel::Info, "info", "Info"},
      {SystemMessageLevel::Warning, "warning", "Warning"},
      {SystemMessageLevel::Error, "error", "Error"}}}};
constexpr const auto& enum_table(SystemMessageLevel) { return kSystemMessageLevel; }

// Progress state of a tool call.
enum class ToolCallStatus : std::uint8_t { Pending, InProgress, Completed, Failed };
inline constexpr EnumTable<ToolCallStatus, 4> kToolCallStatus{
    "ToolCallStatus",
    {{{ToolCallStatus::Pending, "pending", "Pending"},
      {ToolCallStatus::InProgress, "in_progress", "InProgress"},
      {ToolCallStatus::Completed, "completed", "Completed"},
      {ToolCallStatus::Failed, "failed", "Failed"}}}};
constexpr const auto& enum_table(ToolCallStatus) { return kToolCallStatus; }

// Kind of a tool call; there is no fallback, an unknown word is a read error.
enum class ToolKind : std::uint8_t { Read, Edit, Delete, Move, Search, Execute, Think, Fetch, Other };
inline constexpr EnumTable<ToolKind, 9> kToolKind{"ToolKind",
                                                  {{{ToolKind::Read, "read", "Read"},
                                                    {ToolKind::Edit, "edit", "Edit"},
                                                    {ToolKind::Delete, "delete", "Delete"},
                                                    {ToolKind::Move, "move", "Move"},
                                                    {ToolKind::Search, "search", "Search"},
                                                    {ToolKind::Execute, "execute", "Execute"},
                                                    {ToolKind::Think, "think", "Think"},
                                                    {ToolKind::Fetch, "fetch", "Fetch"},
                                                    {ToolKind::Other, "other", "Other"}}}};
constexpr const auto& enum_table(ToolKind) { return kToolKind; }

// `status` of a plan entry ("failed" is not a plan status).
enum class PlanEntryStatus : std::uint8_t { Pending, InProgress, Completed };
inline constexpr EnumTable<PlanEntryStatus, 3> kPlanEntryStatus{
    "PlanEntryStatus",
    {{{PlanEntryStatus::Pending, "pending", "Pending"},
      {PlanEntryStatus::InProgress, "in_progress", "InProgress"},
      {PlanEntryStatus::Completed, "completed", "Completed"}}}};
constexpr const auto& enum_table(PlanEntryStatus) { return kPlanEntryStatus; }

// `priority` of a plan entry.
enum class PlanEntryPriority : std::uint8_t { High, Medium, Low };
inline constexpr EnumTable<PlanEntryPriority, 3> kPlanEntryPriority{"PlanEntryPriority",
                                                                    {{{PlanEntryPriority::High, "high", "High"},
                                                                      {PlanEntryPriority::Medium, "medium", "Medium"},
                                                                      {PlanEntryPriority::Low, "low", "Low"}}}};
constexpr const auto& enum_table(PlanEntryPriority) { return kPlanEntryPriority; }

// `category` of an advertised slash command.
enum class SlashCommandCategory : std::uint8_t { Command, Skill, Agent };
inline constexpr EnumTable<SlashCommandCategory, 3> kSlashCommandCategory{
    "SlashCommandCategory",
    {{{SlashCommandCategory::Command, "command", "Command"},
      {SlashCommandCategory::Skill, "skill", "Skill"},
      {SlashCommandCategory::Agent, "agent", "Agent"}}}};
constexpr const auto& enum_table(SlashCommandCategory) { return kSlashCommandCategory; }

// `role` of the inner message of an assistant transcript row.
enum class AssistantRole : std::uint8_t { Assistant };
inline constexpr EnumTable<AssistantRole, 1> kAssistantRole{"AssistantRole",
                                                            {{{AssistantRole::Assistant, "assistant", "Assistant"}}}};
constexpr const auto& enum_table(AssistantRole) { return kAssistantRole; }

// `role` of the inner message of a user transcript row.
enum class UserRole : std::uint8_t { User };
inline constexpr EnumTable<UserRole, 1> kUserRole{"UserRole", {{{UserRole::User, "user", "User"}}}};
constexpr const auto& enum_table(UserRole) { return kUserRole; }

// `commitToolOutput` of the inline interface settings.
enum class CommitToolOutputMode : std::uint8_t { Compact };
inline constexpr EnumTable<CommitToolOutputMode, 1> kCommitToolOutputMode{
    "CommitToolOutputMode", {{{CommitToolOutputMode::Compact, "compact", "Compact"}}}};
constexpr const auto& enum_table(CommitToolOutputMode) { return kCommitToolOutputMode; }

// `type` of a session configuration option.
enum class ConfigOptionKind : std::uint8_t { Select, Text };
inline constexpr EnumTable<ConfigOptionKind, 2> kConfigOptionKind{
    "ConfigOptionKind", {{{ConfigOptionKind::Select, "select", "Select"}, {ConfigOptionKind::Text, "text", "Text"}}}};
constexpr const auto& enum_table(ConfigOptionKind) { return kConfigOptionKind; }

// ---- Theme names -------------------------------------------------------------------------------

// Built-in colour theme; the position is the row of the theme in the palette tables.
enum class ThemeName : std::uint8_t { Dark, Light, LightDaltonized, DarkDaltonized, LightAnsi, DarkAnsi };
inline constexpr EnumTable<ThemeName, 6> kThemeName{
    "ThemeName",
    {{{ThemeName::Dark, "dark", "Dark"},
      {ThemeName::Light, "light", "Light"},
      {ThemeName::LightDaltonized, "light-daltonized", "LightDaltonized"},
      {ThemeName::DarkDaltonized, "dark-daltonized", "DarkDaltonized"},
      {ThemeName::LightAnsi, "light-ansi", "LightAnsi"},
      {ThemeName::DarkAnsi, "dark-ansi", "DarkAnsi"}}}};
constexpr const auto& enum_table(ThemeName) { return kThemeName; }

// The theme spelled exactly `text`, or none ("Dark", "dark " and "" give none). Callers that
// need a theme regardless use `dark` for none.
constexpr std::optional<ThemeName> parse_theme_name(std::string_view text) { return kThemeName.parse(text); }

// ---- Tag enumerations --------------------------------------------------------------------------

// `type` of a protocol content block (`acp::ContentBlock`).
enum class ContentBlockKind : std::uint8_t { Text, Image, Audio, Resource, ResourceLink };
inline constexpr EnumTable<ContentBlockKind, 5> kContentBlockKind{
    "ContentBlock",
    {{{ContentBlockKind::Text, "text", "Text"},
      {ContentBlockKind::Image, "image", "Image"},
      {ContentBlockKind::Audio, "audio", "Audio"},
      {ContentBlockKind::Resource, "resource", "Resource"},
      {ContentBlockKind::ResourceLink, "resource_link", "ResourceLink"}}}};
constexpr const auto& enum_table(ContentBlockKind) { return kContentBlockKind; }

// `type` of one item of a tool call's content list.
enum class ToolCallContentKind : std::uint8_t { Diff, Terminal, Content };
inline constexpr EnumTable<ToolCallContentKind, 3> kToolCallContentKind{
    "ToolCallContent",
    {{{ToolCallContentKind::Diff, "diff", "Diff"},
      {ToolCallContentKind::Terminal, "terminal", "Terminal"},
      {ToolCallContentKind::Content, "content", "Content"}}}};
constexpr const auto& enum_table(ToolCallContentKind) { return kToolCallContentKind; }

// `type` of a block of a transcript user message.
enum class UserContentBlockKind : std::uint8_t { Text, Image, ToolResult };
inline constexpr EnumTable<UserContentBlockKind, 3> kUserContentBlockKind{
    "UserContentBlock",
    {{{UserContentBlockKind::Text, "text", "Text"},
      {UserContentBlockKind::Image, "image", "Image"},
      {UserContentBlockKind::ToolResult, "tool_result", "ToolResult"}}}};
constexpr const auto& enum_table(UserContentBlockKind) { return kUserContentBlockKind; }

// `type` of a block of a transcript assistant message. Any other tag, and a buffered number past
// the five, selects `Other`, which carries nothing.
enum class AssistantContentBlockKind : std::uint8_t {
  Text,
  Thinking,
  RedactedThinking,
  ToolUse,
  GeneratedImage,
  Other,
};
inline constexpr EnumTable<AssistantContentBlockKind, 5> kAssistantContentBlockKind{
    "AssistantContentBlock",
    {{{AssistantContentBlockKind::Text, "text", "Text"},
      {AssistantContentBlockKind::Thinking, "thinking", "Thinking"},
      {AssistantContentBlockKind::RedactedThinking, "redacted_thinking", "RedactedThinking"},
      {AssistantContentBlockKind::ToolUse, "tool_use", "ToolUse"},
      {AssistantContentBlockKind::GeneratedImage, "generated_image", "GeneratedImage"}}},
    EnumEntry<AssistantContentBlockKind>{AssistantContentBlockKind::Other, "", "Other"}};
constexpr const auto& enum_table(AssistantContentBlockKind) { return kAssistantContentBlockKind; }

// `type` of a transcript row. Any other word selects `Unknown`, which keeps nothing; a number
// is never a row tag.
enum class MessageKind : std::uint8_t { User, Assistant, Attachment, System, Unknown };
inline constexpr EnumTable<MessageKind, 4> kMessageKind{"Message",
                                                        {{{MessageKind::User, "user", "User"},
                                                          {MessageKind::Assistant, "assistant", "Assistant"},
                                                          {MessageKind::Attachment, "attachment", "Attachment"},
                                                          {MessageKind::System, "system", "System"}}},
                                                        EnumEntry<MessageKind>{MessageKind::Unknown, "", "Unknown"}};
constexpr const auto& enum_table(MessageKind) { return kMessageKind; }

// `sessionUpdate` tag of a session update; only ever a string, never a number.
enum class SessionUpdateKind : std::uint8_t {
  AgentMessageChunk,
  QueuedUserMessage,
  ThinkingDelta,
  ThinkingEnd,
  ToolCall,
  ToolCallUpdate,
  CompactingStarted,
  CompactingDone,
  Plan,
  SlashCommands,
  ConfigOptionUpdate,
  ContextReset,
  SessionInfoUpdate,
  TokenUsage,
};
inline constexpr EnumTable<SessionUpdateKind, 14> kSessionUpdateKind{
    "SessionUpdate",
    {{{SessionUpdateKind::AgentMessageChunk, "agent_message_chunk", "AgentMessageChunk"},
      {SessionUpdateKind::QueuedUserMessage, "queued_user_message", "QueuedUserMessage"},
      {SessionUpdateKind::ThinkingDelta, "thinking_delta", "ThinkingDelta"},
      {SessionUpdateKind::ThinkingEnd, "thinking_end", "ThinkingEnd"},
      {SessionUpdateKind::ToolCall, "tool_call", "ToolCall"},
      {SessionUpdateKind::ToolCallUpdate, "tool_call_update", "ToolCallUpdate"},
      {SessionUpdateKind::CompactingStarted, "compacting_started", "CompactingStarted"},
      {SessionUpdateKind::CompactingDone, "compacting_done", "CompactingDone"},
      {SessionUpdateKind::Plan, "plan", "Plan"},
      {SessionUpdateKind::SlashCommands, "slash_commands", "SlashCommands"},
      {SessionUpdateKind::ConfigOptionUpdate, "config_option_update", "ConfigOptionUpdate"},
      {SessionUpdateKind::ContextReset, "context_reset", "ContextReset"},
      {SessionUpdateKind::SessionInfoUpdate, "session_info_update", "SessionInfoUpdate"},
      {SessionUpdateKind::TokenUsage, "token_usage", "TokenUsage"}}}};
constexpr const auto& enum_table(SessionUpdateKind) { return kSessionUpdateKind; }

static_assert(kSystemMessageLevel.well_formed() && kToolCallStatus.well_formed() && kToolKind.well_formed() &&
              kPlanEntryStatus.well_formed() && kPlanEntryPriority.well_formed() &&
              kSlashCommandCategory.well_formed() && kAssistantRole.well_formed() && kUserRole.well_formed() &&
              kCommitToolOutputMode.well_formed() && kConfigOptionKind.well_formed() && kThemeName.well_formed() &&
              kContentBlockKind.well_formed() && kToolCallContentKind.well_formed() &&
              kUserContentBlockKind.well_formed() && kAssistantContentBlockKind.well_formed() &&
              kMessageKind.well_formed() && kSessionUpdateKind.well_formed());

}  // namespace tavik::protocol
