/*
 * Works in two steps: a system message first becomes a display value, then that value becomes
 * styled rows. The first step settles visibility, wording and kind from subtype, level and text,
 * and uses the general message rules for whatever is neither a local command nor a hook summary.
 * The second step reads only the display value and the styles, so it never sees the subtype. Hook
 * texts are sorted into lines, a warning and errors before drawing, and the system message code
 * uses that sorting too.
 */
#include "messages/system_rows.hpp"

#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages {

namespace sd = system_display;

namespace common {

namespace {

// The blanks at both ends are part of the mark, so a row that begins with "hook error:" does not
// match once trimmed.
constexpr std::string_view kHookErrorMark = " hook error: ";
constexpr std::string_view kHookWarningMark = " hook warning: ";

// The first line of a text, and the rest after its line feed when that holds more than blanks.
std::pair<std::string, std::optional<std::string>> head_and_rest(std::string_view text) {
  const std::size_t lf = text.find('\n');
  std::string_view head = text.substr(0, lf);
  // Drops the carriage return of a CRLF line end, so "a\r\n  b\n" gives "a" and "  b". The detail
  // is trimmed only at its end and keeps its indentation.
  if (head.ends_with('\r')) head.remove_suffix(1);
  if (lf == std::string_view::npos) return {std::string(head), std::nullopt};
  const std::string_view rest = text::trim_end(text.substr(lf + 1));
  if (text::is_blank(rest)) return {std::string(head), std::nullopt};
  return {std::string(head), std::string(rest)};
}

// Builds any of the types derived from NoticeFields; the type named by the caller becomes the
// variant's alternative, which is how the kinds stay apart.
template <class Notice>
SystemMessageDisplay notice(std::string text, std::string_view level, bool muted) {
  Notice n;
  n.text = std::move(text);
  n.level = std::string(level);
  n.muted = muted;
  return n;
}

}  // namespace

sd::HookRun hook_run_of(std::string_view text, bool verbose) {
  sd::HookRun run;
  const std::vector<std::string_view> rows = text::split_lines(text);
  // With no rows the run has no header and an empty summary, which draws as one empty row.
  if (rows.empty()) return run;
  const std::string_view first = text::trim(rows.front());
  std::vector<std::string> details;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string_view row = text::trim(rows[i]);
    if (!row.empty()) details.emplace_back(row);
  }
  // Without a header the details are not searched for errors or warnings, and they are kept even
  // when not verbose.
  if (!first.starts_with("Ran ")) {
    run.summary = std::string(first);
    run.lines = std::move(details);
    return run;
  }
  run.header = std::string(first);
  std::vector<std::string> plain;
  for (std::string& row : details) {
    // The error mark is tested first, so a row holding both marks is an error. The run has room
    // for one warning, so later ones join the plain rows.
    if (row.find(kHookErrorMark) != std::string::npos) {
      run.errors.push_back(std::move(row));
    } else if (!run.warning && row.find(kHookWarningMark) != std::string::npos) {
      run.warning = std::move(row);
    } else {
      plain.push_back(std::move(row));
    }
  }
  // What went wrong stays in view; what merely ran folds away until the user expands it.
  if (verbose) {
    run.lines = std::move(plain);
  } else if (!plain.empty()) {
    // The plain rows are not kept in the run, so showing them takes another call with verbose set.
    run.show_expand_hint = true;
    *run.header += ' ';  // the hint follows the header directly
  }
  return run;
}

SystemMessageDisplay system_message_display(const SystemMessageInput& in) {
  if (!in.content) return sd::Hidden{};
  // Comes before the general rules, so a hook summary is shown whatever its level.
  if (in.subtype == kStopHookSummarySubtype) return hook_run_of(*in.content, in.verbose);
  const bool local = in.subtype == kLocalCommandSubtype;
  std::string text;
  if (local) {
    // A command's output keeps its own layout, and is shown whatever its level: the user asked.
    text = *in.content;
  } else {
    SystemMessageView view = render_system_message(in);
    auto* shown = std::get_if<SystemNotice>(&view);
    // The general rules return either a hidden view or a notice here, so no notice means nothing
    // to show.
    if (!shown) return sd::Hidden{};
    text = std::move(shown->text);
  }
  // The level is tested before the subtype, so a failed local command or permission retry becomes
  // an error notice rather than its own kind.
  if (in.level == "error") {
    auto [error, detail] = head_and_rest(text);
    return sd::ErrorNotice{std::move(error), std::move(detail)};
  }
  if (in.subtype == kPermissionRetrySubtype) return sd::Allowed{std::move(text)};
  // Never muted, so an "info" result of a command is drawn plain, while other info notes are dim.
  if (local) return notice<sd::LocalCommandNotice>(std::move(text), in.level, false);
  const bool muted = in.level == "info";
  if (in.subtype == "informational") return notice<sd::InformationalNotice>(std::move(text), in.level, muted);
  if (in.subtype == "compact") return notice<sd::CompactNotice>(std::move(text), in.level, muted);
  if (in.subtype == "agent_tool") return notice<sd::AgentToolNotice>(std::move(text), in.level, muted);
  return notice<sd::OtherNotice>(std::move(text), in.level, muted);
}

}  // namespace common

namespace {

// The level outranks muting. A notice without a level equals neither name and falls through to the
// muted flag.
const term::Style& notice_style(const sd::NoticeFields& n, const RowStyles& styles) {
  if (n.level == std::optional<std::string>("error")) return styles.error;
  if (n.level == std::optional<std::string>("warning")) return styles.warning;
  return n.muted ? styles.dim : styles.plain;
}

// With lead "A", main "b" after a space, extra "c" and tail "d" the text is "A b · c · d". The
// extra is shown only along with a main part, and a tail on its own gets no dot before it.
std::string status_text(const sd::StatusLine& s) {
  std::string out = s.lead.value_or(std::string());
  if (s.main) {
    if (s.space_before_main && !out.empty()) out += ' ';
    out += *s.main;
    if (s.extra) out += " · " + *s.extra;
  }
  if (s.tail) {
    if (!out.empty()) out += " · ";
    out += *s.tail;
  }
  return out;
}

std::string expand_hint() { return common::expand_hint_text(); }

}  // namespace

std::vector<term::Line> render_system_message_rows(const SystemMessageDisplay& display, const RowStyles& styles) {
  std::vector<term::Line> out;
  const auto row = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  const auto notice = [&](const sd::NoticeFields& n) { row(n.text, notice_style(n, styles)); };
  // Each alternative of the variant needs a handler here; adding one without a handler stops the
  // code from compiling.
  std::visit(protocol::Overloaded{
                 [](const sd::Hidden&) {},
                 [&](const sd::StatusLine& s) { row(status_text(s), styles.dim); },
                 [&](const sd::ListSummary& l) {
                   std::string head = l.title + " ";
                   // The dot goes before each part but the first: parts "a" and "b" under "T" give
                   // "T a · b".
                   for (std::size_t i = 0; i < l.parts.size(); ++i) head += (i ? " · " : "") + l.parts[i];
                   row(std::move(head), styles.plain);
                   for (const sd::ListItem& d : l.details) row("  " + d.text, styles.dim);
                 },
                 [&](const sd::InformationalNotice& n) { notice(n); },
                 [&](const sd::LocalCommandNotice& n) { notice(n); },
                 [&](const sd::CompactNotice& n) { notice(n); },
                 [&](const sd::LabeledValue& v) {
                   // Two spans in one line, so label and value share a row in different styles.
                   term::Line l;
                   l.spans.emplace_back(std::string(v.label), styles.plain);
                   l.spans.emplace_back(v.value, styles.accent);
                   out.push_back(std::move(l));
                   if (v.detail) row(*v.detail, styles.dim);
                 },
                 [&](const sd::AgentToolNotice& n) { notice(n); },
                 [&](const sd::Allowed& a) { row("Allowed " + a.subject, styles.plain); },
                 [&](const sd::ErrorNotice& e) {
                   // This row is drawn even when the error text is absent, so a detail always has
                   // a row above it.
                   row(e.error.value_or(std::string()), styles.error);
                   if (e.detail) row(*e.detail, styles.dim);
                 },
                 [&](const sd::HookRun& h) {
                   if (!h.header) {
                     row(h.summary, styles.dim);
                     for (const std::string& l : h.lines) row(l, styles.dim);
                     return;
                   }
                   term::Line first(term::Span(*h.header, styles.plain));
                   // The hint is a second span on the header's row, and the space already added to
                   // the header keeps the two apart.
                   if (h.show_expand_hint) first.spans.emplace_back(expand_hint(), styles.dim);
                   out.push_back(std::move(first));
                   // Plain lines come first, then the warning, then the errors, so the errors end
                   // up at the bottom.
                   for (const std::string& l : h.lines) row(l, styles.dim);
                   if (h.warning) row(*h.warning, styles.warning);
                   for (const std::string& e : h.errors) row(e, styles.error);
                 },
                 [&](const sd::OtherNotice& n) { notice(n); },
             },
             display);
  return out;
}

}  // namespace tavik::messages
