#pragma once
// The display of a model's thinking block: left out, collapsed to its first meaningful line, or
// shown whole.
#include <string>
#include <variant>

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

}  // namespace tavik::messages
