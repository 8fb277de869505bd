/*
 * Draws the footer row from two lines rendered into the same area: pills on the left, then timers,
 * goal and hints aligned right. Spans appear in the order they are pushed, and each depends on its
 * own input, except the working directory, which is pushed every time. The helpers choose wording
 * and style, and short_directory trims the path before it is shown.
 */
#include "tui/screen/status_footer.hpp"

#include <filesystem>
#include <vector>

#include "design-system/shortcut_hint.hpp"
#include "platform/text/duration.hpp"
#include "platform/text/text.hpp"
#include "term/paragraph.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::screen {

namespace {

using permissions::PermissionMode;
using term::Span;
using term::Style;

struct ModePill {
  const char* glyph;
  const char* label;
  Role colour;
};

// No value means no pill, which is the case for Default. Bubble does get one, labelled "Default"
// and with an empty glyph. The return after the switch covers a value outside the enumerators.
std::optional<ModePill> mode_pill(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::AcceptEdits:
      return ModePill{"⏵⏵", "Accept edits", Role::Amber};
    case PermissionMode::BypassPermissions:
      return ModePill{"⏵⏵", "Bypass permissions on", Role::Amber};
    case PermissionMode::Default:
      return std::nullopt;
    case PermissionMode::DontAsk:
      return ModePill{"⏵⏵", "Don't ask", Role::Amber};
    case PermissionMode::Plan:
      return ModePill{"⏸", "Plan mode", Role::Teal};
    case PermissionMode::Auto:
      return ModePill{"⏵⏵", "Auto", Role::Amber};
    case PermissionMode::Bubble:
      return ModePill{"", "Default", Role::Amber};
  }
  return std::nullopt;
}

// Only exactly 1 takes the singular, so 0 reads "0 teammates".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* goal_word(GoalStatus s) {
  switch (s) {
    case GoalStatus::Active:
      return "active";
    case GoalStatus::Paused:
      return "paused";
    case GoalStatus::Complete:
      return "complete";
    case GoalStatus::Archived:
      return "archived";
    case GoalStatus::None:
      return "";
  }
  return "";
}

// Works on its own copy of the style, so the pill keeps its colour and gains bold and reversed
// only while focused.
Style highlighted(Style s, bool on) {
  if (on) s.add_modifier(term::Modifier::Bold | term::Modifier::Reversed);
  return s;
}

}  // namespace

// The root counts as a component: on a POSIX system "/a/b" has three and becomes "a/b", while "/a"
// has two and stays whole.
std::string short_directory(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path)) {
    // A trailing separator yields an empty last component; skipping it makes "x/y/z/" give "y/z"
    // rather than "z/".
    if (part.empty()) continue;
    parts.push_back(part.string());
  }
  if (parts.size() > 2)
    return text::to_valid_utf8(parts[parts.size() - 2]) + "/" + text::to_valid_utf8(parts[parts.size() - 1]);
  std::string whole = text::to_valid_utf8(path);
  for (char& c : whole)
    if (c == '\\') c = '/';
  return whole;
}

namespace frame {

void render_status_footer(term::Buffer& buffer, term::Rect area, const FooterState& st, const FooterStatus& status,
                          std::uint64_t unseen_count, bool scrolled_away, const Palette& palette) {
  term::Line left;
  if (std::optional<ModePill> pill = mode_pill(st.mode)) {
    left.push(Span(" " + text_width::pad_wide_glyphs(pill->glyph) + " " + pill->label + " " +
                       design_system::shortcut_hint::render_shortcut_hints("shift+tab", "cycle", true,
                                                                           design_system::platform_key_style())
                           .text +
                       " ",
                   palette.style(pill->colour)));
  }
  // The caller's scrolled_away comes first and is the only case that shows a count. Otherwise a
  // view that no longer follows the bottom gets the plain pill, provided the transcript has rows
  // to jump over.
  if (scrolled_away) {
    std::string what = unseen_count == 0 ? "Jump to bottom" : plural(unseen_count, "new message", "new messages");
    left.push(Span(" ↓ " + what + " ", palette.style(Role::Blue)));
  } else if (!st.follow_bottom && st.content_height != 0) {
    left.push(Span(" ↓ Jump to bottom ", palette.style(Role::Blue)));
  }
  if (st.queued_messages > 0)
    left.push(Span(" queue: " + std::to_string(st.queued_messages) + " ", palette.style(Role::Amber)));
  // The pill goes away while the teams dialog is open, even if its segment is still the focused
  // one.
  if (!st.teams_dialog_open && st.active_teammates > 0) {
    left.push(Span(" " + plural(st.active_teammates, "teammate", "teammates") + " ",
                   highlighted(palette.style(Role::Teal), st.focused_segment == kFooterSegmentTeamsDialog)));
  }
  if (st.background_active > 0) {
    // Once one task runs, only running ones are counted: 3 active with 2 running reads "2
    // background tasks running". With none running, the 3 active ones read "3 background tasks".
    std::string t = st.background_running > 0
                        ? plural(st.background_running, "background task", "background tasks") + " running"
                        : plural(st.background_active, "background task", "background tasks");
    // This pill lights up for kFooterSegmentTeammateSelector; the teammates pill answers to
    // kFooterSegmentTeamsDialog.
    left.push(Span(" " + t + " ",
                   highlighted(palette.style(Role::Amber), st.focused_segment == kFooterSegmentTeammateSelector)));
  }
  left.push(Span(" " + short_directory(status.working_directory), palette.style(Role::Inactive)));
  if (status.double_press_hint) left.push(Span("  " + *status.double_press_hint, palette.style(Role::Amber)));

  term::Line right;
  // Puts the two-space gap before each span but the first, so an absent hint leaves no stray gap.
  auto add_right = [&](Span s) {
    if (!right.spans.empty()) right.push(Span("  "));
    right.push(std::move(s));
  };
  if (status.background_elapsed_ms)
    add_right(Span("total elapsed · " + text::format_duration_ms(*status.background_elapsed_ms), palette.style(Role::Amber)));
  if (status.goal_status != GoalStatus::None)
    add_right(
        Span(std::string("goal ") + goal_word(status.goal_status) + " · " + text::format_duration_ms(status.goal_elapsed_ms),
             palette.style(Role::Teal)));
  if (status.new_session_hint) add_right(Span(*status.new_session_hint, palette.style(Role::Inactive)));
  // Shown only when the percentage is known and below 20: 20 shows nothing, 19 to 11 use the
  // warning colour, 10 and less the error colour.
  if (status.compact_known && status.compact_percent_left < 20) {
    add_right(Span(std::to_string(status.compact_percent_left) + "% until auto-compact",
                   palette.style(status.compact_percent_left <= 10 ? Role::Error : Role::Warning)));
  }
  right.align(term::Alignment::Right);

  term::Paragraph(term::Text(std::move(left))).render(area, buffer);
  // Rendered second into the same area; no room is set aside between the groups. With no spans
  // this pass is skipped.
  if (!right.spans.empty()) term::Paragraph(term::Text(std::move(right))).render(area, buffer);
}

}  // namespace frame

}  // namespace tavik::tui::screen
