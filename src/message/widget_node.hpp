#pragma once
// The tree of styled rows that message rendering returns for one message. A node answers two
// questions: how many rows it needs at a width, and how to paint itself into an area (painting
// consumes it). Callers measure at the width they draw at; a taller area leaves the extra rows
// untouched, a shorter one clips. Heights saturate at 65535.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "messages/attachment.hpp"
#include "messages/node_styles.hpp"
#include "messages/system_message.hpp"
#include "messages/thinking.hpp"
#include "messages/tool_result.hpp"
#include "messages/tool_use.hpp"
#include "messages/user_text.hpp"
#include "structureddiff/fallback.hpp"
#include "term/buffer.hpp"
#include "term/text.hpp"

namespace tavik::message {

using messages::NodeStyles;

class WidgetNode;

struct EmptyNode {};
struct ParagraphNode {
  term::Text text;
};
struct BulletParagraphNode {
  term::Text text;
  std::string_view glyph = "●";
  term::Style glyph_style;
  bool blank_row_above = false;
};
struct ThinkingNode {
  messages::ThinkingContent content;
  std::string_view glyph = "·";
  // The lines rendered for one content width; measuring fills it, drawing only reads it.
  mutable std::optional<std::pair<std::uint16_t, term::Text>> cache;
  NodeStyles styles;
  term::Style glyph_style;
  bool redacted = false;
  bool blank_row_above = false;
  // How often the markdown was rendered into the cache (what the cache saves is visible).
  mutable std::uint32_t renders = 0;
};
struct ToolUseNode {
  std::vector<std::string> summary_lines;
  messages::ToolUseOutcome display;
  std::string_view glyph = "●";
  NodeStyles styles;
  term::Style glyph_style;
  bool blank_row_above = false;
};
// One step of a checklist or of an activity.
struct ActivityStep {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::string> tag;
  std::optional<std::string> detail;
  bool spinning = false;
  bool running = false;
  bool failed = false;
};
struct ActivityEmpty {};
struct ActivitySteps {
  std::vector<ActivityStep> steps;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::string> summary_line;
};
struct ActivitySummaryLine {
  std::string title;
  std::vector<std::string> details;
  std::optional<std::string> footer;
  bool running = false;
  bool spinning = false;
  bool dim_title = false;
  bool ellipsis = false;
};
using ActivitySummary = std::variant<ActivityEmpty, ActivitySteps, ActivitySummaryLine>;
// An attachment of the transcript, its words already decided.
struct AttachmentNode {
  messages::AttachmentDisplay display;
  std::string_view glyph = "●";
  NodeStyles styles;
  term::Style glyph_style;
};
// One step of a titled checklist: its state picks a four-column marker.
struct ChecklistStep {
  std::string text;
  std::vector<std::string> details;
  bool completed = false;
  bool failed = false;
  bool running = false;
};
struct ChecklistNode {
  std::string title;
  std::vector<ChecklistStep> steps;
  bool animate = false;
  std::string_view glyph = "●";
  NodeStyles styles;
  term::Style glyph_style;
};
struct ProgressBlockNode {
  ActivitySummary summary;
  std::string_view glyph = "●";
  NodeStyles styles;
  term::Style glyph_style;
  bool animate = false;
};
// A proposed file edit: a header line and the diff of its hunks.
struct FilePreviewNode {
  std::string header;
  std::vector<std::vector<std::string>> hunks;
  std::string_view glyph = "●";
  NodeStyles styles;
  term::Style glyph_style;
};
struct SystemNoticeNode {
  messages::common::SystemMessageView view;
  NodeStyles styles;
};
struct UserTextNode {
  messages::user_text::UserTextKind kind;
  std::string_view glyph = "❯";
  NodeStyles styles;
  term::Style glyph_style;
  bool blank_row_above = false;
};
struct PlanBoxNode {
  std::string plan;
  std::string_view glyph = "❯";
  NodeStyles styles;
  term::Style glyph_style;
};
struct ToolResultNode {
  std::string content;
  messages::common::ToolResultKind kind;
  std::string_view glyph = "↳";
  NodeStyles styles;
  term::Style glyph_style;
};
struct StackNode {
  std::vector<WidgetNode> children;
};

class WidgetNode {
 public:
  using Variant = std::variant<EmptyNode, ParagraphNode, BulletParagraphNode, ThinkingNode, ToolUseNode, AttachmentNode, ChecklistNode,
                               ProgressBlockNode, FilePreviewNode, SystemNoticeNode, UserTextNode, PlanBoxNode,
                               ToolResultNode, StackNode>;

  WidgetNode() : node_(EmptyNode{}) {}
  template <class T>
  WidgetNode(T node) : node_(std::move(node)) {}  // NOLINT: every payload is a node

  std::uint16_t height(std::uint16_t width) const;
  void render(term::Rect area, term::Buffer& buffer) &&;

  const Variant& variant() const { return node_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&node_);
  }

 private:
  Variant node_;
};

// ---- Per-variant operations (reached through WidgetNode) -----------------------------------------

namespace widget_subtree {

std::uint16_t thinking_height(const ThinkingNode& node, std::uint16_t width);
void render_thinking(ThinkingNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t tool_use_height(const ToolUseNode& node, std::uint16_t width);
void render_tool_use(ToolUseNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t tool_result_height(const ToolResultNode& node, std::uint16_t width);
void render_tool_result(ToolResultNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t user_text_height(const UserTextNode& node, std::uint16_t width);
void render_user_text(UserTextNode node, term::Rect area, term::Buffer& buffer);
term::Text user_text_lines(const UserTextNode& node, std::uint16_t content_width);
std::uint16_t plan_box_height(const PlanBoxNode& node, std::uint16_t width);
void render_plan_box(PlanBoxNode node, term::Rect area, term::Buffer& buffer);
term::Text plan_lines(std::string_view plan, const NodeStyles& styles);
std::uint16_t system_notice_height(const SystemNoticeNode& node, std::uint16_t width);
void render_system_notice(SystemNoticeNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t progress_block_height(const ProgressBlockNode& node, std::uint16_t width);
void render_progress_block(ProgressBlockNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t checklist_height(const ChecklistNode& node);
std::uint16_t attachment_height(const AttachmentNode& node, std::uint16_t width);
void render_attachment(AttachmentNode node, term::Rect area, term::Buffer& buffer);
void render_checklist(ChecklistNode node, term::Rect area, term::Buffer& buffer);
std::uint16_t file_preview_height(const FilePreviewNode& node, std::uint16_t width);
void render_file_preview(FilePreviewNode node, term::Rect area, term::Buffer& buffer);

// "(Ctrl+O to expand)": the expand hint as every other hint of the interface forms it.
std::string expand_hint();

}  // namespace widget_subtree

namespace layout {
// Collapsed or expanded thinking as lines for a content width.
term::Text render_thinking_lines(const messages::ThinkingContent& content, const NodeStyles& styles,
                                 std::uint16_t width);
}  // namespace layout

}  // namespace tavik::message
