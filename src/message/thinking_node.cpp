/*
 * Measures and draws a thinking node, whose content is hidden, collapsed or expanded, or replaced
 * by a redacted notice. Measuring builds the styled text with render_thinking_lines and keeps it
 * in the node's cache under its width; drawing takes that text when the width matches and builds
 * it again otherwise. Redacted nodes go through shared rows and leave the cache alone. The
 * optional blank row above is handled in measuring and drawing separately, so both must agree on
 * it.
 */
#include "message/layout.hpp"
#include "design-system/shortcut_hint.hpp"
#include "message/markdown_render.hpp"
#include "message/shared.hpp"
#include "message/widget_node.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::message {
namespace {

using term::sat_add;

// The blank row is an entry in the list, so rows_height and stack_rows account for it without an
// offset; only the glyph needs one.
std::vector<shared::DetailRow> redacted_rows(bool blank_row_above, const NodeStyles& styles) {
  std::vector<shared::DetailRow> rows;
  if (blank_row_above) rows.emplace_back(shared::RowBlank{});
  rows.emplace_back(shared::RowLine{term::Line(term::Span("[redacted thinking]", styles.muted))});
  return rows;
}

bool hidden(const ThinkingNode& n) { return std::holds_alternative<messages::ThinkingHidden>(n.content); }

bool content_margin(const ThinkingNode& n) { return n.blank_row_above; }

}  // namespace

namespace widget_subtree {

std::string expand_hint() { return "(" + design_system::shortcut_hint::hint_text("ctrl+o", "expand") + ")"; }

std::uint16_t thinking_height(const ThinkingNode& n, std::uint16_t width) {
  const std::uint16_t cw = layout::content_width(width);
  // Redaction is tested before hidden, so a redacted node takes up rows even when its content is
  // the hidden kind.
  if (n.redacted) return shared::rows_height(redacted_rows(n.blank_row_above, n.styles), cw);
  if (hidden(n)) return 0;
  // The cache holds one entry, and width is its whole key: the same width reuses the text, another
  // width replaces it. Content and styles must therefore stay as they were when the entry was
  // made. `renders` counts the builds made here.
  if (!n.cache || n.cache->first != cw) {
    n.cache.emplace(cw, layout::render_thinking_lines(n.content, n.styles, cw));
    ++n.renders;
  }
  const term::Text& text = n.cache->second;
  // Empty text counts as one row, which the glyph still occupies. Three wrapped rows with a blank
  // row above give 4.
  std::uint16_t rows = text.lines.empty() ? 1 : std::max<std::uint16_t>(layout::text_rows(text, cw), 1);
  return content_margin(n) ? sat_add(rows, 1) : rows;
}

void render_thinking(ThinkingNode n, term::Rect area, term::Buffer& buffer) {
  const auto [gutter, content] = layout::split_gutter(area);
  if (n.redacted) {
    if (content.is_empty()) return;
    const std::uint16_t glyph_row = n.blank_row_above ? sat_add(content.y, 1) : content.y;
    layout::render_glyph_row(gutter, glyph_row, n.glyph, n.glyph_style, buffer);
    shared::stack_rows(redacted_rows(n.blank_row_above, n.styles), content.x, content.width, content.y,
                       content.bottom(), buffer);
    return;
  }
  if (hidden(n) || content.is_empty()) return;
  const std::uint16_t top = content_margin(n) ? sat_add(content.y, 1) : content.y;
  const std::uint16_t bottom = content.bottom();
  if (top >= bottom) return;
  layout::render_glyph_row(gutter, top, n.glyph, n.glyph_style, buffer);
  // The cached text can be moved out because the node is taken by value. A hit needs the content
  // width here to equal the one used for measuring.
  term::Text text = n.cache && n.cache->first == content.width
                        ? std::move(n.cache->second)
                        : layout::render_thinking_lines(n.content, n.styles, content.width);
  shared::render_text(term::Rect{content.x, top, content.width, std::uint16_t(bottom - top)}, buffer, std::move(text));
}

}  // namespace widget_subtree

namespace layout {

term::Text render_thinking_lines(const messages::ThinkingContent& content, const NodeStyles& styles,
                                 std::uint16_t width) {
  const MarkdownStyles md = markdown_styles(styles);
  return std::visit(protocol::Overloaded{
                        [](const messages::ThinkingHidden&) { return term::Text{}; },
                        [&](const messages::ThinkingCollapsed& c) {
                          term::Text t = markdown_render::render_markdown(c.text, md, width);
                          if (c.show_hint) {
                            // Markdown may yield no lines, so front() is reached only when there
                            // is one; otherwise the hint becomes a line of its own.
                            if (t.lines.empty()) {
                              t.lines.emplace_back(term::Span(widget_subtree::expand_hint(), styles.muted));
                            } else {
                              t.lines.front().spans.emplace_back(std::string(" "), styles.muted);
                              t.lines.front().spans.emplace_back(widget_subtree::expand_hint(), styles.muted);
                            }
                          }
                          return t;
                        },
                        [&](const messages::ThinkingExpanded& e) {
                          term::Text out;
                          if (e.show_label) out.lines.emplace_back(term::Span(std::string(e.label), styles.muted));
                          // The indent is added after rendering, so its columns are taken off
                          // first: width 40 with indent 2 renders at 38.
                          term::Text md_text =
                              markdown_render::render_markdown(e.text, md, term::sat_sub(width, e.indent));
                          // The separating line needs a label above and markdown below, so a label
                          // on its own is not followed by an empty row.
                          if (e.show_label && e.blank_after_label && !md_text.lines.empty()) out.lines.emplace_back();
                          for (term::Line& l : md_text.lines) {
                            // The spaces go in as a separate span ahead of the moved ones, which
                            // keep their own styles.
                            if (e.indent > 0) {
                              term::Line indented(term::Span(std::string(e.indent, ' ')));
                              for (term::Span& s : l.spans) indented.spans.push_back(std::move(s));
                              out.lines.push_back(std::move(indented));
                            } else {
                              out.lines.push_back(std::move(l));
                            }
                          }
                          if (e.show_hint)
                            out.lines.emplace_back(term::Span(widget_subtree::expand_hint(), styles.muted));
                          return out;
                        },
                    },
                    content);
}

}  // namespace layout
}  // namespace tavik::message
