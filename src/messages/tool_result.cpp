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
  std::vector<term::Line> rows;
  auto row = [&](std::string text, const term::Style& style) { rows.emplace_back(term::Span(std::move(text), style)); };
  std::visit(protocol::Overloaded{
                 [&](const ToolResultNoResult&) { row("[missing tool use]", styles.pending); },
                 [&](const ToolResultCanceled&) { row("[tool canceled]", styles.pending); },
                 [&](const ToolResultRejected&) { row("[rejected tool use]", styles.error); },
                 [&](const ToolResultError& e) {
                   std::visit(protocol::Overloaded{
                                  [&](const ToolErrorInterrupted&) { row("[interrupted by user]", styles.pending); },
                                  [&](const ToolErrorRejectedPlan& p) {
                                    row("[rejected plan]", styles.error);
                                    // The plan stays one row: the drawing wraps it, the marker stays on top.
                                    row(p.plan, term::Style{});
                                  },
                                  [&](const ToolErrorRejected&) { row("[rejected tool use]", styles.error); },
                                  [&](const ToolErrorText& t) { rows = text_lines(t.text, styles.error); },
                              },
                              e.kind);
                 },
                 [&](const ToolResultPlain& p) { row("[tool result " + p.label + "]", styles.name); },
             },
             kind);
  return rows;
}

}  // namespace tavik::messages::common
