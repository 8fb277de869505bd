#include "tui/render/projection.hpp"

#include "message/markdown_render.hpp"
#include "platform/text/text.hpp"
#include "term/paragraph.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui {

namespace {

using namespace protocol;

std::optional<json::Value> as_object(const std::optional<json::Value>& v) {
  if (v && v->is_object()) return v;
  return std::nullopt;
}

ToolUseItem project_tool_use(const AssistantToolUseBlock& b, std::uint8_t detail) {
  ToolUseItem item;
  item.id = b.id;
  item.name = b.name;
  if (b.name == "InvokeDeferredTool" && b.input.is_object())
    if (auto it = b.input.find("tool_name"); it != b.input.end() && it->is_string()) item.name = it->get<std::string>();
  if (b.input.is_object() && !b.input.empty())
    item.summary = b.status ? tool_helpers::block_args_summary(b.name, b.input) : tool_helpers::fields_summary(b.input);
  if (b.tool_call_content)
    for (const auto& c : *b.tool_call_content)
      if (const auto* d = c.get_if<DiffContent>()) {
        item.diff = BlockDiff{d->path, d->old_text, d->new_text};
        break;
      }

  std::vector<std::string> lines;
  if (detail == 2 && b.name == "Agent") {
    std::optional<json::Value> input = b.input.is_object() ? std::optional<json::Value>(b.input) : std::nullopt;
    auto report = workflow_progress::agent_report_lines(input, as_object(b.raw_output), b.tool_call_content);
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
      if (*b.title != tool_helpers::block_args_summary(b.name, b.input)) lines.push_back(*b.title);
    } else if (!b.title->empty()) {
      lines.push_back(*b.title);
    }
  }
  if (b.tool_call_content) {
    auto content = tool_helpers::content_lines(*b.tool_call_content);
    const std::size_t n = content.size();
    const std::size_t keep = detail == 2 ? n : std::min<std::size_t>(n, 4);
    for (std::size_t i = 0; i < keep; ++i) lines.push_back(content[i]);
    if (detail != 2 && n >= 5) {
      std::string more = "\u2026 +" + std::to_string(n - 4) + " lines";
      if (detail == 0) more += " (" + key_hint_text("ctrl+o", "expand") + ")";
      lines.push_back(std::move(more));
    }
  }
  if (detail != 1) {
    const json::Value* out = b.raw_output && b.raw_output->is_object() ? &*b.raw_output : nullptr;
    bool image = false;
    if (b.name == "Read" && out) {
      auto t = out->find("type");
      auto f = out->find("file");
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
  item.lines = measure_render::drop_blank_lines(std::move(lines), detail == 2);
  return item;
}

}  // namespace

namespace tool_helpers {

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

std::optional<ProjectedMessage> project_entry(const Message& entry, std::uint16_t width, std::uint8_t verbose,
                                              bool leading_gap, const std::optional<std::string>& thinking_key,
                                              bool plain_system_rows, std::uint64_t clock_ms) {
  ProjectedMessage p;
  p.width = width;
  p.leading_gap = leading_gap;
  p.compact = verbose == 0;
  p.expanded = verbose == 2 || plain_system_rows;
  if (thinking_key && *thinking_key != "no-thinking") p.thinking_key = thinking_key;
  p.clock_ms = clock_ms;
  bool ok = std::visit(
      Overloaded{[&](const UserMessage& m) {
                   if (m.is_meta.value_or(false)) return false;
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
                                                                       r.is_error.value_or(false)});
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
                   bool thinking = false;
                   for (const auto& b : m.message.content) {
                     if (auto item = tool_helpers::project_assistant_block(b, verbose))
                       p.items.push_back(std::move(*item));
                     thinking = thinking || b.is<AssistantThinkingBlock>();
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
                   const json::Value& a = m.attachment;
                   if (a.is_object() && a.value("type", json::Value()) == "directory") {
                     for (const char* k : {"displayPath", "path"})
                       if (auto it = a.find(k); it != a.end() && it->is_string()) {
                         p.items.push_back(TextItem{it->get<std::string>()});
                         break;
                       }
                   }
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

// Lines of the plain renderer: the items as wrapped text with the transcript's glyphs.
std::vector<term::Line> plain_lines(const ProjectedMessage& m) {
  const ThemeStyles st = theme::theme_styles(theme::current_theme());
  std::vector<term::Line> out;
  if (m.leading_gap) out.emplace_back("");
  auto add_text = [&](std::string_view text, std::string_view first_prefix, std::string_view next_prefix,
                      const term::Style& style, const term::Style& prefix_style) {
    bool first = true;
    for (std::string_view l : split_into_slices(text, '\n')) {
      term::Line line;
      line.push(term::Span(std::string(first ? first_prefix : next_prefix), prefix_style));
      line.push(term::Span(std::string(l), style));
      out.push_back(std::move(line));
      first = false;
    }
  };
  // Assistant text is markdown: laid out by the markdown renderer, wrapped by the paragraph.
  auto add_markdown = [&](std::string_view text) {
    const term::Style accent = term::fg(theme::parse_theme_color(theme::palette(st.theme).role(ThemeRole::accent)));
    const message::MarkdownStyles md{
        st.plain, st.muted, st.bold, st.plain.italic(), accent, st.plain, st.bold.underlined(), st.bold, st.muted};
    const std::uint16_t width = std::max<std::uint16_t>(term::sat_sub(m.width, 2), 1);
    bool first = true;
    for (term::Line& l : message::markdown_render::render_markdown(text, md, width).lines) {
      l.spans.insert(l.spans.begin(), term::Span(first ? "\u25cf " : "  ", st.plain));
      out.push_back(std::move(l));
      first = false;
    }
  };
  switch (m.kind) {
    case ProjectedKind::User:
      for (const auto& item : m.items) {
        if (const auto* t = std::get_if<TextItem>(&item))
          add_text(t->text, "> ", "  ", st.plain, st.muted);
        else if (std::holds_alternative<ImageItem>(item))
          add_text("[image]", "> ", "  ", st.muted, st.muted);
        else if (const auto* r = std::get_if<ToolResultItem>(&item))
          add_text(r->text, "  \u23bf  ", "     ", r->is_error ? st.error_text : st.plain, st.muted);
      }
      break;
    case ProjectedKind::Assistant:
      for (std::size_t i = 0; i < m.items.size(); ++i) {
        const auto& item = m.items[i];
        if (const auto* t = std::get_if<TextItem>(&item)) {
          add_markdown(t->text);
        } else if (const auto* k = std::get_if<ThinkingItem>(&item)) {
          if (m.thinking_key && *m.thinking_key != m.uuid + ":" + std::to_string(i)) continue;
          std::string shown(text::trim(k->text));
          if (m.collapse_thinking) shown = std::string(text::trim(split_into_slices(shown, '\n').front()));
          if (!shown.empty()) add_text(shown, "\u00b7 ", "  ", st.muted_italic, st.muted_italic);
        } else if (std::holds_alternative<RedactedThinkingItem>(item)) {
          add_text("[redacted thinking]", "\u00b7 ", "  ", st.muted_italic, st.muted_italic);
        } else if (const auto* u = std::get_if<ToolUseItem>(&item)) {
          term::Line head;
          head.push(term::Span("\u25cf ", st.muted));
          head.push(term::Span(u->name, st.bold));
          if (u->summary && !u->summary->empty()) head.push(term::Span(" (" + *u->summary + ")", st.plain));
          out.push_back(std::move(head));
          bool first = true;
          for (const auto& l : u->lines) {
            add_text(l, first ? "  \u23bf  " : "     ", "     ", st.plain, st.muted);
            first = false;
          }
        }
      }
      break;
    case ProjectedKind::Attachment:
      for (const auto& item : m.items)
        if (const auto* t = std::get_if<TextItem>(&item)) add_text(t->text, "  \u23bf  ", "     ", st.muted, st.muted);
      break;
    case ProjectedKind::System: {
      std::string text = m.content.value_or(m.subtype);
      if (m.subtype_code == 0 || m.subtype_code == 1) text = m.content.value_or("Conversation compacted");
      const term::Style& s = m.level == "error" ? st.error_text : m.level == "warning" ? st.warning_text : st.muted;
      add_text(text, "  ", "  ", s, s);
      break;
    }
  }
  return out;
}

MessageRenderer& current_renderer() {
  static MessageRenderer r = plain_message_renderer();
  return r;
}

}  // namespace

MessageRenderer plain_message_renderer() {
  MessageRenderer r;
  r.height = [](const ProjectedMessage& m, std::uint16_t width) -> std::uint16_t {
    if (width == 0) return 0;
    return sat16(term::Paragraph(term::Text(plain_lines(m))).wrap(true).line_count(width));
  };
  r.draw = [](const ProjectedMessage& m, term::Rect area, term::Buffer& buf) {
    term::Paragraph(term::Text(plain_lines(m))).wrap(true).render(area, buf);
  };
  return r;
}

const MessageRenderer& message_renderer() { return current_renderer(); }
void set_message_renderer(MessageRenderer renderer) { current_renderer() = std::move(renderer); }

}  // namespace tavik::tui
