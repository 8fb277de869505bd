// The Resume Session dialog: ages, labels, filtering, moving the selection and what Enter, Ctrl+C
// and Esc answer; the drawn list as a person sees it.

#include "tui/input/resume_dialog.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

term::KeyEvent ch(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent key(term::KeyCode c) { return term::KeyEvent::key(c, term::mods::kNone); }

std::string row_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
  return out;
}

std::string screen_text(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out += row_text(buf, y) + "\n";
  return out;
}

TEST(ResumeDialog, AgesAndLabels) {
  struct Case {
    std::uint64_t elapsed;
    std::string age;
  };
  for (const Case& c : std::vector<Case>{{0, "0s"},
                                         {59999, "59s"},
                                         {60000, "1m"},
                                         {3599999, "59m"},
                                         {3600000, "1h"},
                                         {86399999, "23h"},
                                         {86400000, "1d"}}) {
    EXPECT_EQ(format_age(1'000'000'000 - c.elapsed, 1'000'000'000), c.age) << c.elapsed;
  }
  EXPECT_EQ(format_age(2000, 1000), "0s");  // a time ahead of the clock

  EXPECT_EQ(session_label("0123456789ab", std::string("  My title "), std::string("ignored")), "  My title ");
  EXPECT_EQ(session_label("0123456789ab", std::string("   "), std::nullopt), "01234567");
  EXPECT_EQ(session_label("0123456789ab", std::nullopt,
                          std::string("<system-reminder>be nice</system-reminder> Fix the build")),
            "Fix the build");
  EXPECT_EQ(session_label("0123456789ab", std::nullopt, std::string("<command-name>/x")), "/x");
  const std::string label = session_label("id", std::nullopt, std::string(100, 'w'));
  EXPECT_EQ(label, std::string(57, 'w') + "...");
}

ResumeDialogState three_sessions() {
  return resume_dialog_from_rows({{"sess-old", "2d", "Old work", 1000},
                                  {"sess-new", "1m", "Fix the parser", 3000},
                                  {"sess-abc", "1h", "Write docs", 2000}});
}

TEST(ResumeDialog, FilterSelectAndAnswer) {
  ResumeDialogState s = three_sessions();
  ASSERT_EQ(s.visible.size(), 3u);
  EXPECT_EQ(s.selected_row()->session_id, "sess-new");  // newest first, newest selected

  handle_resume_key(s, key(term::KeyCode::Down));
  EXPECT_EQ(s.selected_row()->session_id, "sess-abc");
  // Typing narrows by label or id, case-insensitively, keeping a selection that stays visible.
  for (char32_t c : std::u32string(U"ABC")) handle_resume_key(s, ch(c));
  EXPECT_EQ(s.filter, "ABC");
  ASSERT_EQ(s.visible.size(), 1u);
  EXPECT_EQ(s.selected_row()->session_id, "sess-abc");
  handle_resume_key(s, ch(U'z'));
  EXPECT_TRUE(s.visible.empty());
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).kind, ResumeDialogOutcome::Kind::None);
  EXPECT_EQ(handle_resume_key(s, ch(U'c', term::mods::kControl)).kind, ResumeDialogOutcome::Kind::None);
  handle_resume_key(s, key(term::KeyCode::Backspace));
  EXPECT_EQ(s.visible.size(), 1u);
  handle_resume_key(s, key(term::KeyCode::Delete));
  EXPECT_EQ(s.visible.size(), 3u);
  handle_resume_key(s, ch(U'x', term::mods::kControl));  // other control keys do nothing
  EXPECT_EQ(s.filter, "");

  handle_resume_key(s, key(term::KeyCode::PageDown));
  EXPECT_EQ(s.selected_row()->session_id, "sess-old");
  EXPECT_EQ(handle_resume_key(s, ch(U'c', term::mods::kControl)),
            (ResumeDialogOutcome{ResumeDialogOutcome::Kind::CopyId, "sess-old"}));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)),
            (ResumeDialogOutcome{ResumeDialogOutcome::Kind::Resume, "sess-old"}));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Esc)).kind, ResumeDialogOutcome::Kind::Close);
}

TEST(ResumeDialog, SessionsStoredInTheSameMillisecondStayApart) {
  ResumeDialogState s = resume_dialog_from_rows({{"sess-a", "1m", "First", 5000}, {"sess-b", "1m", "Second", 5000}});
  handle_resume_key(s, key(term::KeyCode::Down));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).session_id, "sess-b");
}

TEST(ResumeDialog, DrawsTheListAndUsesItsHeightForPages) {
  std::vector<ResumeRow> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({"sess-" + std::to_string(i), "1h", "Session " + std::to_string(i), std::uint64_t(100 - i)});
  ResumeDialogState s = resume_dialog_from_rows(rows);
  term::Buffer buf(term::Rect{0, 0, 70, 12});
  render_resume_dialog(s, buf, buf.area());
  const std::string shown = screen_text(buf);
  EXPECT_NE(shown.find("Resume Session"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" Filter: type to filter..."), std::string::npos) << shown;
  EXPECT_NE(shown.find(">     1h  Session 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(12/12 sessions)"), std::string::npos) << shown;
  ASSERT_TRUE(s.list_height.has_value());
  const std::size_t page = *s.list_height;
  EXPECT_LT(page, 12u);
  handle_resume_key(s, key(term::KeyCode::PageDown));
  EXPECT_EQ(s.selected_row()->session_id, "sess-" + std::to_string(page));
  render_resume_dialog(s, buf, buf.area());
  EXPECT_NE(screen_text(buf).find(">     1h  Session " + std::to_string(page)), std::string::npos) << screen_text(buf);

  ResumeDialogState empty = resume_dialog_from_rows({});
  term::Buffer small(term::Rect{0, 0, 70, 8});
  render_resume_dialog(empty, small, small.area());
  EXPECT_NE(screen_text(small).find("No previous sessions found."), std::string::npos) << screen_text(small);
  ResumeDialogState none_match = three_sessions();
  handle_resume_key(none_match, ch(U'q'));
  render_resume_dialog(none_match, small, small.area());
  EXPECT_NE(screen_text(small).find("No matching sessions."), std::string::npos) << screen_text(small);
  EXPECT_NE(screen_text(small).find("(0/3 sessions)"), std::string::npos) << screen_text(small);
}

}  // namespace
}  // namespace tavik::tui::input
