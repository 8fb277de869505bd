// How a permission question is laid out: the title rule, the body of each kind, the options
// with the note on the chosen one, the plan's scroll hint and a title wider than the screen.

#include "tui/input/permission_modal_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  return line_texts(permission_modal_lines(m, width, rows, screen::Palette::for_theme(0)));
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

TEST(PermissionModalView, APlanTallerThanTheScreenSaysHowToScrollIt) {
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
}

TEST(PermissionModalView, AWorkflowShowsItsReviewOrElseItsMessage) {
  PermissionModal m = bash_modal();
  m.title = "Review workflow before running";
  m.review_text = "- Name: sweep\n- Calls: 2 agent call(s)";
  const auto reviewed = lines(m, 40);
  EXPECT_EQ(std::vector<std::string>(reviewed.begin() + 2, reviewed.begin() + 6),
            (std::vector<std::string>{" Workflow review:", " - Name: sweep", " - Calls: 2 agent call(s)", ""}));
  m.kind = ModalKind::WorkflowReview;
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
  EXPECT_EQ(lines(m)[2], " line one\\nline two") << "one row, whatever the message holds";
}

TEST(PermissionModalView, ATeammatesQuestionNamesItAfterTheTitle) {
  PermissionModal m = bash_modal();
  m.asking_agent = "reviewer";
  EXPECT_EQ(lines(m)[1], "─ Allow Bash? · @reviewer ────");
  // The title is drawn in the theme's permission colour.
  const auto drawn = permission_modal_lines(m, 30, 40, screen::Palette::for_theme(0));
  EXPECT_EQ(drawn[1].spans[1].style.fg, screen::Palette::for_theme(0).color(screen::Role::Blue));
}

}  // namespace
}  // namespace tavik::tui::input
