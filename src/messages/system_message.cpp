#include "messages/system_message.hpp"

#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::common {

SystemMessageView render_system_message(const SystemMessageInput& in) {
  if (text::is_blank(in.content)) return SystemHidden{};
  if (in.level == "warning") return SystemNotice{in.content, std::string("warning"), false};
  if (in.level == "error") return SystemNotice{in.content, std::nullopt, false};
  if (in.verbose) return SystemNotice{in.content, std::nullopt, true};
  return SystemHidden{};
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
