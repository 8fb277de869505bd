#pragma once
// One message of the conversation as the terminal interface hands it to message rendering.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message/widget_node.hpp"
#include "messages/attachment.hpp"
#include "messages/collapse_accumulator.hpp"
#include "messages/system_message.hpp"

namespace tavik::message {

// The file change a tool call proposes.
struct DiffContent {
  std::string path;
  std::optional<std::string> old_text;
  std::string new_text;
};

struct UserToolResultBlock {
  std::optional<std::string> tool_name;  // the answered tool use's name; none without one
  std::optional<std::string> text;
  bool is_error = false;
};
struct UserTextBlock {
  std::string text;
};
struct UserImageBlock {
  std::optional<std::string> source;
};
using UserBlock = std::variant<UserToolResultBlock, UserTextBlock, UserImageBlock>;

struct ToolUseItem {
  std::vector<std::string> summary;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> detail;
  std::optional<DiffContent> diff;
};
struct TextItem {
  std::string text;
};
struct RedactedThinkingItem {
  std::optional<std::string> data;
};
struct ThinkingItem {
  std::optional<std::string> text;
};
struct NoteItem {
  std::string text;
};
struct AdvisorItem {
  std::string text;
};
// Items the transcript carries but message rendering never draws.
struct UndrawnItem {
  std::string text;
};
using AssistantItem =
    std::variant<ToolUseItem, TextItem, RedactedThinkingItem, ThinkingItem, NoteItem, AdvisorItem, UndrawnItem>;

using messages::TranscriptAttachment;

struct ToolGroupStep {
  std::string text;
  std::vector<std::string> details;
  std::optional<std::string> note;
  bool completed = false;
  bool failed = false;
  bool running = false;
};
struct ToolGroup {
  std::string title;
  std::vector<ToolGroupStep> steps;
  bool animate = false;
};

struct UserView {
  std::string id;
  std::vector<UserBlock> blocks;
  std::vector<std::optional<std::string>> image_paste_ids;
  std::optional<std::string> plan_content;
  std::optional<std::string> timestamp;
  bool is_compact_summary = false;
};
struct AssistantView {
  std::string id;
  std::vector<AssistantItem> items;
  // The row reports a failed model request (stored marked as an API error), not a model answer:
  // only then are its texts read as the provider's known messages.
  bool is_api_error = false;
};
struct AttachmentView {
  std::optional<TranscriptAttachment> attachment;
};
struct SystemView {
  std::optional<std::string> content;
  std::optional<std::string> subtype;
  std::optional<std::string> level;
  std::optional<messages::common::StopHookSummary> notice;
  // 0 compact boundary, 1 micro-compact boundary, 2 local command, 3 any other subtype.
  std::uint8_t subtype_code = 3;
};
struct ToolGroupView {
  std::optional<ToolGroup> group;
};
// A run of look-only tool uses folded into one activity line, as its accumulator finished it.
struct CollapsedGroupView {
  std::optional<messages::collapse_grouping::CollapseSummary> group;
};
using MessageViewKind =
    std::variant<UserView, AssistantView, AttachmentView, SystemView, ToolGroupView, CollapsedGroupView>;

struct MessageView {
  std::vector<std::string> in_progress_tool_use_ids;
  std::vector<std::string> failed_tool_use_ids;
  std::optional<std::string> expanded_thinking_key;
  MessageViewKind kind;
  std::uint64_t clock_ms = 0;
  std::uint16_t width = 0;
  bool add_margin = false;
  bool verbose = false;
  bool is_transcript_mode = false;
  bool collapse_thinking = false;
  bool show_thinking_hint = false;
};

}  // namespace tavik::message
