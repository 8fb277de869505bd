/*
 * Measures and paints message nodes by dispatching on the alternative a WidgetNode holds.
 * Paragraphs, bullets and stacks are handled here, while the other kinds with content go to the
 * widget_subtree functions. Stacks recurse through the public height and render, so a child's
 * measured height decides where its next sibling starts. Measuring and painting must therefore
 * agree on wrapping, gutters and blank rows, or siblings overlap or leave gaps. Painting moves the
 * payload out, so a node has to be measured first.
 */
#include "message/widget_node.hpp"

#include <algorithm>

#include "message/layout.hpp"
#include "message/shared.hpp"
#include "protocol/tagged_union.hpp"
#include "term/paragraph.hpp"

namespace tavik::message {
namespace {

using term::sat_add;

std::uint16_t paragraph_height(const ParagraphNode& n, std::uint16_t width) {
  // An empty paragraph still takes one row, and width 0 returns before any wrapping is computed.
  if (width == 0 || n.text.lines.empty()) return 1;
  return std::max<std::uint16_t>(layout::text_rows(n.text, width), 1);
}

std::uint16_t bullet_height(const BulletParagraphNode& n, std::uint16_t width) {
  // The text wraps in the content column that render_bullet paints into, so it is measured at that
  // width rather than the full one.
  const std::uint16_t cw = layout::content_width(width);
  const std::uint16_t rows = n.text.lines.empty() ? 1 : std::max<std::uint16_t>(layout::text_rows(n.text, cw), 1);
  // Three text rows with a blank row above give 4; at 65535 the sum stays there instead of
  // wrapping to 0.
  return n.blank_row_above ? sat_add(rows, 1) : rows;
}

void render_bullet(BulletParagraphNode n, term::Rect area, term::Buffer& buffer) {
  const auto [gutter, content] = layout::split_gutter(area);
  if (content.is_empty()) return;
  const std::uint16_t top = n.blank_row_above ? sat_add(content.y, 1) : content.y;
  const std::uint16_t bottom = content.bottom();
  // A one-row area with a blank row above leaves top equal to bottom, so not even the glyph is
  // drawn. The check also keeps bottom - top from wrapping around below.
  if (top >= bottom) return;
  layout::render_glyph_row(gutter, top, n.glyph, n.glyph_style, buffer);
  shared::render_text(term::Rect{content.x, top, content.width, std::uint16_t(bottom - top)}, buffer,
                      std::move(n.text));
}

std::uint16_t stack_height(const StackNode& n, std::uint16_t width) {
  std::uint16_t h = 0;
  for (const WidgetNode& c : n.children) h = sat_add(h, c.height(width));
  return h;
}

void render_stack(StackNode n, term::Rect area, term::Buffer& buffer) {
  const std::uint16_t bottom = area.bottom();
  std::uint16_t cursor = area.y;
  for (WidgetNode& child : n.children) {
    // Children past the bottom are skipped, and the subtraction below stays positive.
    if (cursor >= bottom) break;
    // Has to come before the render call, which consumes the child.
    const std::uint16_t h = child.height(area.width);
    // The child is offered all remaining rows, not just h. With y 5 and 10 rows, a first child of
    // height 4 gets all 10, and the second starts at 9 with 6.
    std::move(child).render(term::Rect{area.x, cursor, area.width, std::uint16_t(bottom - cursor)}, buffer);
    cursor = sat_add(cursor, h);
  }
}

}  // namespace

std::uint16_t WidgetNode::height(std::uint16_t width) const {
  using namespace widget_subtree;
  // There is no catch-all case, so a new alternative in Variant does not compile until it is given
  // a height here and a painter in render.
  return std::visit(protocol::Overloaded{
                        [](const EmptyNode&) { return std::uint16_t(0); },
                        [&](const ParagraphNode& n) { return paragraph_height(n, width); },
                        [&](const BulletParagraphNode& n) { return bullet_height(n, width); },
                        [&](const ThinkingNode& n) { return thinking_height(n, width); },
                        [&](const ToolUseNode& n) { return tool_use_height(n, width); },
                        [&](const AttachmentNode& n) { return attachment_height(n, width); },
                        [&](const ChecklistNode& n) { return checklist_height(n); },
                        [&](const ProgressBlockNode& n) { return progress_block_height(n, width); },
                        [&](const FilePreviewNode& n) { return file_preview_height(n, width); },
                        [&](const SystemNoticeNode& n) { return system_notice_height(n, width); },
                        [&](const UserTextNode& n) { return user_text_height(n, width); },
                        [&](const PlanBoxNode& n) { return plan_box_height(n, width); },
                        [&](const ToolResultNode& n) { return tool_result_height(n, width); },
                        [&](const StackNode& n) { return stack_height(n, width); },
                    },
                    node_);
}

// Callable only on an rvalue, because the visitor moves the payload out; an empty area returns
// before that happens.
void WidgetNode::render(term::Rect area, term::Buffer& buffer) && {
  if (area.is_empty()) return;
  using namespace widget_subtree;
  std::visit(protocol::Overloaded{
                 [](EmptyNode&) {},
                 [&](ParagraphNode& n) {
                   term::Paragraph(std::move(n.text)).wrap(true).alignment(term::Alignment::Left).render(area, buffer);
                 },
                 [&](BulletParagraphNode& n) { render_bullet(std::move(n), area, buffer); },
                 [&](ThinkingNode& n) { render_thinking(std::move(n), area, buffer); },
                 [&](ToolUseNode& n) { render_tool_use(std::move(n), area, buffer); },
                 [&](AttachmentNode& n) { render_attachment(std::move(n), area, buffer); },
                 [&](ChecklistNode& n) { render_checklist(std::move(n), area, buffer); },
                 [&](ProgressBlockNode& n) { render_progress_block(std::move(n), area, buffer); },
                 [&](FilePreviewNode& n) { render_file_preview(std::move(n), area, buffer); },
                 [&](SystemNoticeNode& n) { render_system_notice(std::move(n), area, buffer); },
                 [&](UserTextNode& n) { render_user_text(std::move(n), area, buffer); },
                 [&](PlanBoxNode& n) { render_plan_box(std::move(n), area, buffer); },
                 [&](ToolResultNode& n) { render_tool_result(std::move(n), area, buffer); },
                 [&](StackNode& n) { render_stack(std::move(n), area, buffer); },
             },
             node_);
}

}  // namespace tavik::message
