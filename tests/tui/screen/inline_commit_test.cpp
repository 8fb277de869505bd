/*
 * Follows transcript rows on their way into the terminal's scrollback, where a row once written
 * cannot be taken back. The planning tests compare a cursor, which holds the keys of the rows
 * already written, with the transcript and check which range comes next. The flush tests then run
 * planning, drawing and recording together against a terminal emulator and read its history.
 * Throughout, the cursor may move forward only with rows that were really dealt with, or rows
 * would be lost or written twice.
 */
#include "tui/screen/inline_commit.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fake_transcript.hpp"
#include "support/term/vt_screen.hpp"

namespace tavik::tui::screen {
namespace {

using Rows = std::vector<std::string>;
using tavik::testing::VtBackend;
using testing::FakeTranscript;
namespace icc = inline_commit_cursor;

TEST(RowKey, IdsAndDigestsOfRowsWithoutOne) {
  EXPECT_EQ(icc::row_key({true, "abc"}), "uuid:abc");
  std::string anon = icc::row_key({false, "hello"});
  EXPECT_EQ(anon, "anon:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // The prefix keeps an id and a text with the same characters from sharing a key.
  EXPECT_NE(icc::row_key({false, "uuid"}), icc::row_key({true, "uuid"}));
}

TEST(PlanCommitBatches, CommitsEachRowOnceAcrossAppendsReplacementsAndRewinds) {
  FakeTranscript t;
  InlineCommitCursor c;
  // Planning does not record the batch it returns, so this does the bookkeeping a successful flush
  // would do: it adds the keys of the range and moves the committed count to its end.
  auto commit = [&](std::uint64_t limit) -> std::optional<CommitBatch> {
    auto b = icc::plan_commit_batches(c, t, limit);
    if (b) {
      for (std::size_t i = b->start; i < b->end; ++i) c.keys.push_back(icc::row_key(t.row_identity(i)));
      c.committed = b->end;
    }
    return b;
  };
  t.append("a", {"A"});
  t.append("b", {"B"});
  EXPECT_EQ(commit(UINT64_MAX), (CommitBatch{0, 2}));
  EXPECT_EQ(commit(UINT64_MAX), std::nullopt) << "nothing new";

  t.append("c", {"C"});
  t.append("d", {"D"});
  EXPECT_EQ(commit(3), (CommitBatch{2, 3})) << "the limit holds rows back";
  EXPECT_EQ(commit(1), std::nullopt) << "a limit below committed commits nothing";
  EXPECT_EQ(c.committed, 3u) << "and forgets nothing";
  EXPECT_EQ(commit(UINT64_MAX), (CommitBatch{3, 4}));

  t.replace(1, {"B edited"});
  // The key is made from the id alone, so edited content leaves it equal. The revision is still
  // taken over, although no batch came out of the call.
  EXPECT_EQ(commit(UINT64_MAX), std::nullopt) << "same id, new content: not committed again";
  EXPECT_EQ(c.revision, t.rev);

  t.truncate(2);
  t.append("e", {"E"});
  EXPECT_EQ(commit(UINT64_MAX), (CommitBatch{2, 3})) << "after a rewind new rows go below";
  // The helper only ever adds keys, so "c" and "d" must have been dropped by the planning call
  // itself when it found the transcript shorter.
  EXPECT_EQ(c.keys, (Rows{"uuid:a", "uuid:b", "uuid:e"}));

  // Rows without an id are known by their text: a change commits them again.
  FakeTranscript anon;
  InlineCommitCursor ac;
  anon.append("", {"x"});
  ASSERT_TRUE(icc::plan_commit_batches(ac, anon, UINT64_MAX));
  ac.keys.push_back(icc::row_key(anon.row_identity(0)));
  ac.committed = 1;
  // The text is the key here, so the one recorded key no longer matches and the batch starts again
  // at row 0.
  anon.replace(0, {"y"});
  EXPECT_EQ(icc::plan_commit_batches(ac, anon, UINT64_MAX), (CommitBatch{0, 1}));
}

TEST(PlanCommitBatches, NothingNewCostsNoKeys) {
  struct CountingTranscript : FakeTranscript {
    // Mutable because the overridden method that counts is const.
    mutable int identities = 0;
    RowIdentity row_identity(std::size_t i) const override {
      ++identities;
      return FakeTranscript::row_identity(i);
    }
  } t;
  for (int i = 0; i < 50; ++i) t.append("r" + std::to_string(i), {"x"});
  InlineCommitCursor c;
  // Set up by hand as a cursor that is fully up to date. With the count and the revision both
  // matching, planning must return before it asks for a single row identity.
  c.committed = 50;
  c.revision = t.rev;
  for (int i = 0; i < 50; ++i) c.keys.push_back("uuid:r" + std::to_string(i));
  EXPECT_FALSE(icc::plan_commit_batches(c, t, UINT64_MAX));
  EXPECT_EQ(t.identities, 0);
  EXPECT_FALSE(icc::pending_range(c, t, UINT64_MAX));
}

TEST(MarkWideCharTails, KeepsBothHalvesOfWideCharacters) {
  term::Buffer b(term::Rect{0, 0, 8, 1});
  b.set_string(0, 0, "a漢字 b", term::Style{});
  icc::mark_wide_char_tails(b);
  std::vector<bool> skip;
  for (auto& cell : b.content()) skip.push_back(cell.skip);
  // "a" is cell 0 and the two wide characters start at 1 and 3, so their second halves, cells 2
  // and 4, are the ones marked.
  EXPECT_EQ(skip, (std::vector<bool>{false, false, true, false, true, false, false, false}));
}

struct InlineFixture {
  VtBackend be;
  // Optional because the terminal can be made only after the shell line has been fed. It is
  // declared after the backend it is created on and is therefore destroyed before it.
  std::optional<term::Terminal> term;
  FakeTranscript t;
  InlineCommitCursor cursor;

  InlineFixture(std::uint16_t w, std::uint16_t h, std::uint16_t viewport) : be(w, h) {
    be.screen().feed("$ tavik\r\n");
    auto made = term::Terminal::create(be, term::Viewport::inline_rows(viewport));
    // An ASSERT would not compile here, since it returns from the function and a constructor
    // cannot return a value.
    EXPECT_TRUE(made.ok());
    term.emplace(std::move(*made));
  }
  void frame() {
    ASSERT_TRUE(
        term->draw([](term::Frame& f) { f.buffer().set_string(0, f.area().y, "> composer", term::Style{}); }).ok());
  }
  // Redraws the viewport after each flush, as a running screen would, so that a commit which
  // disturbs the viewport or is overwritten by it shows up in the history.
  void flush(std::uint64_t limit = UINT64_MAX) {
    ASSERT_TRUE(icc::flush_inline_commits(*term, t, cursor, limit).ok());
    frame();
  }
  // What the person sees in the scrollback and on screen, without the live viewport's rows.
  Rows committed() {
    Rows h = be.screen().history();
    Rows out;
    for (auto& r : h)
      if (r != "> composer") out.push_back(r);
    return out;
  }
};

TEST(FlushInlineCommits, EveryRowReachesTheScrollbackExactlyOnce) {
  InlineFixture fx(30, 8, 3);
  fx.frame();
  Rows want{"$ tavik"};
  for (int i = 0; i < 25; ++i) {
    std::string id = "row" + std::to_string(i);
    fx.t.append(id, {id + " first", id + " second"});
    want.push_back(id + " first");
    want.push_back(id + " second");
    // The last round, i = 24, is a multiple of 3 and commits all that is left. The two flushes
    // after the loop must therefore add nothing.
    if (i % 3 == 0) fx.flush();
  }
  fx.flush();
  fx.flush();
  EXPECT_EQ(fx.committed(), want);
  EXPECT_EQ(fx.cursor.committed, 25u);
  EXPECT_EQ(fx.cursor.terminal_size, (term::Size{30, 8}));
}

TEST(FlushInlineCommits, ABatchTallerThanTheScreenGoesInChunks) {
  // Forty lines cannot fit on a screen of 6 rows, 2 of them viewport, so the one batch has to
  // scroll through in parts without losing or repeating a line.
  InlineFixture fx(20, 6, 2);
  fx.frame();
  std::vector<std::string> lines;
  Rows want{"$ tavik"};
  for (int i = 0; i < 40; ++i) {
    lines.push_back("line " + std::to_string(i));
    want.push_back(lines.back());
  }
  fx.t.append("big", lines);
  fx.flush();
  EXPECT_EQ(fx.committed(), want);
}

TEST(FlushInlineCommits, WideCharactersSurviveInTheScrollback) {
  InlineFixture fx(20, 6, 2);
  fx.frame();
  fx.t.append("cjk", {"漢字かな混じり"});
  fx.flush();
  EXPECT_EQ(fx.committed(), (Rows{"$ tavik", "漢字かな混じり"}));
}

TEST(FlushInlineCommits, HeldRowsFollowTheLimitInOrder) {
  InlineFixture fx(30, 10, 3);
  fx.frame();
  for (int i = 0; i < 4; ++i) fx.t.append("r" + std::to_string(i), {"r" + std::to_string(i)});
  fx.flush(1);
  EXPECT_EQ(fx.committed(), (Rows{"$ tavik", "r0"}));
  fx.flush(3);
  // Limit 2 is below the 3 rows already committed: nothing is written or taken back, and the next
  // flush goes on with "r3".
  fx.flush(2);
  fx.flush(4);
  EXPECT_EQ(fx.committed(), (Rows{"$ tavik", "r0", "r1", "r2", "r3"}));
}

TEST(FlushInlineCommits, EmptyBatchIsRecordedWithoutOutput) {
  InlineFixture fx(30, 10, 3);
  fx.frame();
  // A row whose content renders to no line at all.
  struct Empty : FakeTranscript {
    TranscriptDrawn render(term::Buffer*, term::Rect, const TranscriptRender&) override { return {}; }
  } empty;
  empty.append("x", {"ignored"});
  std::string before = fx.be.bytes();
  // Called directly, not through the fixture's helper, which would use the other transcript and
  // draw a frame, adding bytes of its own.
  ASSERT_TRUE(icc::flush_inline_commits(*fx.term, empty, fx.cursor, UINT64_MAX).ok());
  EXPECT_EQ(fx.be.bytes(), before);
  // The row still counts as committed, or every later flush would plan it again.
  EXPECT_EQ(fx.cursor.committed, 1u);
}

TEST(FlushInlineCommits, AFailingTerminalLeavesTheBatchToBePlannedAgain) {
  struct Failing : VtBackend {
    using VtBackend::VtBackend;
    bool fail = false;
    Status flush() override {
      if (fail) return Error("console gone");
      return VtBackend::flush();
    }
  } be(30, 8);
  auto made = term::Terminal::create(be, term::Viewport::inline_rows(3));
  ASSERT_TRUE(made.ok());
  FakeTranscript t;
  InlineCommitCursor c;
  t.append("a", {"A"});
  // Switched on only once the terminal exists, so that the failure falls in the commit and not in
  // the setup.
  be.fail = true;
  EXPECT_FALSE(icc::flush_inline_commits(*made, t, c, UINT64_MAX).ok());
  // The cursor is the only record of what was written, so it must stay put on an error; the second
  // flush then plans the same row again.
  EXPECT_EQ(c.committed, 0u);
  be.fail = false;
  ASSERT_TRUE(icc::flush_inline_commits(*made, t, c, UINT64_MAX).ok());
  EXPECT_EQ(c.committed, 1u);
}

}  // namespace
}  // namespace tavik::tui::screen
