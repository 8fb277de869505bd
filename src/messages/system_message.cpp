#include "messages/system_message.hpp"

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
  return SystemNotice{std::string(text::trim(*in.content)), std::move(label), in.level == "info"};
}

std::vector<term::Line> render_expandable_group(const SystemMessageView& view, const NodeStyles& styles) {
  std::vector<term::Line> out;
  std::visit(protocol::Overloaded{
                 [](const SystemHidden&) {},
                 [&](const SystemNotice& n) {
                   const term::Style& st = n.level_label == std::optional<std::string>("warning") ? styles.pending
                                           : n.is_info                                            ? styles.muted
                                                                                                  : styles.base;
                   for (std::string_view l : text::split_lines(n.text))
                     out.emplace_back(term::Span(std::string(l), st));
                 },
                 [&](const StopHookSummary& s) {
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
