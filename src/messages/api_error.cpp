/*
 * Chooses how a failed request's text is shown and turns that choice into rows. render_api_error
 * runs its tests in a fixed order, with blank text first, then usage-limit openings, whole known
 * messages and known beginnings, and the first match decides; text that matches nothing stays
 * Generic. The second half draws the chosen variant, either as bare strings through row_texts or
 * as styled lines through render_collapsible_result. Nothing is kept between calls.
 */
#include "messages/api_error.hpp"

#include <array>
#include <optional>
#include <utility>

#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::system_api_error {
namespace {

using K = ApiErrorRowKind;

// Wraps a text as a single Primary row, which is drawn in the error style.
Rows one(std::string text) { return Rows{{ApiErrorRow{K::Primary, std::move(text)}}}; }

// The provider messages replaced by a short notice and advice, matched whole.
std::optional<ApiErrorDisplay> known_whole_text(std::string_view t, const std::string& fallback_model) {
  // Each comparison covers the whole text and is case-sensitive, so one extra character or
  // trailing blank makes it miss and fall through to the later tests.
  if (t == "Request timed out") return one("Request timed out");
  if (t == "Prompt is too long") return one("Context limit reached \xC2\xB7 /compact or /clear to continue");
  if (t == "No response requested.") return Hidden{};
  if (t == "Credit balance is too low") {
    return one("Credit balance too low \xC2\xB7 Add funds: " + std::string(kBillingUrl));
  }
  // The row's own text stays empty because both row_texts and the renderer put kInterruptedText in
  // its place.
  if (t == "API Error: Request was aborted.") return Rows{{ApiErrorRow{K::Interrupted, {}}}};
  // The one case that gives two rows and the only one that uses fallback_model: the notice is
  // Primary and the advice to switch is Secondary, drawn dim.
  if (t == "Zevo is experiencing high load, please use /model to switch to Zodiro") {
    return Rows{{ApiErrorRow{K::Primary, "We are experiencing high demand for Zevo 4."},
                 ApiErrorRow{K::Secondary, "To continue immediately, use /model to switch to " + fallback_model +
                                               " and continue coding."}}};
  }
  // These texts are already worded for the user. Listing them changes only their look: unlisted,
  // they would fall through to Generic and be drawn plain instead of as an error.
  static constexpr std::array<std::string_view, 5> kShownAsIs = {
      "Not logged in \xC2\xB7 Please run /login",
      "Invalid API key \xC2\xB7 Fix external API key",
      "OAuth token revoked \xC2\xB7 Please run /login",
      "Your RIRADIDUD_API_KEY belongs to a disabled organization \xC2\xB7 Update or unset the environment variable",
      "Your RIRADIDUD_API_KEY belongs to a disabled organization \xC2\xB7 Unset the environment variable to use your "
      "subscription instead",
  };
  for (std::string_view known : kShownAsIs) {
    if (t == known) return one(std::string(t));
  }
  return std::nullopt;
}

std::optional<ApiErrorDisplay> known_beginning(std::string_view t) {
  // The bare text has to be tested before the loop, since it also begins with "API Error" and
  // would otherwise be shown without the advice to wait.
  if (t == "API Error") return one("API Error: Please wait a moment and try again.");
  for (std::string_view start :
       {std::string_view("API Error"), std::string_view("Please run /login \xC2\xB7 API Error"),
        std::string_view("Provider authentication failed \xC2\xB7 ")}) {
    if (t.starts_with(start)) return one(std::string(t));
  }
  return std::nullopt;
}

}  // namespace

// Only the opening is compared, so whatever follows it, such as a reset time or further lines,
// doesn't matter.
bool is_usage_limit_text(std::string_view text) {
  for (std::string_view start : {"You've hit your", "You've used", "You're now using extra usage", "You're close to",
                                 "You're out of extra usage"}) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

bool is_effectively_empty(std::string_view text) {
  // A working copy, because the blocks are cut out of it while the caller's text stays whole for
  // the last test.
  std::string rest(text);
  for (std::string_view tag : {"commit_analysis", "context", "function_analysis", "pr_analysis"}) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    // Removes the blocks of this tag one after another. It ends because each pass erases at least
    // the two tags or breaks out; an opening tag with no closing tag after it stays in the text
    // and so counts as content.
    for (;;) {
      const std::size_t from = rest.find(open);
      if (from == std::string::npos) break;
      // Searching from the opening tag skips a stray closing tag that stands earlier, which keeps
      // end - from from wrapping below zero.
      const std::size_t to = rest.find(close, from);
      if (to == std::string::npos) break;
      std::size_t end = to + close.size();
      // Takes one newline along with the block. In "<context>x</context>\n" the closing tag starts
      // at 10, end becomes 20 and then 21, and nothing is left.
      if (end < rest.size() && rest[end] == '\n') ++end;
      rest.erase(from, end - from);
    }
  }
  if (text::trim(rest).empty()) return true;
  return text::trim(text) == "(no content)";
}

ApiErrorDisplay render_api_error(const ApiErrorView& view) {
  const std::string_view t = view.text;
  // Blank text is ruled out first so that it never reaches Generic, which would give it rows of
  // its own.
  if (is_effectively_empty(t)) return Hidden{};
  if (is_usage_limit_text(t)) return UsageLimit{view.text};
  // Whole messages go before beginnings: "API Error: Request was aborted." also starts with "API
  // Error" and would otherwise become an error row instead of the interrupted one.
  if (auto whole = known_whole_text(t, view.fallback_model)) return std::move(*whole);
  if (auto start = known_beginning(t)) return std::move(*start);
  return Generic{view.text};
}

std::vector<std::string> row_texts(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows.rows) {
    // Interrupted and ExpandHint rows take fixed texts here. The styled renderer below makes the
    // same substitutions, so a new row kind needs a case in both switches.
    switch (row.kind) {
      case K::Primary:
      case K::Secondary:
      case K::Plain:
        out.push_back(row.text);
        break;
      case K::Interrupted:
        out.emplace_back(kInterruptedText);
        break;
      case K::ExpandHint:
        out.push_back(common::expand_hint_text());
        break;
    }
  }
  return out;
}

// Only converts the node styles to row styles; the shared function in common does the drawing.
std::vector<term::Line> render_collapsible_result(const ApiErrorDisplay& display, const NodeStyles& styles) {
  return common::render_collapsible_result(display, row_styles(styles));
}

}  // namespace tavik::messages::system_api_error

namespace tavik::messages::common {

std::vector<term::Line> render_collapsible_result(const system_api_error::ApiErrorDisplay& display,
                                                  const RowStyles& styles) {
  namespace ae = system_api_error;
  std::vector<term::Line> out;
  const auto row = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  std::visit(protocol::Overloaded{
                 [](const ae::Hidden&) {},
                 [&](const ae::UsageLimit& u) {
                   const std::vector<std::string_view> lines = text::split_lines(u.text);
                   // lines.front() needs at least one line, so a notice that splits into none
                   // draws nothing.
                   if (lines.empty()) return;
                   row(std::string(lines.front()), styles.warning);
                   for (std::size_t i = 1; i < lines.size(); ++i) row(std::string(lines[i]), styles.dim);
                 },
                 [&](const ae::Rows& r) {
                   // One display line per notice row, in order; the kind picks the style and, for
                   // the fixed-text kinds, the words too.
                   for (const ae::ApiErrorRow& notice : r.rows) {
                     switch (notice.kind) {
                       case ae::ApiErrorRowKind::Primary:
                         row(notice.text, styles.error);
                         break;
                       case ae::ApiErrorRowKind::Plain:
                         row(notice.text, styles.plain);
                         break;
                       case ae::ApiErrorRowKind::Secondary:
                         row(notice.text, styles.dim);
                         break;
                       case ae::ApiErrorRowKind::Interrupted:
                         row(std::string(ae::kInterruptedText), styles.warning);
                         break;
                       case ae::ApiErrorRowKind::ExpandHint:
                         row(common::expand_hint_text(), styles.dim);
                         break;
                     }
                   }
                 },
                 [&](const ae::Generic& g) { out = text_lines(g.text, styles.plain); },
             },
             display);
  return out;
}

}  // namespace tavik::messages::common
