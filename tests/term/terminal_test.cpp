/*
 * Tests Terminal against an emulated screen that interprets the bytes it is sent. The full-screen
 * tests check that a flush writes only differences and that the screen then equals the frame
 * buffer. The inline tests put a small viewport under shell output and insert rows above it,
 * shrink, grow and resize; there the scrollback together with the visible rows must hold each
 * committed line once and in order. The last ones cover write errors and inline calls on a
 * full-screen terminal.
 */
#include "term/terminal.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/text.hpp"
#include "support/term/vt_screen.hpp"
#include "term/paragraph.hpp"

namespace tavik::term {
namespace {

using testing::VtBackend;
using Rows = std::vector<std::string>;

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa". An empty result is 0.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// What the terminal shows must be what the frame buffer holds, cell by cell and style by style.
void expect_screen_matches(VtBackend& be, const Buffer& buf) {
  const testing::VtScreen& s = be.screen();
  const Rect a = buf.area();
  for (std::uint16_t y = a.y; y < a.bottom(); ++y) {
    // Counts the columns still covered by a wide symbol. "世" has width 2, so the cell to its right
    // is skipped; what the two sides store there need not agree. It starts afresh on each row.
    std::size_t tail = 0;
    for (std::uint16_t x = a.x; x < a.right(); ++x) {
      const Cell& want = buf.at(x, y);
      if (tail > 0) {
        --tail;
        continue;
      }
      const Cell& got = s.cell(x, y);
      // A failed ASSERT only leaves this function, not the test that called it; a caller with a
      // loop has to check for the failure itself.
      ASSERT_EQ(got.symbol, want.symbol) << "at " << x << "," << y;
      ASSERT_EQ(got.fg, want.fg) << "at " << x << "," << y;
      ASSERT_EQ(got.bg, want.bg) << "at " << x << "," << y;
      ASSERT_EQ(got.modifier, want.modifier) << "at " << x << "," << y;
      std::size_t w = text::grapheme_width(want.symbol);
      if (w > 1) tail = w - 1;
    }
  }
}

TEST(Terminal, FlushWritesOnlyWhatChanged) {
  VtBackend be(30, 6);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t->clear().ok());
  // Builds a drawing callback. The inner lambda copies third because the reference would dangle
  // once the outer call has returned.
  auto frame = [&](const std::string& third) {
    return [third](Frame& f) {
      f.buffer().set_string(0, 0, "title", Style{}.bold().with_fg(Color::rgb(1, 2, 3)));
      f.buffer().set_string(0, 1, "some text 世界", fg(Color::Kind::Cyan));
      f.buffer().set_string(0, 2, third, Style{});
    };
  };
  ASSERT_TRUE(t->draw(frame("third line")).ok());
  EXPECT_EQ(be.screen().rows(), (Rows{"title", "some text 世界", "third line", "", "", ""}));
  // After a draw the previous buffer is the frame just shown, which the next draw is compared
  // with.
  expect_screen_matches(be, t->previous_buffer());

  // Empties the record, so the assertions below see only the bytes of the next draw.
  be.take_bytes();
  ASSERT_TRUE(t->draw(frame("third line")).ok());
  EXPECT_EQ(t->last_flush_bytes(), 0u) << "an unchanged frame writes no cell";
  EXPECT_EQ(be.bytes(), "") << "nor anything else";

  be.take_bytes();
  ASSERT_TRUE(t->draw(frame("third LINE")).ok());
  const std::string bytes = be.take_bytes();
  // Cursor rows count from 1 in the escape sequence, so buffer row 2 is addressed as 3.
  EXPECT_EQ(count(bytes, "\x1b[3;"), 1u) << "one move to the changed row";
  // The pattern would match a bold SGR as well as a move to the first row, so it also shows that
  // the bold title was not written again.
  EXPECT_EQ(count(bytes, "\x1b[1;"), 0u);
  EXPECT_EQ(count(bytes, "\x1b[2;"), 0u);
  EXPECT_NE(bytes.find("LINE"), std::string::npos);
  // Only "LINE" differs from "line"; the part before it stays on screen untouched.
  EXPECT_EQ(bytes.find("third"), std::string::npos) << "unchanged cells are not rewritten";
  EXPECT_EQ(be.screen().row(2), "third LINE");
}

TEST(Terminal, StyleRunsCostOneSgrEach) {
  VtBackend be(20, 2);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  be.take_bytes();
  ASSERT_TRUE(t->draw([](Frame& f) {
                 f.buffer().set_string(0, 0, "aaaa", Style{}.bold().with_fg(Color::Kind::Red));
                 f.buffer().set_string(4, 0, "bbbb",
                                       Style{}.bold().with_fg(Color::Kind::Red).with_bg(Color::indexed(17)));
                 f.buffer().set_string(8, 0, "cccc", Style{}.dim());
               }).ok());
  const std::string bytes = be.take_bytes();
  // Each run writes just the change from the one before. The second adds only a background
  // (48;5;17). The third has to drop bold with 22 before setting dim with 2, because 22 ends both,
  // and returns both colours to default with 39 and 49. A reset closes the frame.
  EXPECT_NE(bytes.find("\x1b[1;31maaaa\x1b[48;5;17mbbbb\x1b[22;2;39;49mcccc\x1b[0m"), std::string::npos) << bytes;
  expect_screen_matches(be, t->previous_buffer());
}

// Random frames, each a small edit of the last (text, wide characters, combining marks, emoji,
// styles, blanks): after every flush the screen equals the frame.
TEST(Terminal, RandomFramesRoundTripThroughAScreen) {
  const std::vector<std::string> pieces = {"a", "bc", "  ", "世界", "e\u0301", "👩‍💻", "🇫🇷", "x", "│", "━━"};
  const std::vector<Style> styles = {Style{},
                                     Style{}.bold(),
                                     fg(Color::Kind::Red),
                                     bg(Color::rgb(9, 8, 7)),
                                     Style{}.italic().underlined(),
                                     Style{}.reversed().with_fg(Color::indexed(200)),
                                     Style{}.dim().crossed_out(),
                                     Style::reset()};
  // The fixed seed makes each run draw the same frames, so a failing frame number can be
  // reproduced.
  std::mt19937 rng(11);
  VtBackend be(23, 7);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  // Holds the full picture across frames; an edit changes it and each frame draws a copy.
  Buffer model(Rect{0, 0, 23, 7});
  for (int frame = 0; frame < 300; ++frame) {
    // Every 25th frame makes 40 edits for a large change; the others make 1 to 5, so most cells
    // stay and the difference logic is exercised.
    int edits = frame % 25 == 0 ? 40 : 1 + int(rng() % 5);
    for (int e = 0; e < edits; ++e) {
      std::string text;
      for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) text += pieces[rng() % pieces.size()];
      // The start column is random, so text also runs into the right edge and new text lands on
      // half of an older wide character.
      model.set_string(std::uint16_t(rng() % 23), std::uint16_t(rng() % 7), text, styles[rng() % styles.size()]);
    }
    ASSERT_TRUE(t->draw([&](Frame& f) { f.buffer() = model; }).ok());
    expect_screen_matches(be, model);
    // Stops at the first bad frame, since an ASSERT inside expect_screen_matches() does not end
    // this loop.
    if (::testing::Test::HasFatalFailure()) FAIL() << "frame " << frame;
  }
}

// Symbols whose width terminals disagree about (emoji, dingbats, sequences) are followed by an
// absolute move, so a terminal that draws one wider or narrower does not shift the rest of the
// row.
TEST(Terminal, ResyncsAfterSymbolsOfUncertainWidth) {
  VtBackend be(12, 1);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  be.take_bytes();
  ASSERT_TRUE(t->draw([](Frame& f) { f.buffer().set_string(0, 0, "a▶b世c👍🏽d", Style{}); }).ok());
  const std::string bytes = be.take_bytes();
  // The moves name the column where the next symbol belongs, counted from 1. "a▶" fills columns 1
  // and 2, so b is at 3; then b, 世 (two columns), c and the emoji (two columns) fill 3 to 8, so d
  // is at 9. The ordinary wide 世 gets no move.
  EXPECT_NE(bytes.find("a▶\x1b[1;3Hb世c👍🏽\x1b[1;9Hd"), std::string::npos) << bytes;
  EXPECT_EQ(be.screen().row(0), "a▶b世c👍🏽d");
}

TEST(Terminal, LinkedCellsWriteTheirLinkAndShowTheirText) {
  VtBackend be(12, 2);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  be.take_bytes();
  ASSERT_TRUE(t->draw([](Frame& f) {
                 Buffer& b = f.buffer();
                 b.set_string(0, 0, "(a/b.txt)", Style{});
                 // The link lives inside the symbols: the opening sequence stands before the first
                 // linked character and the closing one after the last, at columns 1 and 7 of
                 // "(a/b.txt)".
                 b.at(1, 0).symbol = "\x1b]8;;file:///w/a/b.txt\x07" + b.at(1, 0).symbol;
                 b.at(7, 0).symbol += "\x1b]8;;\x07";
                 // Not the link form: a target with control bytes, a bare escape.
                 b.set_string(0, 1, "xyz", Style{});
                 // Neither symbol may reach the terminal; both cells show as blanks, which is why
                 // the second row is expected to read "  z".
                 b.at(0, 1).symbol = "\x1b]8;;x\x1b[2J\x07x";
                 b.at(1, 1).symbol = "\x1b[31my";
               }).ok());
  const std::string bytes = be.take_bytes();
  EXPECT_NE(bytes.find("(\x1b]8;;file:///w/a/b.txt\x07"
                       "a/b.txt\x1b]8;;\x07)"),
            std::string::npos)
      << bytes;
  EXPECT_EQ(be.screen().rows(), (Rows{"(a/b.txt)", "  z"}));
  EXPECT_EQ(be.screen().osc_strings(), (std::vector<std::string>{"8;;file:///w/a/b.txt", "8;;"}));
  EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[31m"), std::string::npos);

  // Only the opening cell changes: the link ends where the writing stops, not at the screen's end.
  be.take_bytes();
  // The closing cell equals the one of the frame before and is not written again. The writer
  // therefore has to add the closing sequence itself after "a", or text written later would belong
  // to the link.
  ASSERT_TRUE(t->draw([](Frame& f) {
                 Buffer& b = f.buffer();
                 b.set_string(0, 0, "(a/b.txt)", Style{});
                 b.at(1, 0).symbol =
                     "\x1b]8;;file:///w/c\x07"
                     "a";
                 b.at(7, 0).symbol += "\x1b]8;;\x07";
               }).ok());
  const std::string again = be.take_bytes();
  EXPECT_NE(again.find("\x1b]8;;file:///w/c\x07"
                       "a\x1b]8;;\x07"),
            std::string::npos)
      << again;
  EXPECT_EQ(be.screen().row(0), "(a/b.txt)");
}

TEST(Terminal, CursorAndSynchronizedOutput) {
  VtBackend be(10, 3);
  {
    // The inner scope ends the terminal while the back end still exists, so the effect of its
    // destructor can be looked at below.
    auto t = Terminal::create(be, Viewport::fullscreen());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t->begin_synchronized_update().ok());
    ASSERT_TRUE(t->draw([](Frame& f) { f.set_cursor_position({4, 1}); }).ok());
    ASSERT_TRUE(t->end_synchronized_update().ok());
    EXPECT_EQ(be.screen().sync_begins(), 1);
    EXPECT_EQ(be.screen().sync_ends(), 1);
    EXPECT_TRUE(be.screen().cursor_visible());
    EXPECT_EQ(be.screen().cursor(), (Position{4, 1}));
    // A frame that sets no cursor position hides the cursor.
    ASSERT_TRUE(t->draw([](Frame&) {}).ok());
    EXPECT_FALSE(be.screen().cursor_visible());
  }
  EXPECT_TRUE(be.screen().cursor_visible()) << "dropping the terminal shows the cursor it hid";
}

// ---- Inline viewport ---------------------------------------------------------------------------

struct InlineFixture {
  // The order of the members matters: term refers to be and writes to it when destroyed, so it has
  // to be declared after it to be destroyed first.
  VtBackend be;
  std::optional<Terminal> term;

  InlineFixture(std::uint16_t w, std::uint16_t h, const std::string& shell_output, std::uint16_t viewport) : be(w, h) {
    // The shell output has to be fed before the terminal is created, because the viewport is
    // placed by where the cursor stands then.
    be.screen().feed(shell_output);
    auto t = Terminal::create(be, Viewport::inline_rows(viewport));
    EXPECT_TRUE(t.ok());
    // The optional lets the member stay empty until create() has delivered a terminal.
    term.emplace(std::move(*t));
  }

  void draw_live(const std::string& label) {
    ASSERT_TRUE(term->draw([&](Frame& f) {
                      // Rows are addressed on the screen, not within the viewport: the area starts
                      // at the viewport's y, so the label with number r goes to row a.y + r.
                      Rect a = f.area();
                      for (std::uint16_t r = 0; r < a.height; ++r)
                        f.buffer().set_string(0, std::uint16_t(a.y + r), label + std::to_string(r), Style{});
                    })
                    .ok());
  }

  // Commits rows the way the inline commit does: in chunks no taller than the rows above the
  // viewport.
  void commit(const std::vector<std::string>& lines) {
    std::size_t next = 0;
    while (next < lines.size()) {
      // Computed anew for each chunk because an insert may have moved the viewport. With the
      // viewport at row 0 one line at a time is inserted, so the loop still ends.
      std::size_t chunk =
          std::min<std::size_t>(lines.size() - next, std::max<std::uint16_t>(term->viewport_area().y, 1));
      ASSERT_TRUE(term->insert_before(std::uint16_t(chunk),
                                      [&](Buffer& b) {
                                        // The callback's buffer starts at row 0 for each chunk,
                                        // hence k for the row and next + k for the line.
                                        for (std::size_t k = 0; k < chunk; ++k)
                                          b.set_string(0, std::uint16_t(k), lines[next + k], Style{});
                                      })
                      .ok());
      next += chunk;
    }
  }
};

std::vector<std::string> numbered(const std::string& prefix, int n, int from = 0) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(InlineViewport, PlacedBelowTheShellOutput) {
  InlineFixture fx(20, 10, "$ tavik\r\n", 4);
  // The line break left the cursor on row 1, and the viewport starts there.
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 1, 20, 4}));
  fx.draw_live("live ");
  EXPECT_EQ(fx.be.screen().rows(), (Rows{"$ tavik", "live 0", "live 1", "live 2", "live 3", "", "", "", "", ""}));

  // A cursor left after text on its line: the viewport starts below, the text stays.
  InlineFixture mid(20, 10, "$ partial", 3);
  EXPECT_EQ(mid.term->viewport_area().y, 1);

  // Near the bottom the screen scrolls to make room; the shell's lines go to the scrollback.
  InlineFixture low(20, 5, "a\r\nb\r\nc\r\nd\r\n", 3);
  // Four line breaks put the cursor on row 4 of 5. Three viewport rows do not fit below, so the
  // screen scrolls by 2: "a" and "b" enter the scrollback, "c" and "d" remain above the viewport
  // at row 2.
  EXPECT_EQ(low.term->viewport_area(), (Rect{0, 2, 20, 3}));
  low.draw_live("v");
  EXPECT_EQ(low.be.screen().history(), (Rows{"a", "b", "c", "d", "v0", "v1", "v2"}));

  // A back end that cannot report the cursor gets the viewport at the bottom.
  VtBackend blind(20, 6);
  // Without a cursor position the start is the screen height less the viewport height, 6 - 2 = 4.
  blind.set_report_cursor(false);
  auto t = Terminal::create(blind, Viewport::inline_rows(2));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->viewport_area(), (Rect{0, 4, 20, 2}));
}

TEST(InlineViewport, CommittedLinesReachTheScrollbackExactlyOnce) {
  InlineFixture fx(24, 8, "$ tavik\r\n", 3);
  fx.draw_live("live ");
  std::vector<std::string> lines = numbered("line ", 40);
  // Commits and frames alternate, as in real use, so a live row that slipped into the scrollback
  // between two batches would show up in the history.
  for (int i = 0; i < 40; i += 5) {
    fx.commit(std::vector<std::string>(lines.begin() + i, lines.begin() + i + 5));
    fx.draw_live("live ");
  }
  Rows want = {"$ tavik"};
  want.insert(want.end(), lines.begin(), lines.end());
  want.insert(want.end(), {"live 0", "live 1", "live 2"});
  EXPECT_EQ(fx.be.screen().history(), want);
  // The viewport was pushed down to the bottom of the screen, at 8 - 3 = 5, and stays there while
  // older lines scroll off.
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 5, 24, 3}));
}

TEST(InlineViewport, OneInsertTallerThanTheScreen) {
  InlineFixture fx(16, 6, "", 2);
  fx.draw_live("v");
  std::vector<std::string> lines = numbered("row ", 23);
  // One call, not the chunked commit() of the fixture, so the terminal itself has to split 23 rows
  // over a screen of 6.
  ASSERT_TRUE(fx.term
                  ->insert_before(23,
                                  [&](Buffer& b) {
                                    for (std::uint16_t k = 0; k < 23; ++k) b.set_string(0, k, lines[k], Style{});
                                  })
                  .ok());
  fx.draw_live("v");
  Rows want = lines;
  want.insert(want.end(), {"v0", "v1"});
  EXPECT_EQ(fx.be.screen().history(), want);
}

TEST(InlineViewport, WideCharactersSurviveTheCommit) {
  InlineFixture fx(12, 5, "", 2);
  ASSERT_TRUE(fx.term
                  ->insert_before(2,
                                  [](Buffer& b) {
                                    // The row holds wide characters, and the other one a joined
                                    // emoji and a combining accent; each must arrive as one symbol
                                    // in the right columns.
                                    b.set_string(0, 0, "世界 ok", fg(Color::Kind::Red));
                                    b.set_string(0, 1, "👩‍💻 e\u0301", Style{});
                                    // A caller that marks the right halves of wide characters as skipped.
                                    b.at(1, 0).set_skip(true);
                                  })
                  .ok());
  fx.draw_live("v");
  EXPECT_EQ(fx.be.screen().history(), (Rows{"世界 ok", "👩‍💻 e\u0301", "v0", "v1"}));
  // The colour must survive the insert along with the text.
  EXPECT_EQ(fx.be.screen().cell(0, 0).fg, Color(Color::Kind::Red));
}

TEST(InlineViewport, ShrinkBeforeCommitLeavesNoBlankRows) {
  InlineFixture fx(20, 10, "old 1\r\nold 2\r\n", 8);
  fx.draw_live("live ");
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 2, 20, 8}));
  // Five rows of the live area are finished: shrink by five from the top, then commit them.
  ASSERT_TRUE(fx.term->shrink_viewport(3, /*keep_top=*/false, /*rows_to_commit=*/5).ok());
  // The top moves down from 2 to 7, which leaves rows 2 to 6 free for the five lines that follow.
  // Inserting fills this gap and does not push the viewport further.
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 7, 20, 3}));
  fx.commit(numbered("done ", 5));
  fx.draw_live("live ");
  EXPECT_EQ(fx.be.screen().history(),
            (Rows{"old 1", "old 2", "done 0", "done 1", "done 2", "done 3", "done 4", "live 0", "live 1", "live 2"}));
  EXPECT_TRUE(fx.be.screen().scrollback().empty()) << "nothing had to scroll";

  // Committing fewer rows than were given up: the rest are given up at the bottom.
  ASSERT_TRUE(fx.term->shrink_viewport(1, false, 1).ok());
  // Shrinking from 3 rows to 1 frees two. One is freed above for the line to be committed, so the
  // top goes from 7 to 8, and the other below, which is the blank last row expected further down.
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 8, 20, 1}));
  fx.commit({"late"});
  fx.draw_live("end ");
  EXPECT_EQ(fx.be.screen().rows(),
            (Rows{"old 1", "old 2", "done 0", "done 1", "done 2", "done 3", "done 4", "late", "end 0", ""}));
}

TEST(InlineViewport, ShrinkKeepingTheTopAndGrowing) {
  InlineFixture fx(20, 8, "a\r\nb\r\n", 4);
  fx.draw_live("x");
  ASSERT_TRUE(fx.term->shrink_viewport(2, /*keep_top=*/true, 0).ok());
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 2, 20, 2}));
  fx.draw_live("y");
  EXPECT_EQ(fx.be.screen().rows(), (Rows{"a", "b", "y0", "y1", "", "", "", ""}));

  // Growing past the bottom scrolls the screen up; what was above stays, once.
  ASSERT_TRUE(fx.term->set_viewport_height(7).ok());
  // Seven rows from row 2 would end at 9 on a screen of 8, so the screen scrolls by one: "a" moves
  // into the scrollback and the viewport starts at row 1.
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 1, 20, 7}));
  fx.draw_live("z");
  EXPECT_EQ(fx.be.screen().history(), (Rows{"a", "b", "z0", "z1", "z2", "z3", "z4", "z5", "z6"}));
  // Never taller than the screen.
  ASSERT_TRUE(fx.term->set_viewport_height(50).ok());
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 0, 20, 8}));
}

TEST(InlineViewport, ResizeKeepsTheViewportOnScreen) {
  InlineFixture fx(30, 12, "$ tavik\r\n", 5);
  fx.draw_live("live ");
  fx.commit(numbered("c", 9));
  fx.draw_live("live ");
  // The window gets shorter and narrower.
  fx.be.screen().resize(20, 7);
  fx.draw_live("after ");
  Rect v = fx.term->viewport_area();
  EXPECT_LE(v.bottom(), 7);
  EXPECT_EQ(v.width, 20);
  // The height asked for is kept, as 5 rows still fit in 7.
  EXPECT_EQ(v.height, 5);
  EXPECT_EQ(fx.be.screen().row(v.y), "after 0");
  // Committed lines are still there once each, above the viewport.
  Rows h = fx.be.screen().history();
  // Counts each line over scrollback and screen together: 0 would mean a lost line, 2 a line
  // written again.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(std::count(h.begin(), h.end(), "c" + std::to_string(i)), 1) << i;
  // Shorter than the viewport: it takes the whole screen, and gets its height back later.
  fx.be.screen().resize(20, 3);
  fx.draw_live("tiny ");
  EXPECT_EQ(fx.term->viewport_area(), (Rect{0, 0, 20, 3}));
  fx.be.screen().resize(20, 15);
  fx.draw_live("tall ");
  // The squeeze to 3 rows must not replace the requested height of 5.
  EXPECT_EQ(fx.term->viewport_area().height, 5);
  EXPECT_LE(fx.term->viewport_area().bottom(), 15);
  EXPECT_EQ(fx.be.screen().row(fx.term->viewport_area().y), "tall 0");
}

TEST(InlineViewport, RepaintAfterClearingScreenAndScrollback) {
  InlineFixture fx(30, 8, "$ tavik\r\n", 3);
  fx.commit(numbered("old ", 12));
  fx.draw_live("live ");
  // The width changes: the caller wipes everything and replays the transcript at the new width.
  fx.be.screen().resize(24, 8);
  // Erases the screen and the scrollback and homes the cursor. This goes straight to the back end,
  // behind the terminal's back, so the viewport has to be placed again afterwards.
  ASSERT_TRUE(fx.term->backend().write("\x1b[2J\x1b[3J\x1b[1;1H").ok());
  ASSERT_TRUE(fx.term->backend().flush().ok());
  // place_inline() only works out an area from the cursor, here row 0 after the wipe; it takes
  // effect with set_viewport_area() below.
  auto area = fx.term->place_inline(3);
  ASSERT_TRUE(area.ok());
  EXPECT_EQ(*area, (Rect{0, 0, 24, 3}));
  fx.term->set_viewport_area(*area);
  EXPECT_EQ(fx.term->last_known_area(), (Rect{0, 0, 24, 8}));
  fx.commit(numbered("new ", 12));
  fx.draw_live("live ");
  Rows want = numbered("new ", 12);
  want.insert(want.end(), {"live 0", "live 1", "live 2"});
  EXPECT_EQ(fx.be.screen().history(), want);
}

// Random sequences of commits (chunked or whole), shrinks (keeping the top or making room for
// the rows committed next), height changes and frames: whatever happens, the scrollback plus
// the rows above the viewport hold every committed line once, in order, and the viewport shows
// the live rows.
TEST(InlineViewport, RandomOperationsKeepTheHistoryExact) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    // Screens of 4 to 12 rows, with a viewport from one row up to the full height, so a start with
    // no row above the viewport is included.
    const std::uint16_t H = std::uint16_t(4 + rng() % 9);
    InlineFixture fx(18, H, "", std::uint16_t(1 + rng() % H));
    Rows committed;
    int n = 0;
    // Numbers run on through n over all operations, so each line is unique and a lost, repeated or
    // swapped one shows in the comparison. Every fifth starts with a wide character.
    auto lines = [&](int k) {
      Rows out;
      for (int i = 0; i < k; ++i, ++n) out.push_back((n % 5 == 0 ? "宽" : "l") + std::to_string(n));
      return out;
    };
    for (int step = 0; step < 120; ++step) {
      switch (rng() % 5) {
        case 0: {
          // Up to twice the screen height, to cover inserts that cannot fit on the screen at once.
          Rows batch = lines(1 + int(rng() % (2 * H)));
          if (rng() % 2) {
            fx.commit(batch);
          } else {
            ASSERT_TRUE(fx.term
                            ->insert_before(std::uint16_t(batch.size()),
                                            [&](Buffer& b) {
                                              for (std::size_t k = 0; k < batch.size(); ++k)
                                                b.set_string(0, std::uint16_t(k), batch[k], Style{});
                                            })
                            .ok());
          }
          committed.insert(committed.end(), batch.begin(), batch.end());
          break;
        }
        case 1: {
          std::uint16_t h = fx.term->viewport_area().height;
          // A viewport of one row cannot be made smaller, and rng() % (h - 1) would divide by
          // zero.
          if (h < 2) break;
          std::uint16_t nh = std::uint16_t(1 + rng() % (h - 1));
          bool keep = rng() % 2;
          // May be more than the h - nh rows given up, or 0. With h = 4 it ranges from 0 to 5, so
          // the lines to commit can fall short of the gap, fill it or exceed it.
          std::uint16_t r = keep ? 0 : std::uint16_t(rng() % (h + 2));
          ASSERT_TRUE(fx.term->shrink_viewport(nh, keep, r).ok());
          // Commits exactly the number of rows announced to shrink_viewport(); a different number
          // would leave blank rows or break the comparison for reasons outside the terminal.
          Rows batch = lines(r);
          fx.commit(batch);
          committed.insert(committed.end(), batch.begin(), batch.end());
          break;
        }
        case 2:
          ASSERT_TRUE(fx.term->set_viewport_height(std::uint16_t(1 + rng() % fx.be.screen().height())).ok());
          break;
        case 3: {
          // The window changes height (never below the viewport, which would push live rows
          // into the scrollback on any terminal).
          std::uint16_t lo = std::max<std::uint16_t>(fx.term->viewport_area().height, 3);
          fx.be.screen().resize(18, std::uint16_t(lo + rng() % 10));
          break;
        }
        default:
          break;
      }
      // Drawn after each operation, whichever it was, so a resize is taken in before the checks
      // read the viewport.
      fx.draw_live("v");
      const Rect v = fx.term->viewport_area();
      ASSERT_LE(v.bottom(), fx.be.screen().height());
      // Scrollback first, then the visible rows above the viewport, gives the history from oldest
      // to newest. It is compared whole, so an extra blank row fails too.
      Rows seen = fx.be.screen().scrollback();
      for (std::uint16_t y = 0; y < v.y; ++y) seen.push_back(fx.be.screen().row(y));
      ASSERT_EQ(seen, committed) << "seed " << seed << " step " << step;
      for (std::uint16_t r = 0; r < v.height; ++r)
        ASSERT_EQ(fx.be.screen().row(std::uint16_t(v.y + r)), "v" + std::to_string(r));
    }
  }
}

// A back end that starts failing: errors come back and the viewport stays where the screen has
// it, so a retry after the error starts from the truth.
class FailingBackend : public VtBackend {
 public:
  using VtBackend::VtBackend;
  bool fail = false;
  Status write(std::string_view b) override {
    // Fails before the base class sees the bytes, so the emulated screen stays as it was, as it
    // would with a closed pipe.
    if (fail) return Error("write failed: broken pipe");
    return VtBackend::write(b);
  }
};

TEST(InlineViewport, WriteErrorsLeaveTheViewportAlone) {
  FailingBackend be(20, 8);
  auto t = Terminal::create(be, Viewport::inline_rows(3));
  ASSERT_TRUE(t.ok());
  const Rect before = t->viewport_area();
  be.fail = true;
  Status s = t->insert_before(2, [](Buffer& b) { b.set_string(0, 0, "x", Style{}); });
  ASSERT_FALSE(s.ok());
  // The message has to come through unchanged from the back end.
  EXPECT_EQ(s.error().message(), "write failed: broken pipe");
  // Each operation is tried while writes fail, and only after all of them is the viewport compared
  // with its earlier position, so none may move it before its bytes are out.
  EXPECT_FALSE(t->set_viewport_height(6).ok());
  EXPECT_FALSE(t->shrink_viewport(1, false, 2).ok());
  EXPECT_FALSE(t->draw([](Frame& f) { f.buffer().set_string(0, f.area().y, "frame", Style{}); }).ok());
  EXPECT_EQ(t->viewport_area(), before);
  be.fail = false;
  ASSERT_TRUE(t->insert_before(1, [](Buffer& b) { b.set_string(0, 0, "after", Style{}); }).ok());
  // The first insert after recovery moves the viewport down by exactly its one row, which shows
  // that nothing of the failed insert of 2 rows was counted.
  EXPECT_EQ(t->viewport_area().y, before.y + 1);
}

TEST(InlineViewport, FullScreenIgnoresInlineOperations) {
  VtBackend be(10, 4);
  auto t = Terminal::create(be, Viewport::fullscreen());
  ASSERT_TRUE(t.ok());
  // Drops what creating the terminal may have written, so the check for empty output covers only
  // the three calls.
  be.take_bytes();
  // The calls report success but do nothing; the callback fails the test if it is run at all.
  ASSERT_TRUE(t->insert_before(3, [](Buffer&) { FAIL() << "not called"; }).ok());
  ASSERT_TRUE(t->set_viewport_height(2).ok());
  ASSERT_TRUE(t->shrink_viewport(1, false, 1).ok());
  EXPECT_TRUE(be.bytes().empty());
  EXPECT_EQ(t->viewport_area(), (Rect{0, 0, 10, 4}));
}

}  // namespace
}  // namespace tavik::term
