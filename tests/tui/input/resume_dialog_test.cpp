// The Resume Session dialog: ages, labels, filtering, moving the selection and what Enter, Ctrl+C
// and Esc answer; the drawn list as a person sees it.

#include "tui/input/resume_dialog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "session/active_lock.hpp"
#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "session/transcript_file.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::input {
namespace {

// Exercises the Resume Session dialog from its text helpers up to rows read from real transcript
// files. The key tests build a state from literal rows, feed it key events one after another and
// read either the state or the returned outcome, so each step relies on the selection and filter
// left by the one before. Drawing matters to the keys too: rendering stores the list height in the
// state, and a later PageDown moves by it. The last test writes sessions below a temporary
// directory, sets their file times back and checks which ones are listed, in what order and with
// which label and age.
term::KeyEvent ch(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent key(term::KeyCode c) { return term::KeyEvent::key(c, term::mods::kNone); }

// Joins the cell symbols of one row, from the left edge up to but not including right(). The cell
// is dereferenced unchecked, so y has to lie inside the buffer's area.
std::string row_text(const term::Buffer& buf, std::uint16_t y) {
  std::string out;
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
  return out;
}

// The newline after each row keeps a search from matching text that runs from the end of one row
// into the next.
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
  // The values sit on both sides of each unit change, because ages round down: 59999 ms is 59
  // whole seconds and stays "59s", while one millisecond more reads "1m".
  for (const Case& c : std::vector<Case>{{0, "0s"},
                                         {59999, "59s"},
                                         {60000, "1m"},
                                         {3599999, "59m"},
                                         {3600000, "1h"},
                                         {86399999, "23h"},
                                         {86400000, "1d"}}) {
    // The fixed clock of 1'000'000'000 ms is larger than the longest elapsed time, 86'400'000, so
    // the unsigned subtraction cannot wrap.
    EXPECT_EQ(format_age(1'000'000'000 - c.elapsed, 1'000'000'000), c.age) << c.elapsed;
  }
  // Here 1000 - 2000 in unsigned arithmetic would wrap to an enormous age, so the expected answer
  // is zero seconds.
  EXPECT_EQ(format_age(2000, 1000), "0s");  // a time ahead of the clock

  // A title with visible text beats the prompt and keeps its outer spaces.
  EXPECT_EQ(session_label("0123456789ab", std::string("  My title "), std::string("ignored")), "  My title ");
  // A title of blanks counts as no title; with no prompt either, the label falls back to the first
  // eight characters of the id.
  EXPECT_EQ(session_label("0123456789ab", std::string("   "), std::nullopt), "01234567");
  // The tagged block goes together with its content, and the space left in front of the prompt is
  // trimmed.
  EXPECT_EQ(session_label("0123456789ab", std::nullopt,
                          std::string("<system-reminder>be nice</system-reminder> Fix the build")),
            "Fix the build");
  // With no closing tag there is no block to cut out, so the text after the opening tag survives.
  EXPECT_EQ(session_label("0123456789ab", std::nullopt, std::string("<command-name>/x")), "/x");
  // A prompt of several lines is one line of the list, its words kept apart.
  EXPECT_EQ(session_label("0123456789ab", std::nullopt, std::string("first line\nsecond\r\nthird\tend")),
            "first line second third end");
  // A label is capped at 60 characters including the dots: 57 of the 100 letters plus "...".
  const std::string label = session_label("id", std::nullopt, std::string(100, 'w'));
  EXPECT_EQ(label, std::string(57, 'w') + "...");
}

// The rows are deliberately out of order (1000, 3000, 2000), so the newest-first order the tests
// expect has to come from sorting on the last field.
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
  // The filter keeps the case as typed; the match comes from the id "sess-abc", since the label
  // "Write docs" does not contain it.
  EXPECT_EQ(s.filter, "ABC");
  ASSERT_EQ(s.visible.size(), 1u);
  EXPECT_EQ(s.selected_row()->session_id, "sess-abc");
  handle_resume_key(s, ch(U'z'));
  EXPECT_TRUE(s.visible.empty());
  // With no visible row there is no session to name, so Enter and Ctrl+C must both answer None.
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).kind, ResumeDialogOutcome::Kind::None);
  EXPECT_EQ(handle_resume_key(s, ch(U'c', term::mods::kControl)).kind, ResumeDialogOutcome::Kind::None);
  // Backspace takes off one character, "ABCz" to "ABC", which brings the match back; Delete below
  // empties the whole filter.
  handle_resume_key(s, key(term::KeyCode::Backspace));
  EXPECT_EQ(s.visible.size(), 1u);
  handle_resume_key(s, key(term::KeyCode::Delete));
  EXPECT_EQ(s.visible.size(), 3u);
  handle_resume_key(s, ch(U'x', term::mods::kControl));  // other control keys do nothing
  EXPECT_EQ(s.filter, "");

  // Nothing has been drawn in this test, so no height has been measured; the page jump still ends
  // on the last of the three rows.
  handle_resume_key(s, key(term::KeyCode::PageDown));
  EXPECT_EQ(s.selected_row()->session_id, "sess-old");
  // Ctrl+C reports the id to copy and leaves the selection alone, as the Enter that follows still
  // answers for the same row.
  EXPECT_EQ(handle_resume_key(s, ch(U'c', term::mods::kControl)),
            (ResumeDialogOutcome{ResumeDialogOutcome::Kind::CopyId, "sess-old"}));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)),
            (ResumeDialogOutcome{ResumeDialogOutcome::Kind::Resume, "sess-old"}));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Esc)).kind, ResumeDialogOutcome::Kind::Close);
}

// Both rows carry the time 5000, so time alone cannot identify the selected one, and the tie keeps
// the order in which the rows were given.
TEST(ResumeDialog, SessionsStoredInTheSameMillisecondStayApart) {
  ResumeDialogState s = resume_dialog_from_rows({{"sess-a", "1m", "First", 5000}, {"sess-b", "1m", "Second", 5000}});
  handle_resume_key(s, key(term::KeyCode::Down));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).session_id, "sess-b");
  // Single steps wrap around both ends.
  handle_resume_key(s, key(term::KeyCode::Down));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).session_id, "sess-a");
  handle_resume_key(s, key(term::KeyCode::Up));
  EXPECT_EQ(handle_resume_key(s, key(term::KeyCode::Enter)).session_id, "sess-b");
}

TEST(ResumeDialog, DrawsTheListAndUsesItsHeightForPages) {
  std::vector<ResumeRow> rows;
  // Times fall from 100 to 89, so the sorted position of a session equals its number and "sess-"
  // plus an offset names the row expected there.
  for (int i = 0; i < 12; ++i)
    rows.push_back({"sess-" + std::to_string(i), "1h", "Session " + std::to_string(i), std::uint64_t(100 - i)});
  ResumeDialogState s = resume_dialog_from_rows(rows);
  // Twelve lines must also hold the title, the filter and the count, so twelve sessions cannot fit
  // and the list has to scroll.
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
  // From row 0 the jump is exactly one measured height: with a height of 7 it would land on
  // "sess-7", the first row below the ones that fitted.
  handle_resume_key(s, key(term::KeyCode::PageDown));
  EXPECT_EQ(s.selected_row()->session_id, "sess-" + std::to_string(page));
  // Drawing again has to scroll the window, since the newly selected row lay just past the
  // previous one.
  render_resume_dialog(s, buf, buf.area());
  EXPECT_NE(screen_text(buf).find(">     1h  Session " + std::to_string(page)), std::string::npos) << screen_text(buf);

  ResumeDialogState empty = resume_dialog_from_rows({});
  term::Buffer small(term::Rect{0, 0, 70, 8});
  render_resume_dialog(empty, small, small.area());
  EXPECT_NE(screen_text(small).find("No previous sessions found."), std::string::npos) << screen_text(small);
  ResumeDialogState none_match = three_sessions();
  // No id or label contains a "q", so the list is empty because of the filter, which has its own
  // message and still counts the three stored sessions.
  handle_resume_key(none_match, ch(U'q'));
  render_resume_dialog(none_match, small, small.area());
  EXPECT_NE(screen_text(small).find("No matching sessions."), std::string::npos) << screen_text(small);
  EXPECT_NE(screen_text(small).find("(0/3 sessions)"), std::string::npos) << screen_text(small);
}

// Sessions stored on disk: the current one and one another window holds are left out, a title
// wins over the first prompt, the prompt's wrapped blocks are taken out, newest first.
TEST(ResumeDialog, LoadsTheProjectsOtherStoredSessions) {
  tavik::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  const std::string cwd = "/work/project";
  const auto now = std::chrono::system_clock::now();
  // Each session gets an assistant entry, the prompt under test and a later prompt, so a label
  // taken from the wrong entry shows. A failed ASSERT inside returns from this lambda and not from
  // the test.
  auto store = [&](const std::string& id, const std::string& first_prompt, int minutes_ago) {
    std::optional<std::string> parent;
    for (const auto& [kind, text] : {std::pair<std::string, std::string>{"assistant", "hello"},
                                     {"user", first_prompt},
                                     {"user", "a later prompt"}}) {
      json::Value body = {{"message", {{"role", kind}, {"content", text}}}};
      auto entry = session::TranscriptEntry::make(kind, std::move(body));
      entry.parent_uuid = parent;
      auto written = session::append_transcript_entry(root, cwd, id, std::move(entry));
      ASSERT_TRUE(written) << written.error().message();
      // Each entry names the one written before it as its parent; the first has none.
      parent = written->uuid;
    }
    const auto path = session::transcript_path(root, cwd, id);
    // Must come after the appends, which would refresh the file time. The extra five seconds keep
    // ages off a unit edge: now was read before the files were stamped, so an exact minute could
    // come out just under 60000 ms and read "59s".
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes_ago) - std::chrono::seconds(5));
  };
  // The current session is the most recent one, so it would head the list if it were not left out.
  store("current-1", "mine", 0);
  store("titled-1", "not shown", 3);
  ASSERT_TRUE(session::write_session_title(root, cwd, "titled-1", "Release notes"));
  store("plain-1", "<system-reminder>be brief</system-reminder> Fix the build", 1);
  store("held-1", "open elsewhere", 2);
  // The lock is kept in a local variable that stays in scope during the load, so the session
  // counts as held although this same process holds it.
  session::ActiveLockOutcome held = session::acquire_active_lock(root, cwd, "held-1");
  ASSERT_TRUE(held.acquired());

  session::SessionRegistry registry;
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  const ResumeDialogState d = load_resume_dialog(registry, root, cwd, "current-1", now_ms);
  // Four sessions are stored; without the current and the held one two remain. The ASSERT stops
  // the test before the indexing below could run past the end.
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0].session_id, "plain-1");
  EXPECT_EQ(d.rows[0].label, "Fix the build");
  EXPECT_EQ(d.rows[0].age, "1m");
  EXPECT_EQ(d.rows[1].session_id, "titled-1");
  EXPECT_EQ(d.rows[1].label, "Release notes");
  EXPECT_EQ(d.rows[1].age, "3m");

  // Once the other window lets go, the session is listed again.
  held.lock()->release();
  // The released session joins the other two, while the current one stays out.
  EXPECT_EQ(load_resume_dialog(registry, root, cwd, "current-1", now_ms).rows.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(session::active_lock_path(root, cwd, "plain-1")))
      << "looking at a session leaves no lock file behind";
}

}  // namespace
}  // namespace tavik::tui::input
