// Quick Open: the ranked matches of a query, the focus kept on the same file while it matches,
// the preview's line limit by terminal width, what Enter, Tab and Shift+Tab answer, and the list
// pane's width as drawn.

#include "tui/scan/quick_open_dialog.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tavik::tui::scan {
namespace {

using tavik::testing::TempDir;

term::KeyEvent typed(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent pressed(term::KeyCode c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::key(c, m); }

std::string screen_text(const term::Buffer& buf) {
  std::string out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) {
    for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x) out += buf.cell(x, y)->symbol;
    out += "\n";
  }
  return out;
}

struct Fixture {
  TempDir dir{"quick-open"};
  FileIndex index;
  QuickOpenDialog dialog;

  Fixture() {
    std::string thirty;
    for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + "\n";
    dir.write("src/main.rs", thirty);
    dir.write("src/mailer.rs", "mail\n");
    dir.write("docs/manual.md", "manual\n");
    dir.write("bin/blob.dat", std::string("ok\n\xff\xfe bad\nfine\n"));
    index.apply_batch({"src/main.rs", "src/mailer.rs", "docs/manual.md", "bin/blob.dat"});
  }
  QuickOpenOutcome key(const term::KeyEvent& k, std::uint16_t width = 100) {
    return handle_quick_open_key(dialog, k, index, dir.path(), width);
  }
  void type(std::string_view s) {
    for (char c : s) key(typed(static_cast<char32_t>(c)));
  }
};

TEST(QuickOpen, RanksKeepsTheFocusedFileAndPreviews) {
  Fixture f;
  // Blank queries list nothing.
  f.type("   ");
  EXPECT_TRUE(f.dialog.results.empty());
  EXPECT_FALSE(f.dialog.list);
  EXPECT_FALSE(f.dialog.preview);
  f.key(pressed(term::KeyCode::Delete));

  f.type("ma");
  ASSERT_GE(f.dialog.results.size(), 3u);
  // Move the focus to main.rs; a narrower query that still matches it keeps it focused.
  while (f.dialog.focused_path() != "src/main.rs") f.key(pressed(term::KeyCode::Down));
  f.type("in");
  EXPECT_EQ(f.dialog.focused_path(), "src/main.rs");
  ASSERT_TRUE(f.dialog.preview);
  EXPECT_EQ(f.dialog.preview->path, "src/main.rs");
  EXPECT_EQ(f.dialog.preview->lines.size(), 20u);  // narrow terminal
  f.key(pressed(term::KeyCode::Backspace), 120);
  f.key(typed(U'n'), 120);
  EXPECT_EQ(f.dialog.focused_path(), "src/main.rs");
  ASSERT_EQ(f.dialog.preview->lines.size(), 7u);  // wide terminal: beside the list
  EXPECT_EQ(f.dialog.preview->lines.front(), "line 1");

  // When the focused file stops matching, the first result is focused.
  f.key(pressed(term::KeyCode::Delete));
  f.type("blob");
  EXPECT_EQ(f.dialog.focused_path(), "bin/blob.dat");
  // A line that is not UTF-8 is left out of the preview but counts.
  EXPECT_EQ(f.dialog.preview->lines, (std::vector<std::string>{"ok", "fine"}));

  // Control characters type nothing; a release changes nothing.
  f.key(typed(U'a', term::mods::kControl));
  term::KeyEvent release = typed(U'x');
  release.kind = term::KeyKind::Release;
  f.key(release);
  EXPECT_EQ(f.dialog.query, "blob");
}

TEST(QuickOpen, AcceptsOnlyAFocusedPath) {
  Fixture f;
  using Kind = QuickOpenOutcome::Kind;
  // No results: Enter, Tab and Shift+Tab leave the dialog open.
  f.type("zzz");
  for (auto code : {term::KeyCode::Enter, term::KeyCode::Tab, term::KeyCode::BackTab})
    EXPECT_EQ(f.key(pressed(code)).kind, Kind::Stay);

  f.key(pressed(term::KeyCode::Delete));
  f.type("main.rs");
  ASSERT_EQ(f.dialog.focused_path(), "src/main.rs");
  QuickOpenOutcome tab = f.key(pressed(term::KeyCode::Tab));
  EXPECT_EQ(tab.kind, Kind::Insert);
  EXPECT_EQ(tab.text, "@src/main.rs ");
  QuickOpenOutcome back = f.key(pressed(term::KeyCode::BackTab, term::mods::kShift));
  EXPECT_EQ(back.text, "src/main.rs ");
  QuickOpenOutcome open = f.key(pressed(term::KeyCode::Enter));
  EXPECT_EQ(open.kind, Kind::Open);
  EXPECT_EQ(open.text, "src/main.rs");
  EXPECT_EQ(f.key(pressed(term::KeyCode::Esc)).kind, Kind::Close);

  // A file whose name holds a backslash opens under that name, not as a path through a folder.
  f.dir.write("notes\\draft.md", "draft\n");
  f.index.apply_batch({"notes\\draft.md"});
  f.dialog = QuickOpenDialog{};
  f.type("notes\\dr");
  ASSERT_EQ(f.dialog.focused_path(), "notes\\draft.md");
  ASSERT_TRUE(f.dialog.preview);
  EXPECT_EQ(f.dialog.preview->lines, (std::vector<std::string>{"draft"}));
  EXPECT_EQ(f.key(pressed(term::KeyCode::Enter)).text, "notes\\draft.md");
}

TEST(QuickOpen, DrawsTheListBesideThePreviewOnWideDialogs) {
  Fixture f;
  f.type("main");
  const auto palette = screen::Palette::for_theme(0);
  // Inner width 120: a 44-column list pane, a gap, then the preview.
  term::Buffer wide(term::Rect{0, 0, 122, 20});
  render_quick_open(f.dialog, wide, wide.area(), palette);
  const std::string text = screen_text(wide);
  EXPECT_NE(text.find("Quick Open"), std::string::npos) << text;
  EXPECT_NE(text.find("> src/main.rs"), std::string::npos) << text;
  EXPECT_EQ(wide.cell(1 + 43, 2)->symbol, "┐") << text;  // the list pane's right edge
  EXPECT_EQ(wide.cell(1 + 45, 2)->symbol, "┌") << text;  // the preview's left edge after the gap
  EXPECT_NE(text.find("line 7"), std::string::npos);
  EXPECT_NE(text.find("Enter open in editor"), std::string::npos) << text;

  // A narrow dialog stacks them; an empty query asks for typing.
  f.key(pressed(term::KeyCode::Delete));
  term::Buffer narrow(term::Rect{0, 0, 60, 24});
  render_quick_open(f.dialog, narrow, narrow.area(), palette);
  const std::string stacked = screen_text(narrow);
  EXPECT_NE(stacked.find("Type to search files…"), std::string::npos) << stacked;
  EXPECT_NE(stacked.find("Start typing to search…"), std::string::npos) << stacked;
  EXPECT_NE(stacked.find("(preview unavailable)"), std::string::npos) << stacked;
  EXPECT_NE(stacked.find("Enter open in editor · Tab mention"), std::string::npos) << stacked;
}

}  // namespace
}  // namespace tavik::tui::scan
