/*
 * Sorts a tool result into a kind by comparing its text with fixed sentences, then maps the kind
 * to a marker or to rows. classify_tool_result decides first and hands errors to
 * classify_tool_error; result_marker and tool_use_marker work from the resulting variant alone.
 * The order of the comparisons decides which kind wins.
 */
#include "messages/tool_result.hpp"

#include "messages/common.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::common {

ToolErrorKind classify_tool_error(const ToolResultView& view) {
  const std::string_view c = view.content;
  // Searched for anywhere in the text and before the prefixes, so an error that contains this
  // sentence counts as interrupted even if it starts like a rejection.
  if (c.find(kInterruptedText) != std::string_view::npos) return ToolErrorInterrupted{};
  if (c.starts_with(kRejectedPlanPrefix))
    return ToolErrorRejectedPlan{std::string(c.substr(kRejectedPlanPrefix.size()))};
  // The user's reason after the prefix is not carried along; only the kind remains.
  if (c.starts_with(kRejectedWithReasonPrefix)) return ToolErrorRejected{};
  return ToolErrorText{view.content, view.full_output};
}

ToolResultKind classify_tool_result(const ToolResultView& view) {
  const std::string_view c = view.content;
  if (!view.has_tool_use) return ToolResultNoResult{};
  // Comes before the error flag is looked at, so a cancellation is recognised whether or not the
  // result is marked as an error.
  if (c.starts_with(kCanceledText)) return ToolResultCanceled{};
  if (!view.is_error && c.starts_with(kRejectedText)) return ToolResultRejected{};
  // A result that is not an error must equal the sentence exactly, so ordinary output that merely
  // quotes it stays plain.
  if (!view.is_error && c == kInterruptedText) return ToolResultRejected{};
  if (view.is_error) return ToolResultError{classify_tool_error(view)};
  return ToolResultPlain{view.label, view.width_text, view.full_output, view.transcript_mode};
}

std::optional<term::Line> result_marker(const ToolResultKind& kind, const NodeStyles& styles) {
  auto line = [](std::string text, const term::Style& style) {
    return std::optional<term::Line>(term::Line(term::Span(std::move(text), style)));
  };
  return std::visit(
      protocol::Overloaded{
          [&](const ToolResultNoResult&) { return line("[missing tool use]", styles.pending); },
          [&](const ToolResultCanceled&) { return line("[tool canceled]", styles.pending); },
          [&](const ToolResultRejected&) { return line("[rejected tool use]", styles.error); },
          [&](const ToolResultError& e) {
            // An error in the tool's own words has no marker, which leaves it to the caller to
            // show the text.
            return std::visit(
                protocol::Overloaded{
                    [&](const ToolErrorInterrupted&) { return line("[interrupted by user]", styles.pending); },
                    [&](const ToolErrorRejectedPlan&) { return line("[rejected plan]", styles.error); },
                    [&](const ToolErrorRejected&) { return line("[rejected tool use]", styles.error); },
                    [](const ToolErrorText&) { return std::optional<term::Line>(); },
                },
                e.kind);
          },
          [&](const ToolResultPlain& p) { return line("[tool result " + p.label + "]", styles.name); },
      },
      kind);
}

std::vector<term::Line> tool_use_marker(const ToolResultKind& kind, const NodeStyles& styles) {
  std::vector<term::Line> rows;
  if (auto marker = result_marker(kind, styles)) rows.push_back(std::move(*marker));
  if (const auto* e = std::get_if<ToolResultError>(&kind)) {
    // The plan stays one row: the drawing wraps it, the marker stays on top.
    if (const auto* p = std::get_if<ToolErrorRejectedPlan>(&e->kind))
      rows.emplace_back(term::Span(p->plan, term::Style{}));
    // Assigning replaces nothing, because result_marker gave no row for this kind.
    if (const auto* t = std::get_if<ToolErrorText>(&e->kind)) rows = text_lines(t->text, styles.error);
  }
  return rows;
}

}  // namespace tavik::messages::common
