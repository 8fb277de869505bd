/*
 * Turns a stored transcript entry into the message renderer's input, then draws it. project_entry
 * copies the entry into a ProjectedMessage, sending assistant blocks through
 * project_assistant_block, where a tool call gathers its text lines. render_projected maps that
 * projection to a message view, lays it out at the area's width and, when asked, paints it. The
 * detail level steers the first stage, 0 for the compact view and 2 for the full one, and
 * afterwards survives only as flags. A change of detail therefore needs a new projection, since
 * the tool lines are already cut by then.
 */
#include "tui/render/projection.hpp"

#include <algorithm>

#include "message/render.hpp"
#include "message/shared.hpp"
#include "messages/attachment_record.hpp"
#include "messages/system_message.hpp"
#include "messages/system_rows.hpp"
#include "messages/user_text.hpp"
#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "tui/render/agent_report.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/message_items.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/result_lines.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/state/user_text.hpp"
#include "design-system/shortcut_hint.hpp"

namespace tavik::tui {

namespace {

using namespace protocol;

std::optional<json::Value> as_object(const std::optional<json::Value>& v) {
  if (v && v->is_object()) return v;
  return std::nullopt;
}

// Lines are gathered in a fixed order: the arguments of a deferred call, title, content,
// locations, then a summary of the output. Detail 2 adds the arguments and keeps all content, 0
// cuts the content, and 1 cuts it too and leaves out locations and output.
ToolUseItem project_tool_use(const AssistantToolUseBlock& b, std::uint8_t detail) {
  ToolUseItem item;
  item.id = b.id;
  item.name = b.name;
  // Only item.name changes here. The tests further down compare b.name, so they still see the
  // wrapper's own name.
  if (b.name == "InvokeDeferredTool" && b.input.is_object())
    if (auto it = b.input.find("tool_name"); it != b.input.end() && it->is_string())
      // The model names the tool: its hidden and reordering characters are shown as escapes.
      item.name = text::escape_format_characters(it->get_ref<const std::string&>());
  if (b.input.is_object() && !b.input.empty())
    // Shown with its hidden and reordering characters as escapes, as the live row shows it.
    item.summary = text::escape_format_characters(
        b.status ? tool_helpers::block_args_summary(b.name, b.input) : tool_helpers::fields_summary(b.input));
  if (b.tool_call_content)
    for (const auto& c : *b.tool_call_content)
      if (const auto* d = c.get_if<DiffContent>()) {
        // The item has room for one diff, so the first in the content wins and the search stops.
        item.diff = BlockDiff{d->path, d->old_text, d->new_text};
        break;
      }

  std::vector<std::string> lines;
  if (detail == 2 && b.name == "Agent") {
    std::optional<json::Value> input = b.input.is_object() ? std::optional<json::Value>(b.input) : std::nullopt;
    auto report = workflow_progress::agent_report_lines(input, as_object(b.raw_output), b.tool_call_content);
    // A report replaces the usual lines altogether, while the id, name, summary and diff set above
    // stay. An empty report falls through to the ordinary gathering below.
    if (!report.empty()) {
      item.lines = std::move(report);
      return item;
    }
  }
  if (detail == 2 && b.name == "InvokeDeferredTool" && b.input.is_object())
    if (auto args = transcript::argument_lines(b.input))
      for (std::string_view l : edit_diff::text_lines(*args)) lines.emplace_back(l);
  if (b.title) {
    if (b.input.is_object()) {
      // A title equal to the argument summary would say the same thing twice, so it is left out.
      // Without an object input there is no summary to compare with, and a non-empty title is
      // kept.
      if (*b.title != tool_helpers::block_args_summary(b.name, b.input)) lines.push_back(*b.title);
    } else if (!b.title->empty()) {
      lines.push_back(*b.title);
    }
  }
  if (b.tool_call_content) {
    auto content = tool_helpers::content_lines(*b.tool_call_content);
    const std::size_t n = content.size();
    // Seven content lines give four and a count of +3 unless the detail is full. Exactly four give
    // no count line, so n - 4 below cannot wrap around.
    const std::size_t keep = detail == 2 ? n : std::min<std::size_t>(n, 4);
    for (std::size_t i = 0; i < keep; ++i) lines.push_back(content[i]);
    if (detail != 2 && n >= 5) {
      std::string more = "\u2026 +" + std::to_string(n - 4) + " lines";
      if (detail == 0) more += " (" + design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")";
      lines.push_back(std::move(more));
    }
  }
  if (detail != 1) {
    const json::Value* out = b.raw_output && b.raw_output->is_object() ? &*b.raw_output : nullptr;
    bool image = false;
    if (b.name == "Read" && out) {
      auto t = out->find("type");
      auto f = out->find("file");
      // An image read drops both its locations and its output summary. A missing key is passed as
      // a null pointer, since the end iterator must not be dereferenced.
      image = tool_helpers::is_image_payload(t != out->end() ? &*t : nullptr, f != out->end() ? &*f : nullptr);
    }
    if (b.locations && !image)
      for (const auto& loc : *b.locations)
        lines.push_back(loc.path + (loc.line ? ":" + std::to_string(*loc.line) : std::string()));
    if (out && !image) {
      bool gen = b.name == "image_generation" || b.name == "ImageGeneration";
      json::Value shown = *out;
      if (gen) shown.erase("status");
      std::string s = tool_helpers::block_args_summary(b.name, shown);
      if (!s.empty()) lines.push_back(std::move(s));
    }
  }
  // Blank lines are dealt with only now, after the cut, so blank content lines have already
  // counted toward the four kept and the number in the hint.
  item.lines = measure_render::drop_blank_lines(std::move(lines), detail == 2);
  return item;
}

}  // namespace

namespace tool_helpers {

// Only the tool-use handler looks at detail. A thinking item leaves here with hidden still false,
// and project_entry settles it.
std::optional<ProjectedBlock> project_assistant_block(const AssistantContentBlock& block, std::uint8_t detail) {
  return std::visit(
      Overloaded{
          [](const AssistantTextBlock& b) -> std::optional<ProjectedBlock> { return TextItem{b.text}; },
          [](const AssistantThinkingBlock& b) -> std::optional<ProjectedBlock> { return ThinkingItem{b.thinking}; },
          [](const AssistantRedactedThinkingBlock& b) -> std::optional<ProjectedBlock> {
            return RedactedThinkingItem{b.data};
          },
          [&](const AssistantToolUseBlock& b) -> std::optional<ProjectedBlock> { return project_tool_use(b, detail); },
          [](const AssistantGeneratedImageBlock& b) -> std::optional<ProjectedBlock> {
            // A generated image becomes plain text, so it needs no item kind of its own. With an
            // empty media type and a saved path of out.png the text is two lines, "Generated image
            // (image/png)" and "Saved to: out.png".
            std::string t =
                "Generated image (" + (b.media_type.empty() ? std::string("image/png") : b.media_type) + ")";
            if (b.saved_path) t += "\nSaved to: " + *b.saved_path;
            if (b.revised_prompt && !text::is_blank(*b.revised_prompt)) t += "\nPrompt: " + *b.revised_prompt;
            return TextItem{std::move(t)};
          },
          [](const AssistantOtherBlock&) -> std::optional<ProjectedBlock> { return std::nullopt; }},
      block.value);
}

}  // namespace tool_helpers

namespace transcript {

bool is_shown_meta(const protocol::UserMessage& m) {
  if (m.message.content.empty()) return false;
  // Only the first block counts, and its text must begin with the tag itself: leading blanks fail
  // the test. The prefix test comes first and spares other meta rows the parse, which must succeed
  // as well.
  const auto* t = m.message.content.front().get_if<UserTextBlock>();
  return t && t->text.starts_with("<task-notification>") &&
         messages::user_text::parse_task_notification(t->text, false).has_value();
}

std::optional<ProjectedMessage> project_entry(const Message& entry, std::uint16_t width, std::uint8_t verbose,
                                              bool leading_gap, const std::optional<std::string>& thinking_key,
                                              bool plain_system_rows, std::uint64_t clock_ms) {
  ProjectedMessage p;
  p.width = width;
  p.leading_gap = leading_gap;
  p.compact = verbose == 0;
  // At detail 1 both flags stay false unless plain system rows are asked for. Those force the
  // expanded flag alone: the blocks are still projected with the caller's own detail, so at detail
  // 0 both flags are true.
  p.expanded = verbose == 2 || plain_system_rows;
  // The word "no-thinking" is a marker, not a key, so the renderer gets no key for it. The check
  // per block below uses the argument itself and thus still sees the marker.
  if (thinking_key && *thinking_key != "no-thinking") p.thinking_key = thinking_key;
  p.clock_ms = clock_ms;
  bool ok = std::visit(
      Overloaded{[&](const UserMessage& m) {
                   // A background task's report stays on screen: without it a finished background
                   // command would end unseen by the user (see `is_shown_meta`).
                   if (m.is_meta.value_or(false) && !is_shown_meta(m)) return false;
                   p.kind = ProjectedKind::User;
                   p.uuid = m.uuid;
                   p.timestamp = m.timestamp;
                   p.plan_content = m.plan_content;
                   p.is_compact_summary = m.is_compact_summary.value_or(false);
                   if (m.image_paste_ids)
                     for (auto id : *m.image_paste_ids) p.image_paste_ids.push_back(std::to_string(id));
                   for (const auto& b : m.message.content) {
                     std::visit(
                         Overloaded{[&](const UserTextBlock& t) { p.items.push_back(TextItem{t.text}); },
                                    [&](const UserImageBlock&) { p.items.push_back(ImageItem{}); },
                                    [&](const UserToolResultBlock& r) {
                                      p.items.push_back(ToolResultItem{r.tool_use_id, message_plain_text(r.content),
                                                                       r.is_error.value_or(false), r.tool_name});
                                    }},
                         b.value);
                   }
                   return true;
                 },
                 [&](const AssistantMessage& m) {
                   p.kind = ProjectedKind::Assistant;
                   p.uuid = m.uuid;
                   p.timestamp = m.timestamp;
                   p.advisor_model = m.advisor_model;
                   p.is_api_error = m.is_api_error_message.value_or(false);
                   bool thinking = false;
                   // The index counts content blocks, not items. A block of an unknown kind yields
                   // no item but still uses up a position: in an entry of such a block and then a
                   // thought, the thought is item 0 yet must be looked up as block 1.
                   for (std::size_t i = 0; i < m.message.content.size(); ++i) {
                     const auto& b = m.message.content[i];
                     if (auto item = tool_helpers::project_assistant_block(b, verbose)) {
                       // The message renderer hides thinking by the key only in its detailed mode,
                       // where the interface never gives a key: left to it, the compact view would
                       // show every older thought drawn by this road (a thought sealed on its own
                       // while the turn ran, say), not only the one the key names, nor none after
                       // "no-thinking". So the interface settles it here, as the tool-call road
                       // does, by the block's position in the entry.
                       if (auto* t = std::get_if<ThinkingItem>(&*item))
                         t->hidden = transcript::is_thinking_hidden(thinking_key, m.uuid, i);
                       p.items.push_back(std::move(*item));
                     }
                     // Redacted thinking does not set this, so an entry whose only thoughts are
                     // redacted is not marked for collapsing.
                     thinking = thinking || b.is<AssistantThinkingBlock>();
                     // A call without a status lands in neither list, and so does one that is
                     // neither running nor failed.
                     if (const auto* u = b.get_if<AssistantToolUseBlock>(); u && u->status) {
                       if (is_running(*u->status)) p.pending_tool_ids.push_back(u->id);
                       if (*u->status == ToolSegmentStatus::Failed) p.failed_tool_ids.push_back(u->id);
                     }
                   }
                   p.collapse_thinking = verbose == 0 && thinking && !plain_system_rows;
                   return true;
                 },
                 [&](const AttachmentRow& m) {
                   p.kind = ProjectedKind::Attachment;
                   p.uuid = m.uuid;
                   p.timestamp = m.timestamp;
                   p.attachment = m.attachment;
                   return true;
                 },
                 [&](const SystemMessage& m) {
                   p.kind = ProjectedKind::System;
                   p.uuid = m.uuid;
                   p.timestamp = m.timestamp;
                   p.subtype = m.subtype;
                   p.subtype_code = m.subtype == "compact_boundary"        ? 0
                                    : m.subtype == "microcompact_boundary" ? 1
                                    : m.subtype == "local_command"         ? 2
                                                                           : 3;
                   if (m.level) p.level = std::string(enum_table(*m.level).wire_name(*m.level));
                   p.content = m.content;
                   return true;
                 },
                 [](const UnknownRow&) { return false; }},
      entry.value);
  if (!ok) return std::nullopt;
  return p;
}

}  // namespace transcript

namespace {

// The projected entry as the message renderer's view.
message::MessageView message_view_of(const ProjectedMessage& m) {
  message::MessageView v;
  v.in_progress_tool_use_ids = m.pending_tool_ids;
  v.failed_tool_use_ids = m.failed_tool_ids;
  v.expanded_thinking_key = m.thinking_key;
  v.clock_ms = m.clock_ms;
  v.width = m.width;
  v.add_margin = m.leading_gap;
  v.verbose = m.expanded;
  v.is_transcript_mode = m.expanded;
  v.collapse_thinking = m.collapse_thinking;
  v.show_thinking_hint = m.compact;
  // A group takes the place of the entry's own content: the view returns with the settings above
  // filled in and the items unread. project_entry sets neither group, so its result reaches the
  // switch unless a caller adds one.
  if (m.tool_group) {
    v.kind = message::ToolGroupView{m.tool_group};
    return v;
  }
  if (m.collapsed_group) {
    v.kind = message::CollapsedGroupView{m.collapsed_group};
    return v;
  }
  switch (m.kind) {
    case ProjectedKind::User: {
      message::UserView u;
      u.id = m.uuid;
      for (const auto& item : m.items) {
        if (const auto* t = std::get_if<TextItem>(&item))
          u.blocks.push_back(message::UserTextBlock{t->text});
        else if (std::holds_alternative<ImageItem>(item))
          u.blocks.push_back(message::UserImageBlock{});
        else if (const auto* r = std::get_if<ToolResultItem>(&item))
          u.blocks.push_back(message::UserToolResultBlock{r->tool_name, r->text, r->is_error});
      }
      for (const auto& id : m.image_paste_ids) u.image_paste_ids.emplace_back(id);
      u.plan_content = m.plan_content;
      u.timestamp = m.timestamp;
      u.is_compact_summary = m.is_compact_summary;
      v.kind = std::move(u);
      break;
    }
    case ProjectedKind::Assistant: {
      message::AssistantView a;
      a.id = m.uuid;
      a.is_api_error = m.is_api_error;
      for (const auto& item : m.items) {
        if (const auto* t = std::get_if<TextItem>(&item)) {
          a.items.push_back(message::TextItem{t->text});
        } else if (const auto* k = std::get_if<ThinkingItem>(&item)) {
          // A thinking item without text is the renderer's hidden thought: it takes no row.
          a.items.push_back(k->hidden ? message::ThinkingItem{std::nullopt} : message::ThinkingItem{k->text});
        } else if (const auto* r = std::get_if<RedactedThinkingItem>(&item)) {
          a.items.push_back(message::RedactedThinkingItem{r->data});
        } else if (const auto* u = std::get_if<ToolUseItem>(&item)) {
          message::ToolUseItem t;
          // The names cross over here: the item's lines become the renderer's summary, and the
          // item's summary becomes its detail.
          t.summary = u->lines;
          t.id = u->id;
          t.name = u->name;
          t.detail = u->summary;
          if (u->diff) t.diff = message::DiffContent{u->diff->path, u->diff->old_text, u->diff->new_text};
          a.items.push_back(std::move(t));
        }
      }
      v.kind = std::move(a);
      break;
    }
    case ProjectedKind::Attachment: {
      message::AttachmentView at;
      // The record is read anew on each call, so measuring and then drawing an attachment reads it
      // twice.
      at.attachment = messages::attachment_from_record(m.attachment);
      v.kind = std::move(at);
      break;
    }
    case ProjectedKind::System: {
      message::SystemView s;
      s.content = m.content;
      s.subtype = m.subtype;
      s.level = m.level;
      s.subtype_code = m.subtype_code;
      if (m.content && m.subtype == messages::common::kStopHookSummarySubtype)
        s.notice = messages::common::stop_hook_summary_of(*m.content);
      v.kind = std::move(s);
      break;
    }
  }
  return v;
}

}  // namespace

namespace transcript {

std::uint16_t render_projected(const ProjectedMessage& m, term::Rect area, term::Buffer& buf, bool draw) {
  if (area.is_empty()) return 0;
  // Measuring and drawing share this layout and differ only in the step below. The layout uses
  // area.width, whereas the view carries the width given to project_entry.
  message::shared::RenderedMessage rendered =
      message::render::render_message(message_view_of(m), message::render::theme_colors(), area.width);
  // A message of 12 rows in an area of 5 reports 5. The height must be read before the move below
  // gives the layout away.
  const std::uint16_t rows = std::min(rendered.height(area.width), area.height);
  if (draw && rows > 0) {
    clear_area({area.x, area.y, area.width, rows}, buf);
    message::shared::render_boxed_section(std::move(rendered), {area.x, area.y, area.width, rows}, buf);
  }
  return rows;
}

}  // namespace transcript

}  // namespace tavik::tui
