#include "messages/tool_result.hpp"

#include "messages/common.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::common {

ToolErrorKind classify_tool_error(const ToolResultView& view) {
  const std::string_view c = view.content;
  if (c.find(kInterruptedText) != std::string_view::npos) return ToolErrorInterrupted{};
  if (c.starts_with(kRejectedPlanPrefix))
    return ToolErrorRejectedPlan{std::string(c.substr(kRejectedPlanPrefix.size()))};
  if (c.starts_with(kRejectedWithReasonPrefix)) return ToolErrorRejected{};
  return ToolErrorText{view.content, view.full_output};
}

ToolResultKind classify_tool_result(const ToolResultView& view) {
  const std::string_view c = view.content;
  if (!view.has_tool_use) return ToolResultNoResult{};
  if (c.starts_with(kCanceledText)) return ToolResultCanceled{};
  if (!view.is_error && c.starts_with(kRejectedText)) return ToolResultRejected{};
  if (!view.is_error && c == kInterruptedText) return ToolResultRejected{};
  if (view.is_error) return ToolResultError{classify_tool_error(view)};
  return ToolResultPlain{view.label, view.width_text, view.full_output, view.transcript_mode};
}

std::vector<term::Line> tool_use_marker(const ToolResultKind& kind, const NodeStyles& styles) {
  const std::string text = std::visit(
      protocol::Overloaded{
          [](const ToolResultNoResult&) { return std::string("[missing tool use]"); },
          [](const ToolResultCanceled&) { return std::string("[tool canceled]"); },
          [](const ToolResultRejected&) { return std::string("[rejected tool use]"); },
          [](const ToolResultError& e) {
            return std::visit(protocol::Overloaded{
                                  [](const ToolErrorInterrupted&) { return std::string("[interrupted by user]"); },
                                  [](const ToolErrorRejectedPlan&) { return std::string("[rejected plan]"); },
                                  [](const ToolErrorRejected&) { return std::string("[rejected tool use]"); },
                                  [](const ToolErrorText& t) { return "[tool error]\n" + t.text; },
                              },
                              e.kind);
          },
          [](const ToolResultPlain& p) { return "[tool result " + p.label + "]"; },
      },
      kind);
  return text_lines(text, styles.error);
}

}  // namespace tavik::messages::common
