#include "messages/thinking.hpp"

#include "platform/text/text.hpp"

namespace tavik::messages {

ThinkingContent render_thinking_block(std::string_view text, bool add_margin, bool hidden, bool collapsed,
                                      bool show_hint) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty() || hidden) return ThinkingHidden{};
  if (collapsed) {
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

}  // namespace tavik::messages
