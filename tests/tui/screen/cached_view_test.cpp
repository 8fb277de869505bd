/*
 * Draws transcripts into in-memory buffers and a virtual terminal and compares the rows, and
 * counts how often entries are turned into lines. A fixture joins a transcript state, a row cache
 * and the view over both; entries go into the state, and the view calls back for the lines of
 * those it has not cached. The repaint test runs banner, commit and repaint in that order on one
 * terminal and one cursor, each step building on what the one before left there.
 */
#include "tui/screen/cached_view.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/term/vt_screen.hpp"
#include "term/grid.hpp"
#include "tui/screen/inline_repaint.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui::screen {
namespace {

using Rows = std::vector<std::string>;

// The id decides whether pushing adds or replaces: an entry with an id already in the transcript
// takes the old one's place.
protocol::Message system_entry(std::string id, std::string text) {
  protocol::SystemMessage m;
  m.uuid = std::move(id);
  m.subtype = "local_command";
  m.content = std::move(text);
  return protocol::Message(std::move(m));
}

// Each entry's content, one line per "\n"-separated piece.
std::vector<term::Line> lines_of(const protocol::Message& entry) {
  std::vector<term::Line> out;
  if (const auto* s = entry.get_if<protocol::SystemMessage>()) {
    const std::string t = s->content.value_or("");
    std::size_t start = 0;
    // For "a1\na2" the first pass takes "a1" and moves `start` to 3, and the second finds no
    // further break, takes the rest and stops. Empty text thus gives one empty line, while an
    // entry that is not a system message gives none.
    while (true) {
      std::size_t nl = t.find('\n', start);
      out.emplace_back(std::string(t.substr(start, nl == std::string::npos ? nl : nl - start)));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return out;
}

// `st` and `cache` come before `view` because members are initialised in the order they are
// declared and the view is built from both. The builder captures `this`, so a copied or moved
// fixture would go on counting in the old one.
struct Fixture {
  TranscriptState st;
  EntryRowCache cache;
  int built = 0;
  CachedTranscriptView view{st, cache,
                            [this](const protocol::Message& e) {
                              ++built;
                              return lines_of(e);
                            },
                            [](const TranscriptState& t) {
                              std::vector<term::Line> out;
                              for (std::size_t i = 0; i < t.segments.size(); ++i) out.emplace_back("live");
                              return out;
                            }};
  void add(std::string id, std::string text) { state::push_entry(st, system_entry(std::move(id), std::move(text))); }
};

TEST(CachedTranscriptView, DrawsTheScrolledWindowAcrossEntries) {
  Fixture fx;
  fx.add("a", "a1\na2");
  fx.add("b", "b1 is long enough to wrap");
  fx.add("c", "c1");
  // At 10 columns the entries take 2, 3 and 1 rows, 6 in all. Scrolled by 1, the three-row window
  // starts at "a2" and cuts the second entry before "wrap". A default request shows the last three
  // rows instead.
  term::Buffer b(term::Rect{0, 0, 10, 3});
  TranscriptRender req;
  req.scroll = 1;
  TranscriptDrawn d = fx.view.render(&b, b.area(), req);
  EXPECT_EQ(d.total_rows, 6u);
  EXPECT_EQ(d.end_row, 3);
  EXPECT_EQ(term::grid(b), (Rows{"a2        ", "b1 is long", "enough to "}));
  term::Buffer bottom(term::Rect{0, 0, 10, 3});
  fx.view.render(&bottom, bottom.area(), TranscriptRender{});
  EXPECT_EQ(term::grid(bottom), (Rows{"enough to ", "wrap      ", "c1        "}));

  // A short transcript ends where its content does.
  Fixture small;
  small.add("x", "only");
  term::Buffer s(term::Rect{0, 0, 10, 3});
  EXPECT_EQ(small.view.render(&s, s.area(), TranscriptRender{}).end_row, 1);
}

TEST(CachedTranscriptView, LaysOutOnlyWhatChanged) {
  Fixture fx;
  for (int i = 0; i < 100; ++i) fx.add("e" + std::to_string(i), "entry " + std::to_string(i));
  term::Buffer b(term::Rect{0, 0, 40, 10});
  fx.view.render(&b, b.area(), TranscriptRender{});
  // All 100 entries are built on the first draw, though only 10 rows fit the buffer.
  EXPECT_EQ(fx.built, 100);
  fx.view.render(&b, b.area(), TranscriptRender{});
  EXPECT_EQ(fx.built, 100) << "an unchanged transcript builds nothing";
  // "e5" is already in the transcript, so this is an edit: one build for it and one for "new"
  // bring 100 to 102.
  state::push_entry(fx.st, system_entry("e5", "entry five, edited"));
  fx.add("new", "appended");
  fx.view.render(&b, b.area(), TranscriptRender{});
  EXPECT_EQ(fx.built, 102) << "the replaced entry and the new one only";
  term::Buffer narrow(term::Rect{0, 0, 20, 10});
  fx.view.render(&narrow, narrow.area(), TranscriptRender{});
  EXPECT_EQ(fx.built, 102) << "a new width re-wraps without rebuilding lines";
}

TEST(InlineRepaint, WidthChangeReplaysEveryRowOnceAtTheNewWidth) {
  Fixture fx;
  tavik::testing::VtBackend be(40, 12);
  auto t = term::Terminal::create(be, term::Viewport::inline_rows(3));
  ASSERT_TRUE(t.ok());
  InlineCommitCursor cursor;
  // Matches the three inline rows the terminal was created with.
  cursor.applied_viewport_height = 3;
  BannerContext banner{"prov", "model", "/w", false, ""};
  ASSERT_TRUE(inline_banner::render_inline_banner(*t, banner).ok());
  for (int i = 0; i < 6; ++i) fx.add("r" + std::to_string(i), "row " + std::to_string(i) + " with some words");
  ASSERT_TRUE(inline_commit_cursor::flush_inline_commits(*t, fx.view, cursor, UINT64_MAX).ok());
  // The width has not changed since the banner and rows were written, so the first call has
  // nothing to do.
  auto r = repaint_after_width_change(*t, fx.view, cursor, banner, 500);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, WidthChange::None);

  // The terminal narrows: its old rows are wiped and replayed wrapped at 14 columns.
  be.screen().resize(14, 12);
  r = repaint_after_width_change(*t, fx.view, cursor, banner, 500);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, WidthChange::Repainted);
  Rows h = be.screen().history();
  Rows rows(h.begin(), h.end());
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Tavik · prov ·");
  // The first row is the banner, cut at 14 columns. "row 0 with some" would need 15, so each entry
  // breaks after "with" and takes two rows. Comparing all the rest at once also catches a row that
  // is missing or replayed twice.
  Rows body(rows.begin() + 1, rows.end());
  Rows expected;
  for (int i = 0; i < 6; ++i) {
    expected.push_back("row " + std::to_string(i) + " with");
    expected.push_back("some words");
  }
  EXPECT_EQ(body, expected);
  EXPECT_EQ(cursor.committed, 6u);

  // Again, with the replay limit below the row count: only the caches are cleared.
  be.screen().resize(30, 12);
  // At 30 columns each entry fits on one row, but six entries still exceed the limit of 5. The
  // history therefore keeps the rows wrapped at 14.
  r = repaint_after_width_change(*t, fx.view, cursor, banner, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, WidthChange::CacheCleared);
  EXPECT_EQ(be.screen().history(), h) << "the scrollback is left as it was";
}

}  // namespace
}  // namespace tavik::tui::screen
