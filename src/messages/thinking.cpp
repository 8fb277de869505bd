/*
 * Reduces thinking text to a hidden, collapsed or expanded value and turns such a value into dim
 * rows. The two steps meet only in the ThinkingContent variant, so the drawing step never sees the
 * flags that chose the form.
 */
#include "messages/thinking.hpp"

#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages {

// Blank text gives the hidden form whatever the flags say, and hidden wins over collapsed.
ThinkingContent render_thinking_block(std::string_view text, bool add_margin, bool hidden, bool collapsed,
                                      bool show_hint) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty() || hidden) return ThinkingHidden{};
  if (collapsed) {
    // The text is trimmed as a whole, then line by line: "\n  Plan: \n  step" is summarised as
    // "Plan:".
    std::string_view summary = trimmed;
    for (std::string_view line : text::split_lines(trimmed)) {
      const std::string_view t = text::trim(line);
      if (!t.empty()) {
        summary = t;
        break;
      }
    }
    return ThinkingCollapsed{std::string(summary), show_hint, add_margin};
  }
  ThinkingExpanded e;
  e.text = std::string(trimmed);
  e.add_margin = add_margin;
  return e;
}

namespace common {

std::vector<term::Line> render_expandable_output(const ThinkingContent& display, const RowStyles& styles) {
  std::vector<term::Line> out;
  const auto hint = [&] {
    out.emplace_back(term::Span(common::expand_hint_text(), styles.dim));
  };
  // Each alternative needs its own handler; a new one without a match fails to compile.
  std::visit(protocol::Overloaded{
                 [](const ThinkingHidden&) {},
                 [&](const ThinkingCollapsed& c) {
                   out.emplace_back(term::Span(c.text, styles.dim));
                   if (c.show_hint) hint();
                 },
                 [&](const ThinkingExpanded& e) {
                   if (e.show_label) out.emplace_back(term::Span(std::string(e.label), styles.dim));
                   for (term::Line& l : text_lines(e.text, styles.dim)) out.push_back(std::move(l));
                   if (e.show_hint) hint();
                 },
             },
             display);
  return out;
}

}  // namespace common

}  // namespace tavik::messages
