#pragma once
// The display of a model's thinking block: left out, collapsed to its first meaningful line, or
// shown whole.
#include <string>
#include <variant>
#include <vector>

#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages {

struct ThinkingHidden {};
struct ThinkingCollapsed {
  std::string text;  // the first non-blank line, trimmed
  bool show_hint = false;
  bool add_margin = false;
};
struct ThinkingExpanded {
  std::string text;  // the thinking, trimmed at both ends
  std::string_view label = "∴ Thinking";
  bool show_label = false;
  bool show_hint = false;
  bool add_margin = false;
  std::uint8_t indent = 2;
  bool blank_after_label = true;
};
using ThinkingContent = std::variant<ThinkingHidden, ThinkingCollapsed, ThinkingExpanded>;

ThinkingContent render_thinking_block(std::string_view text, bool add_margin, bool hidden, bool collapsed,
                                      bool show_hint);

namespace common {

// The thinking as rows, all dim and unindented: none when hidden; collapsed, its summary line and
// the ctrl+o expand hint when asked for; expanded, its label when shown, each line of the text and
// the hint when asked for.
std::vector<term::Line> render_expandable_output(const ThinkingContent& display, const RowStyles& styles);

}  // namespace common

}  // namespace tavik::messages
