// The prompt-history search: the filter's two groups, row labels, preview pieces, and the dialog's
// opening filter, kept focus, duplicate timestamps and what Enter takes; the drawn empty states.

#include "tui/input/history_search_dialog.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

// A fixed time in milliseconds, passed wherever an age is worked out, so the labels don't depend
// on the real clock.
constexpr std::uint64_t kNow = 10'000'000;

term::KeyEvent typed(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent pressed(term::KeyCode c) { return term::KeyEvent::key(c, term::mods::kNone); }

std::vector<std::string> texts(const std::vector<HistorySearchEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// All entries get the same time, so the order a filter returns can come only from the list order
// and the match group.
std::vector<HistorySearchEntry> entries_of(std::initializer_list<const char*> list) {
  std::vector<HistorySearchEntry> out;
  for (const char* t : list) out.push_back(make_history_search_entry(t, kNow, kNow));
  return out;
}

// Each row ends in a line break, so a search in the result can't match text that runs from one row
// into the next.
std::string screen_text(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) {
    for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
    out += "\n";
  }
  return out;
}

TEST(HistorySearch, FiltersInTwoGroups) {
  const auto entries = entries_of({"git status", "Fix the gist", "gist", "ab", "run tests"});
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  // Queries are trimmed and ignore case. " t s " becomes "t s": "git status" holds it whole, "Fix
  // the gist" holds t, blank and s in order, and "gist" has no blank, so it drops out. "run tests"
  // fails too, as no blank follows its first t. Inside a group the input order stays.
  const Case cases[] = {
      {"   ", {"git status", "Fix the gist", "gist", "ab", "run tests"}},
      {"FiX", {"Fix the gist"}},
      // Two hold "gist" whole; "git status" only holds its letters in order, so it comes after.
      {"gist", {"Fix the gist", "gist", "git status"}},
      {"gst", {"git status", "Fix the gist", "gist"}},
      {"abc", {}},
      {" t s ", {"git status", "Fix the gist"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(filter_entries(entries, c.query)), c.expected) << c.query;
  // The text comes first and the wanted letters second: no letters are found in any text, but one
  // letter is never found in empty text.
  EXPECT_TRUE(is_subsequence("anything", ""));
  EXPECT_FALSE(is_subsequence("", "a"));
  EXPECT_TRUE(is_subsequence("héllo", "hl"));
}

TEST(HistorySearch, LabelsAgesAndPreviewPieces) {
  // 59'999 ms is one short of a minute and must read 59s, not round up. The "\r\n" checks that the
  // first line ends before the carriage return.
  auto entry = make_history_search_entry(std::string(41, 'x') + "\r\nsecond", kNow - 59'999, kNow);
  EXPECT_EQ(entry.age_label, "59s     ");
  EXPECT_EQ(entry.first_line, std::string(41, 'x'));
  // The age is padded to 8 characters and one blank follows. 41 characters don't fit in 40, so 39
  // and the ellipsis remain; at 41 the line shows whole, and at 0 only the age part is left.
  EXPECT_EQ(entry_label(entry, 40), "59s      " + std::string(39, 'x') + "…");
  EXPECT_EQ(entry_label(entry, 41), "59s      " + std::string(41, 'x'));
  EXPECT_EQ(entry_label(entry, 0), "59s      ");
  // A time in the future counts as age zero; a plain unsigned subtraction would wrap to a huge
  // age.
  EXPECT_EQ(make_history_search_entry("later", kNow + 5000, kNow).age_label, "0s      ");

  // Lines that are empty or hold only blanks are dropped, and they don't count as hidden.
  const PreviewLines blanks = preview_lines("one\n\n   \ntwo", 10);
  EXPECT_EQ(blanks.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(blanks.hidden, 0u);
  EXPECT_EQ(wrapped_lines(std::string(25, 'a'), 10),
            (std::vector<std::string>{std::string(10, 'a'), std::string(10, 'a'), std::string(5, 'a')}));
  EXPECT_EQ(wrapped_lines("ééé", 2), (std::vector<std::string>{"éé", "é"}));  // characters, not bytes
  // Seven lines show five and hide two, but six lines below hide none, so the hidden count goes
  // from 0 straight to 2.
  const PreviewLines seven = preview_lines("1\n2\n3\n4\n5\n6\n7", 10);
  EXPECT_EQ(seven.lines.size(), 5u);
  EXPECT_EQ(seven.hidden, 2u);
  EXPECT_EQ(preview_lines("1\n2\n3\n4\n5\n6", 10).hidden, 0u);
}

TEST(HistorySearchDialog, OpensFilteredKeepsFocusAndTakesThePrompt) {
  // Oldest first, as the composer keeps them.
  const std::vector<PromptHistoryItem> history = {
      {"fix the build", {}, 1000}, {"write docs", {}, 2000}, {"fix flaky test", {}, 3000}, {"fix typo [Pasted text #1]", {}, 4000}};
  // The history comes in oldest first and the matches come out newest first, so the focus opens on
  // the prompt stamped 4000.
  HistorySearchDialog d = HistorySearchDialog::open(history, "fix", kNow);
  EXPECT_EQ(d.query, "fix");
  EXPECT_EQ(texts(d.matches), (std::vector<std::string>{"fix typo [Pasted text #1]", "fix flaky test", "fix the build"}));

  handle_history_search_key(d, pressed(term::KeyCode::Down));
  ASSERT_TRUE(d.chosen());
  EXPECT_EQ(d.chosen()->text, "fix flaky test");
  // Still matching: the focus stays; no longer matching: the first match is focused.
  handle_history_search_key(d, typed(U' '));
  // The query is now "fix f". Only "fix flaky test" still matches, and it already had the focus.
  handle_history_search_key(d, typed(U'f'));
  EXPECT_EQ(d.chosen()->text, "fix flaky test");
  for (char32_t c : std::u32string(U"xxx")) handle_history_search_key(d, typed(c));
  // With no matches there is no list at all, so code that uses it must check first; Enter then has
  // nothing to take and the dialog stays open.
  EXPECT_FALSE(d.list);
  EXPECT_EQ(handle_history_search_key(d, pressed(term::KeyCode::Enter)).kind, HistorySearchOutcome::Kind::Stay);
  // Delete clears the whole query, not one character. All four prompts return, and since nothing
  // was in focus the newest one gets it.
  handle_history_search_key(d, pressed(term::KeyCode::Delete));
  EXPECT_EQ(d.matches.size(), 4u);
  EXPECT_EQ(d.chosen()->text, "fix typo [Pasted text #1]");
  handle_history_search_key(d, typed(U'a', term::mods::kControl));  // types nothing
  EXPECT_EQ(d.query, "");

  const HistorySearchOutcome used = handle_history_search_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(used.kind, HistorySearchOutcome::Kind::Use);
  EXPECT_EQ(used.text, "fix typo [Pasted text #1]");
}

// A refreshed list is built afresh: the entry in focus stays in focus, and the rows shown start at
// the top again whenever that entry fits in the first six.
TEST(HistorySearchDialog, RefreshKeepsTheFocusAndStartsTheWindowAtTheTop) {
  std::vector<PromptHistoryItem> history;
  for (std::uint64_t i = 1; i <= 12; ++i) history.push_back({"fix " + std::to_string(i), {}, i});
  HistorySearchDialog d = HistorySearchDialog::open(history, "fix", kNow);
  // Focus starts on "fix 12" at index 0. Eight steps down reach index 8, which drags the six-row
  // window along, and five steps up reach index 3, "fix 9", still inside that window.
  for (int i = 0; i < 8; ++i) handle_history_search_key(d, pressed(term::KeyCode::Down));
  for (int i = 0; i < 5; ++i) handle_history_search_key(d, pressed(term::KeyCode::Up));
  ASSERT_EQ(d.chosen()->text, "fix 9");
  ASSERT_GT(d.list->visible_options().front().index, 0u) << "moving up inside the window leaves it where it was";

  // The trailing blank is trimmed, so the same twelve match, yet the key still rebuilds the list.
  // Index 3 fits in the first six rows, so the window must start at 0 again.
  handle_history_search_key(d, typed(U' '));
  ASSERT_EQ(d.matches.size(), 12u);
  EXPECT_EQ(d.chosen()->text, "fix 9");
  const auto rows = d.list->visible_options();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.front().index, 0u);
}

TEST(HistorySearchDialog, SameTimestampRowsShowTheFirstMatch) {
  const std::vector<PromptHistoryItem> history = {{"first", {}, kNow}, {"second", {}, kNow}};
  HistorySearchDialog d = HistorySearchDialog::open(history, "", kNow);
  ASSERT_EQ(d.list->options().size(), 2u);
  // The focus moves to the second row, but entries with one timestamp are not told apart: the
  // first match, "second", answers for both rows, in what Enter takes and in what is drawn.
  handle_history_search_key(d, pressed(term::KeyCode::Down));
  EXPECT_EQ(handle_history_search_key(d, pressed(term::KeyCode::Enter)).text, "second");  // newest first
  term::Buffer buf(term::Rect{0, 0, 80, 24});
  render_history_search(d, buf, buf.area(), screen::Palette::for_theme(0));
  const std::string text = screen_text(buf);
  EXPECT_NE(text.find("> 0s       second"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos) << text;
}

TEST(HistorySearchDialog, DrawsEmptyStatesAndHiddenLines) {
  const auto palette = screen::Palette::for_theme(0);
  HistorySearchDialog empty = HistorySearchDialog::open({}, "", kNow);
  term::Buffer buf(term::Rect{0, 0, 80, 24});
  render_history_search(empty, buf, buf.area(), palette);
  std::string text = screen_text(buf);
  EXPECT_NE(text.find("Search prompts"), std::string::npos) << text;
  EXPECT_NE(text.find("Filter history…"), std::string::npos) << text;
  // Counts every occurrence, since the message has to be drawn exactly twice; a single find would
  // pass with one.
  std::size_t shown = 0;
  for (std::size_t at = text.find("No history yet"); at != std::string::npos; at = text.find("No history yet", at + 1))
    ++shown;
  EXPECT_EQ(shown, 2u) << text;

  // Nine lines show five, so the note has to say that 4 more are hidden.
  HistorySearchDialog nine = HistorySearchDialog::open({{"1\n2\n3\n4\n5\n6\n7\n8\n9", {}, 7}}, "", kNow);
  term::Buffer wide(term::Rect{0, 0, 110, 24});
  render_history_search(nine, wide, wide.area(), palette);
  text = screen_text(wide);
  EXPECT_NE(text.find("... +4 more lines"), std::string::npos) << text;
  EXPECT_NE(text.find("Enter use · Esc close"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavik::tui::input
