#pragma once
// A finished transcript entry projected into the input of the message renderer: one item per
// content block, plus the settings the renderer needs (width, detail, visible thinking, which
// tool calls are still running or failed), and the one road by which a projection is laid out and
// drawn: the message renderer's widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message/message_view.hpp"
#include "protocol/transcript_row.hpp"
#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"

namespace tavik::tui {

struct BlockDiff {
  std::string path;
  std::optional<std::string> old_text;
  std::string new_text;
  friend bool operator==(const BlockDiff&, const BlockDiff&) = default;
};

struct TextItem {
  std::string text;
  friend bool operator==(const TextItem&, const TextItem&) = default;
};
struct ThinkingItem {
  std::string text;
  bool hidden = false;  // another block holds the visible-thinking key
  friend bool operator==(const ThinkingItem&, const ThinkingItem&) = default;
};
struct RedactedThinkingItem {
  std::optional<std::string> data;
  friend bool operator==(const RedactedThinkingItem&, const RedactedThinkingItem&) = default;
};
struct ToolUseItem {
  std::vector<std::string> lines;
  std::string id;
  std::string name;
  std::optional<std::string> summary;
  std::optional<BlockDiff> diff;
  friend bool operator==(const ToolUseItem&, const ToolUseItem&) = default;
};
struct ImageItem {
  friend bool operator==(const ImageItem&, const ImageItem&) = default;
};
struct ToolResultItem {
  std::string tool_use_id;
  std::string text;
  bool is_error = false;
  std::optional<std::string> tool_name = std::nullopt;  // of the call it answers; none when the call is unknown
  friend bool operator==(const ToolResultItem&, const ToolResultItem&) = default;
};

using ProjectedBlock =
    std::variant<TextItem, ThinkingItem, RedactedThinkingItem, ToolUseItem, ImageItem, ToolResultItem>;

enum class ProjectedKind : std::uint8_t { User, Assistant, Attachment, System };

struct ProjectedMessage {
  ProjectedKind kind = ProjectedKind::Assistant;
  std::string uuid;
  std::string timestamp;
  std::vector<ProjectedBlock> items;
  // User rows.
  std::vector<std::string> image_paste_ids;
  std::optional<std::string> plan_content;
  bool is_compact_summary = false;
  // Assistant rows.
  std::optional<std::string> advisor_model;
  bool is_api_error = false;  // the row reports a failed model request
  // A run of sub-agents, drawn as one checklist in the compact view.
  std::optional<message::ToolGroup> tool_group;
  // A run of look-only tool uses, folded into its activity line by the message renderer.
  std::optional<messages::collapse_grouping::CollapseSummary> collapsed_group;
  // Attachment rows: the stored attachment, read into its kind when it is drawn.
  json::Value attachment;
  // System rows: 0 compact boundary, 1 micro-compact boundary, 2 local command, 3 other.
  std::uint8_t subtype_code = 3;
  std::string subtype;
  std::optional<std::string> level;
  std::optional<std::string> content;
  // Render settings.
  std::uint16_t width = 0;
  bool leading_gap = false;
  bool compact = false;
  bool expanded = false;
  std::optional<std::string> thinking_key;
  std::vector<std::string> pending_tool_ids;
  std::vector<std::string> failed_tool_ids;
  bool collapse_thinking = false;
  std::uint64_t clock_ms = 0;
};

namespace tool_helpers {
// One assistant block as a render item; none for a block of an unknown kind.
std::optional<ProjectedBlock> project_assistant_block(const protocol::AssistantContentBlock& block,
                                                      std::uint8_t detail);
}  // namespace tool_helpers

namespace transcript {
// The one meta user row that is drawn all the same: the report of background work that ended,
// which the program sent the model as a turn of its own (drawn as the report's summary). A
// finished background shell command leaves no other trace in the transcript, and a resumed
// conversation knows a background agent ended only from this row; dropped, the work would end
// unseen and the reply after it would read as the model speaking unasked. Every other meta row (a
// compaction's summary among them: its boundary row and the live notice mark the compaction) is
// the model's alone.
bool is_shown_meta(const protocol::UserMessage& message);
// None for a meta user row (other than those `is_shown_meta` keeps) and for the unrecognised kind.
std::optional<ProjectedMessage> project_entry(const protocol::Message& entry, std::uint16_t width, std::uint8_t verbose,
                                              bool leading_gap, const std::optional<std::string>& thinking_key,
                                              bool plain_system_rows, std::uint64_t clock_ms);
}  // namespace transcript

namespace transcript {
// Lays the projection out once through the message renderer at `area.width` and returns its rows
// (at most `area.height`); with `draw`, also clears those rows and draws the message into them.
std::uint16_t render_projected(const ProjectedMessage& message, term::Rect area, term::Buffer& buf, bool draw);
}  // namespace transcript

}  // namespace tavik::tui
