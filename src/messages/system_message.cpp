/*
 * Decides what a system message shows and draws that decision as styled lines. The view carries
 * text and flags but no styles, which come in only when it is drawn. Notices and stop-hook texts
 * both lean on the system row code: one for its row drawing, the other for its sorting of hook
 * lines.
 */
#include "messages/system_message.hpp"

#include "messages/system_rows.hpp"
#include "messages/tool_use.hpp"

#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::common {

SystemMessageView render_system_message(const SystemMessageInput& in) {
  // Levels and subtypes come from the transcript's writers and compare exactly: a level this
  // interface does not know ("Warning", "critical") is shown plain rather than lost.
  if (in.subtype != "stop_hook_summary" && !in.verbose && in.level == "info") return SystemHidden{};
  if (!in.content) return SystemHidden{};
  std::optional<std::string> label;
  if (in.level == "warning") label = "warning";
  // Only a warning keeps its level as a label; an "error" notice leaves here with neither label
  // nor info flag. Content made only of blanks still gives a notice, with empty text.
  return SystemNotice{std::string(text::trim(*in.content)), std::move(label), in.level == "info"};
}

StopHookSummary stop_hook_summary_of(std::string_view text) {
  // Asks for the verbose form, since otherwise the plain lines would be dropped and the header
  // would gain a trailing space for the hint.
  system_display::HookRun run = hook_run_of(text, true);
  StopHookSummary s;
  s.summary = run.header ? std::move(*run.header) : std::move(run.summary);
  s.info_lines = std::move(run.lines);
  s.error_lines = std::move(run.errors);
  s.notice = std::move(run.warning);
  return s;
}

std::vector<term::Line> render_expandable_group(const SystemMessageView& view, const NodeStyles& styles) {
  std::vector<term::Line> out;
  std::visit(protocol::Overloaded{
                 [](const SystemHidden&) {},
                 [&](const SystemNotice& n) {
                   // The view knows a warning and an info note; anything else is drawn plain.
                   system_display::InformationalNotice row;
                   row.level = n.level_label ? n.level_label : n.is_info ? std::optional<std::string>("info")
                                                                         : std::nullopt;
                   row.muted = n.is_info;
                   // The row function does not split text, so each line is passed on its own, with
                   // the same level and muting.
                   for (std::string_view l : text::split_lines(n.text)) {
                     row.text = std::string(l);
                     for (term::Line& line : render_system_message_rows(row, row_styles(styles)))
                       out.push_back(std::move(line));
                   }
                 },
                 [&](const StopHookSummary& s) {
                   // Here the warning and errors come before the plain lines, unlike the rows
                   // drawn for a HookRun, where they come last.
                   out.emplace_back(term::Span(s.summary, styles.base));
                   if (s.notice) out.emplace_back(term::Span(*s.notice, styles.pending));
                   for (const auto& e : s.error_lines) out.emplace_back(term::Span(e, styles.error));
                   for (const auto& i : s.info_lines) out.emplace_back(term::Span(i, styles.muted));
                 },
             },
             view);
  return out;
}

}  // namespace tavik::messages::common
