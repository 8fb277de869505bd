// How a permission question is laid out: the title rule, the body of each kind, the options
// with the note on the chosen one, the plan's scroll hint and a title wider than the screen.

#include "tui/input/permission_modal_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.hpp"
#include "support/term/line_text.hpp"

namespace tavik::tui::input {
namespace {

using permissions::PermissionOptionKind;
using testing::line_texts;

PermissionModal bash_modal() {
  PermissionModal m;
  m.title = "Allow Bash?";
  m.message = R"(Bash(command="ls"))";
  m.options = {ModalOption{"allow_once", "Allow once", false, PermissionOptionKind::AllowOnce},
               ModalOption{"allow_always", "Always allow", false, PermissionOptionKind::AllowAlways},
               ModalOption{"reject_once", "Reject", false, PermissionOptionKind::RejectOnce}};
  return m;
}

std::vector<std::string> lines(const PermissionModal& m, std::uint16_t width = 30, std::uint16_t rows = 40) {
  return line_texts(permission_modal_lines(m, width, rows, rows, screen::Palette::for_theme(0)));
}

TEST(PermissionModalView, APlainQuestionAndTheNoteOnTheChosenOption) {
  PermissionModal m = bash_modal();
  EXPECT_EQ(lines(m), (std::vector<std::string>{"", "─ Allow Bash? ────────────────", R"( Bash(command="ls"))", "",
                                                " › Allow once", "   Always allow", "   Reject", "",
                                                " Tab: append text · Enter: submit · ↑/↓: choose option · Esc: cancel"}));
  m.selected = 2;
  m.typing_feedback = true;
  EXPECT_EQ(lines(m)[6], " › Reject, <type note>");
  m.feedback = "not now";
  EXPECT_EQ(lines(m)[6], " › Reject, not now");
  m.typing_feedback = false;
  EXPECT_EQ(lines(m)[6], " › Reject, not now") << "a note stays with its option";
  EXPECT_EQ(lines(m)[4], "   Allow once");

  m.options.clear();
  const auto none = lines(m);
  ASSERT_EQ(none.size(), 7u);
  EXPECT_EQ(none[4], " (no permission options)");
}

// A question call that brought no readable question says so and offers its options, rather
// than a bare title nothing can be read from.
TEST(PermissionModalView, AQuestionCallWithoutQuestionsShowsItsBodyAndOptions) {
  PermissionModal m = bash_modal();
  m.kind = ModalKind::Questions;
  m.title = "Answer questions";
  m.message = "Verado is asking 0 question(s) for your input.";
  std::string rule = "─ Answer questions ";
  for (int i = 0; i < 31; ++i) rule += "─";
  EXPECT_EQ(lines(m, 50), (std::vector<std::string>{"", rule,
                                                    " Verado is asking 0 question(s) for your input.", "",
                                                    " › Allow once", "   Always allow", "   Reject", "",
                                                    " Tab: append text · Enter: submit · ↑/↓: choose option · Esc: cancel"}));
}

// The chosen option is a bar in the theme's own colours (not the terminal's reverse video, which
// would take whatever background the terminal has); the others take their kind's colour.
TEST(PermissionModalView, TheChosenOptionIsABarOfTheThemesTextColours) {
  struct Row {
    const char* name;
    int theme;
    term::Color ink, bar, allow_always, reject;
  };
  const Row rows[] = {
      {"dark", 0, term::Color::rgb(0, 0, 0), term::Color::rgb(255, 255, 255), term::Color::rgb(177, 185, 249),
       term::Color::rgb(255, 193, 7)},
      {"light", 1, term::Color::rgb(255, 255, 255), term::Color::rgb(0, 0, 0), term::Color::rgb(87, 105, 247),
       term::Color::rgb(150, 108, 30)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PermissionModal m = bash_modal();
    m.typing_feedback = true;
    const auto drawn = permission_modal_lines(m, 30, 40, 40, screen::Palette::for_theme(r.theme));
    const term::Line& chosen = drawn[4];
    ASSERT_EQ(chosen.spans.size(), 2u);
    EXPECT_EQ(chosen.spans[0].style, term::fg(r.ink).with_bg(r.bar).bold());
    EXPECT_EQ(chosen.spans[1].content, "<type note>");
    EXPECT_EQ(chosen.spans[1].style, screen::Palette::for_theme(r.theme).style(screen::Role::Inactive));
    EXPECT_EQ(drawn[5].spans.at(0).style, term::fg(r.allow_always));
    EXPECT_EQ(drawn[6].spans.at(0).style, term::fg(r.reject));
  }
}

TEST(PermissionModalView, APlanTallerThanItsRowsSaysHowToScrollIt) {
  PermissionModal m = bash_modal();
  m.kind = ModalKind::PlanReview;
  m.title = "Plan ready for review";
  m.plan_text = "1. Read\r\n2. Fix\n";
  const auto fits = lines(m, 40, 20);
  EXPECT_EQ(std::vector<std::string>(fits.begin() + 2, fits.begin() + 7),
            (std::vector<std::string>{" 1. Read", " 2. Fix", "", " Would you like to proceed?", ""}));
  // Two plan lines and three options make 12 rows.
  EXPECT_EQ(fits.size(), 12u);
  EXPECT_EQ(lines(m, 40, 12)[5], " Would you like to proceed?");
  EXPECT_EQ(lines(m, 40, 11)[5], " Would you like to proceed?  (PgUp/PgDn · j/k scroll plan)");
  // What counts is the rows the modal is drawn into under the transcript, not the screen's.
  const auto palette = screen::Palette::for_theme(0);
  EXPECT_EQ(line_texts(permission_modal_lines(m, 40, 50, 11, palette))[5],
            " Would you like to proceed?  (PgUp/PgDn · j/k scroll plan)");
  EXPECT_EQ(line_texts(permission_modal_lines(m, 40, 8, 12, palette))[5], " Would you like to proceed?");
}

TEST(PermissionModalView, AWorkflowWithoutAGraphShowsItsWholeReviewOrElseItsMessage) {
  PermissionModal m = bash_modal();
  m.title = "Review workflow before running";
  m.kind = ModalKind::WorkflowReview;
  std::string review = "Phases\n- warning: touches 40 files\nscript body (implementation detail for audit)\n";
  for (int i = 0; i < 30; ++i) review += "- step " + std::to_string(i) + "\n";
  m.review_text = review;
  const auto drawn = permission_modal_lines(m, 60, 20, 20, screen::Palette::for_theme(0));
  const auto shown = line_texts(drawn);
  // Every line of the review, however long, then the question and the options: L + n + 8 rows.
  ASSERT_EQ(shown.size(), 33u + 3u + 8u);
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.begin() + 6),
            (std::vector<std::string>{" Workflow graph", " Phases", " - warning: touches 40 files",
                                      " script body (implementation detail for audit)"}));
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 35, shown.begin() + 40),
            (std::vector<std::string>{" - step 29", "", " Run this workflow?", "", " › Allow once"}));
  const auto& palette = screen::Palette::for_theme(0);
  const auto bold = [](const term::Style& s) { return (s.add & term::Modifier::Bold) != 0; };
  EXPECT_TRUE(bold(drawn[2].spans[1].style));
  EXPECT_TRUE(bold(drawn[3].spans[1].style));
  EXPECT_EQ(drawn[4].spans[1].style, palette.style(screen::Role::Warning));
  EXPECT_EQ(drawn[5].spans[1].style, palette.style(screen::Role::Inactive));
  EXPECT_FALSE(bold(drawn[6].spans[1].style));
  EXPECT_EQ(drawn[37].spans[1].style, palette.style(screen::Role::Inactive));

  m.review_text.clear();
  m.message = "Workflow review unavailable.";
  EXPECT_EQ(lines(m, 40)[3], " Workflow review unavailable.");
}

TEST(PermissionModalView, ATitleWiderThanTheScreenHasNoRuleAfterIt) {
  PermissionModal m = bash_modal();
  m.title = "Allow a-tool-with-a-very-long-name?";
  EXPECT_EQ(lines(m, 20)[1], "─ Allow a-tool-with-a-very-long-name? ");
  m.kind = ModalKind::PlanModeEntry;
  m.message = "line one\\nline two";
  EXPECT_EQ(lines(m)[2], " line one\\nline two") << "an escaped line break stays in its row";
}

// The rows of a body between the title and the options, each without its leading blank.
std::vector<std::string> body_of(const std::vector<std::string>& shown) {
  std::vector<std::string> out;
  for (std::size_t i = 2; i < shown.size() && !shown[i].empty(); ++i) out.push_back(shown[i].substr(1));
  return out;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r;
  return out;
}

// A long call is wrapped at the modal's edge by characters, so every character of it shows, a
// blank at a row's end and wide characters included; no row is wider than the modal.
TEST(PermissionModalView, ALongCallIsWrappedWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t width;
  };
  const Case cases[] = {
      {"a command past the edge", "Bash(command=\"echo " + std::string(70, 'a') + "; rm -rf ./tail-end\")", 30},
      {"a blank where a row ends", "Bash(command=\"" + std::string(14, 'b') + " x\")", 30},
      {"wide characters do not straddle the edge", "Bash(command=\"echo " + std::string(10, 'c') +
                                                       "\u65e5\u672c\u8a9e\u65e5\u672c\")", 20},
      {"one column", "Edit(a)", 2},
  };
  for (const Case& c : cases) {
    PermissionModal m = bash_modal();
    m.message = c.body;
    const auto shown = lines(m, c.width);
    const auto rows = body_of(shown);
    EXPECT_EQ(joined(rows), c.body) << c.name;
    EXPECT_EQ(rows, modal_body_rows(c.body, c.width - 1)) << c.name;
    for (const auto& row : modal_body_rows(c.body, c.width - 1))
      EXPECT_LE(text::display_width(row), static_cast<std::size_t>(c.width - 1)) << c.name << ": " << row;
    EXPECT_EQ(shown.back(), std::string(" ") + std::string(kModalKeysHint)) << c.name;
  }
}

// A body taller than the modal's room shows a window of it, between a row that counts what lies
// above and one that counts what lies below and names the keys; the keys move the window to the
// end and back, and a body that fits leaves them to the transcript.
TEST(PermissionModalView, ABodyTallerThanTheScreenScrollsWithAMarkThatMoreFollows) {
  PermissionModal m = bash_modal();
  std::string body;
  for (int i = 0; i < 40; ++i) body += std::to_string(100 + i) + std::string(6, '.');  // 9 columns a row
  m.message = body;
  const std::uint16_t width = 10, screen_rows = 20;  // room for 20 - 12 = 8 body rows
  const auto all = modal_body_rows(body, width - 1);
  ASSERT_EQ(all.size(), 40u);
  auto window = [&] { return body_of(lines(m, width, screen_rows)); };

  auto top = window();
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top.front(), "");
  EXPECT_EQ(std::vector<std::string>(top.begin() + 1, top.end() - 1),
            std::vector<std::string>(all.begin(), all.begin() + 6));
  EXPECT_EQ(top.back(), "\u2193 34 more rows below \u00b7 PgDn/PgUp scroll");

  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::LineDown, width, screen_rows));
  auto next = window();
  EXPECT_EQ(next.front(), "\u2191 1 more rows above");
  EXPECT_EQ(next[1], all[1]);

  // Past the end the window stops on the body's last rows.
  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::Bottom, width, screen_rows));
  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::PageDown, width, screen_rows));
  auto end = window();
  EXPECT_EQ(end.front(), "\u2191 34 more rows above");
  EXPECT_EQ(std::vector<std::string>(end.begin() + 1, end.end() - 1),
            std::vector<std::string>(all.end() - 6, all.end()));
  EXPECT_EQ(end.back(), "(end) \u00b7 PgUp scroll back");

  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::PageUp, width, screen_rows));
  EXPECT_EQ(window().front(), "\u2191 24 more rows above");
  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::Top, width, screen_rows));
  EXPECT_EQ(window(), top);

  // With room for the whole body the keys are the transcript's.
  EXPECT_FALSE(scroll_modal_body_by_key(m, TranscriptScroll::PageDown, width, 60));
  EXPECT_EQ(body_of(lines(m, width, 60)), all);
  // So are they for a plan, which draws its own body.
  m.kind = ModalKind::PlanReview;
  EXPECT_FALSE(scroll_modal_body_by_key(m, TranscriptScroll::PageDown, width, screen_rows));
}

// Where a write through a link lands is drawn under the body, in the warning colour, wrapped
// whole; a body taller than the screen gives up rows to it, so scrolling never hides it.
TEST(PermissionModalView, TheLinkNoteIsALineOfItsOwnUnderTheBody) {
  PermissionModal m = bash_modal();
  m.title = "Allow Write?";
  m.message = R"(Write(file_path="/p/notes.md"))";
  m.link_note = "(through a symbolic link: /home/u/.bashrc)";
  const auto shown = lines(m, 40);
  EXPECT_EQ(body_of(shown), (std::vector<std::string>{R"(Write(file_path="/p/notes.md"))",
                                                      "(through a symbolic link: /home/u/.bash", "rc)"}));
  const auto drawn = permission_modal_lines(m, 40, 40, 40, screen::Palette::for_theme(0));
  EXPECT_EQ(drawn[3].spans[1].style.fg, screen::Palette::for_theme(0).color(screen::Role::Warning));
  EXPECT_EQ(shown.back(), std::string(" ") + std::string(kModalKeysHint));

  std::string body;
  for (int i = 0; i < 40; ++i) body += std::to_string(100 + i) + std::string(6, '.');  // 9 columns a row
  m.message = body;
  m.link_note = "(via: /x)";
  const std::uint16_t width = 10, screen_rows = 20;  // 8 rows less the note's 1
  auto window = body_of(lines(m, width, screen_rows));
  ASSERT_EQ(window.size(), 8u);
  EXPECT_EQ(window[window.size() - 2], "\u2193 35 more rows below \u00b7 PgDn/PgUp scroll");
  EXPECT_EQ(window.back(), "(via: /x)");
  EXPECT_TRUE(scroll_modal_body_by_key(m, TranscriptScroll::Bottom, width, screen_rows));
  window = body_of(lines(m, width, screen_rows));
  EXPECT_EQ(window[window.size() - 3], modal_body_rows(body, width - 1).back());
  EXPECT_EQ(window.back(), "(via: /x)");
}

TEST(PermissionModalView, ATeammatesQuestionNamesItAfterTheTitle) {
  PermissionModal m = bash_modal();
  m.asking_agent = "reviewer";
  EXPECT_EQ(lines(m)[1], "─ Allow Bash? · @reviewer ────");
  // The title is drawn in the theme's permission colour.
  const auto drawn = permission_modal_lines(m, 30, 40, 40, screen::Palette::for_theme(0));
  EXPECT_EQ(drawn[1].spans[1].style.fg, screen::Palette::for_theme(0).color(screen::Role::Accent));
}

}  // namespace
}  // namespace tavik::tui::input
