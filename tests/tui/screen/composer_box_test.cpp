/*
 * Draws the composer box into an in-memory cell buffer and compares rows, cursor, text area and
 * copied text with exact expectations. The box tests go through one helper that renders a state
 * once and hands back the text rows, the result and the buffer, so wording and styling can be
 * checked from the same draw. The busy title, the choice of a notification and the borderless
 * prompt are called directly. Each draw starts from a fresh buffer, so only the state and a
 * selection passed in by the test carry over from one draw to the next.
 */
#include "tui/screen/composer_box.hpp"

#include <gtest/gtest.h>

#include "term/grid.hpp"

namespace tavik::tui::screen {
namespace {

using Rows = std::vector<std::string>;

struct Drawn {
  Rows rows;
  ComposerBoxResult result;
  // Kept beside the rows because colours and the reversed modifier do not show in plain text.
  term::Buffer buffer;
};

Drawn draw(const ComposerBoxState& s, bool busy = false, std::uint64_t elapsed = 0, std::uint16_t w = 30,
           std::uint16_t h = 3, std::optional<ComposerBadge> badge = std::nullopt,
           MouseSelection* selection = nullptr) {
  // Used when no selection is passed. Whatever the renderer changes in it is lost on return, so a
  // test that checks such a change must pass its own.
  MouseSelection none;
  term::Buffer b(term::Rect{0, 0, w, h});
  ComposerBoxResult r = render_composer_box(b, b.area(), s, selection ? *selection : none, busy, elapsed, badge,
                                            Palette::for_theme(0), nullptr);
  return {term::grid(b), r, b};
}

TEST(ComposerBox, TitleGlyphAndText) {
  ComposerBoxState s;
  s.text = "hello";
  s.cursor = 5;
  Drawn d = draw(s);
  EXPECT_EQ(d.rows, (Rows{"┌────────────────────────────┐", "│> hello                     │",
                          "└────────────────────────────┘"}));
  // The two borders, the glyph and the space after it take 4 of the 30 columns, leaving 26 from
  // column 3. A cursor after 5 characters then lands on 3 + 5 = 8.
  EXPECT_EQ(d.result.text_area, (term::Rect{3, 1, 26, 1}));
  EXPECT_EQ(d.result.cursor, (term::Position{8, 1}));

  s.text = "!ls";
  s.cursor = 3;
  d = draw(s);
  EXPECT_EQ(d.rows[0], "┌ bash ──────────────────────┐");
  EXPECT_EQ(d.rows[1], "│! ls                        │") << "the bang is the glyph, not text";

  // Busy wins the title, bash keeps the glyph.
  s.spinner_verb = "Thinking";
  d = draw(s, true, 999);
  EXPECT_EQ(d.rows[0], "┌ · Thinking… ───────────────┐");
  // The border character is three bytes in UTF-8, so four bytes hold the border and the glyph.
  EXPECT_EQ(d.rows[1].substr(0, 4), "│!");

  ComposerBoxState help;
  help.help = true;
  EXPECT_EQ(draw(help).rows[0], "┌ help ──────────────────────┐");
  EXPECT_EQ(draw(help).rows[1].substr(0, 5), "│? ");

  // Too narrow for the glyph: nothing but the border.
  EXPECT_EQ(draw(ComposerBoxState{}, false, 0, 4).rows[1], "│  │");
}

TEST(ComposerBox, BusyTitleCountsTimeAndTokens) {
  // The expected glyphs fit a step of 80 ms in a cycle of 12: 2000 / 80 = 25, one past two full
  // cycles, gives the same glyph as 80 ms. Zero tokens and a time under one second leave out their
  // part of the title.
  struct Case {
    std::uint64_t ms;
    std::uint32_t tokens;
    std::optional<RetryStatus> retry;
    std::string want;
  } cases[] = {
      {0, 0, std::nullopt, " · Working… "},
      {80, 0, std::nullopt, " ✢ Working… "},
      {960, 0, std::nullopt, " · Working… "},
      {999, 0, std::nullopt, " · Working… "},
      {1000, 0, std::nullopt, " · Working… 1s "},
      {500, 0, std::nullopt, " ✽ Working… "},
      {61000, 1234, std::nullopt, " ✽ Working… 1m · 1.2k tokens "},
      {2000, 5, RetryStatus{2, 5, ""}, " ✢ Working… (Retry 2/5) 2s · 5 tokens "},
      // Below a minute the seconds are cut; from a minute on they round and carry into the unit shown.
      {59999, 0, std::nullopt, " ✽ Working… 59s "},
      {119500, 0, std::nullopt, " ✽ Working… 2m "},
      {3599999, 0, std::nullopt, " · Working… 1h "},
      {7260000, 0, std::nullopt, " ✽ Working… 2h "},
      {86399500, 0, std::nullopt, " ✽ Working… 1d "},
  };
  for (const Case& c : cases) EXPECT_EQ(busy_title("Working", c.retry, c.tokens, c.ms), c.want) << c.ms;
}

// The failure being retried stands beside its count; what does not fit the border is cut with
// "…", and the time and tokens after it always stay.
TEST(ComposerBox, BusyTitleShowsTheRetriedFailureWithinTheWidth) {
  // Without error text this title takes 39 columns. Width 50 leaves 11 more: 3 for the separator
  // and 8 for "500 ups…". Width 42 leaves 3, enough for the separator alone, so the error is left
  // out altogether.
  struct Case {
    const char* name;
    std::string error;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"fits", "500 upstream down", 80, " ✢ Working… (Retry 3/10 · 500 upstream down) 2s · 5 tokens "},
      {"cut at the width", "500 upstream down for maintenance", 50,
       " ✢ Working… (Retry 3/10 · 500 ups…) 2s · 5 tokens "},
      {"lines joined", "500 first\nsecond", 80, " ✢ Working… (Retry 3/10 · 500 first second) 2s · 5 tokens "},
      {"no room for it", "500 upstream down", 42, " ✢ Working… (Retry 3/10) 2s · 5 tokens "},
      {"no text", "", 80, " ✢ Working… (Retry 3/10) 2s · 5 tokens "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(busy_title("Working", RetryStatus{3, 10, c.error}, 5, 2000, c.width), c.want) << c.name;
}

TEST(ComposerBox, NotificationsAndBadge) {
  // The third value ranks first: "low" has 0 and loses although it stands last. Among those with
  // 1, both checks expect the one further down the list.
  std::vector<Notification> list = {{"b", "second", 1, 0}, {"a", "first", 1, 1}, {"z", "low", 0, 2}};
  EXPECT_EQ(pick_notification(list)->text, "first");
  list.push_back({"a", "later twin", 1, 0});
  EXPECT_EQ(pick_notification(list)->text, "later twin");

  ComposerBoxState s;
  s.notifications = {{"k", "update ready", 0, 1}};
  EXPECT_EQ(draw(s).rows[0], "┌────────────── update ready ┐");
  s.notifications = {{"k", "a very long notification text", 0, 1}};
  EXPECT_EQ(draw(s).rows[0], "┌── a very long notification…┐");

  // Held back while text is typed or a dialog is open.
  ComposerBoxState typed = s;
  typed.text = "x";
  typed.cursor = 1;
  EXPECT_EQ(draw(typed).rows[0], "┌────────────────────────────┐");
  ComposerBoxState dialog = s;
  dialog.overlays.rewind = true;
  EXPECT_EQ(draw(dialog).rows[0], "┌────────────────────────────┐");

  s.notifications = {{"k", "note", 0, 0}};
  Drawn d = draw(s, false, 0, 30, 3, ComposerBadge{" Ultraplan Mode ", term::Color::rgb(1, 2, 3)});
  // The note sits left of the badge: corner, 6 border cells and 6 cells of " note " put the
  // badge's first cell, its leading space, on column 13, where the background is checked.
  EXPECT_NE(d.rows[0].find("┌────── note  Ultraplan Mode ┐"), std::string::npos) << d.rows[0];
  EXPECT_EQ(d.buffer.at(13, 0).bg, term::Color::rgb(1, 2, 3));
}

TEST(ComposerBox, SlashArgumentHint) {
  ComposerBoxState s;
  s.text = "/model";
  s.cursor = 6;
  s.argument_hint = "<name>";
  EXPECT_EQ(draw(s).rows[1], "│> /model <name>             │");
  s.text = "/model ";
  s.cursor = 7;
  EXPECT_EQ(draw(s).rows[1], "│> /model <name>             │") << "no extra leading space";
  s.text = "/model gpt";
  s.cursor = 10;
  EXPECT_EQ(draw(s).rows[1], "│> /model gpt                │") << "an argument typed: no hint";
}

TEST(ComposerBox, SelectionInsideTheBoxIsHighlightedAndCopiedOnce) {
  ComposerBoxState s;
  s.text = "hello world";
  s.cursor = 0;
  // Both ends belong to the selection, so columns 3 to 7 are the five letters of "hello" and
  // column 8 is already outside.
  MouseSelection sel;
  sel.in_composer = true;
  sel.anchor = term::Position{3, 1};
  sel.end = term::Position{7, 1};
  sel.copy_pending = true;
  Drawn d = draw(s, false, 0, 30, 3, std::nullopt, &sel);
  EXPECT_EQ(d.result.copied, "hello");
  EXPECT_FALSE(sel.copy_pending);
  EXPECT_TRUE(d.buffer.at(3, 1).modifier & term::Modifier::Reversed);
  EXPECT_FALSE(d.buffer.at(8, 1).modifier & term::Modifier::Reversed);
  // The selection itself still stands; only the cleared pending flag keeps this second draw from
  // copying again.
  d = draw(s, false, 0, 30, 3, std::nullopt, &sel);
  EXPECT_FALSE(d.result.copied);
}

TEST(PlainPrompt, WrapsAndKeepsTheCursorInView) {
  term::Buffer b(term::Rect{0, 0, 5, 2});
  // At width 5 the text wraps into three rows, and two fit. The first row is dropped so that the
  // cursor, on row 2 of the text, shows on screen row 1.
  auto cur = render_plain_prompt(b, b.area(), "abcdefghijkl", 12);
  EXPECT_EQ(term::grid(b), (Rows{"fghij", "kl   "}));
  EXPECT_EQ(cur, (term::Position{2, 1}));
  term::Buffer c(term::Rect{0, 0, 5, 2});
  cur = render_plain_prompt(c, c.area(), "abcde", 5);
  EXPECT_EQ(term::grid(c), (Rows{"abcde", "     "}));
  EXPECT_EQ(cur, (term::Position{0, 1})) << "a cursor after a full row stands on the next";
  term::Buffer e(term::Rect{0, 0, 5, 2});
  cur = render_plain_prompt(e, e.area(), "ab\ncd", 1);
  EXPECT_EQ(term::grid(e), (Rows{"ab   ", "cd   "}));
  EXPECT_EQ(cur, (term::Position{1, 0}));
}

}  // namespace
}  // namespace tavik::tui::screen
