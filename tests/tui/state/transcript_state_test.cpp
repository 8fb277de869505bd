/*
 * Checks the stored side of a transcript: the rows, a revision for each row, and an index that
 * finds a row by its id. Pushing, loading and truncating have to keep the three in step, since a
 * stale index would lead a later push to the wrong row or past the end. Each change also raises
 * the revision of the whole state, up to its maximum.
 */
#include "tui/state/transcript_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::assistant_text;
using testing::user_row;

// Reads the first block and expects it to be text. Other kinds of row give "?".
std::string text_of(const Message& m) {
  if (auto* u = m.get_if<protocol::UserMessage>())
    return u->message.content.at(0).get_if<protocol::UserTextBlock>()->text;
  if (auto* a = m.get_if<protocol::AssistantMessage>())
    return a->message.content.at(0).get_if<protocol::AssistantTextBlock>()->text;
  return "?";
}

TEST(TranscriptState, PushWithKnownIdReplacesInPlaceAndRaisesOnlyThatRevision) {
  TranscriptState st;
  state::push_entry(st, user_row("u1", "first"));
  state::push_entry(st, assistant_text("a1", "answer"));
  state::push_entry(st, user_row("u1", "second"));
  ASSERT_EQ(st.entries.size(), 2u);
  EXPECT_EQ(text_of(st.entries[0]), "second");
  // The pushes take revisions 1, 2 and 3. The third lands on row 0, so that row goes from 1 to 3
  // and row 1 keeps its 2.
  EXPECT_EQ(st.entry_revisions, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(st.revision, 3u);
  EXPECT_EQ(text_of(*state::find_entry(st, "u1")), "second");
  EXPECT_EQ(state::find_entry(st, "nope"), nullptr);
}

TEST(TranscriptState, UnrecognisedRowsAreStoredTwiceAndNeverFound) {
  TranscriptState st;
  state::push_entry(st, Message(protocol::UnknownRow{}));
  state::push_entry(st, Message(protocol::UnknownRow{}));
  EXPECT_EQ(st.entries.size(), 2u);
  EXPECT_TRUE(st.entry_index.empty());
  // With no id to match, the second row is appended and gets a revision of its own.
  EXPECT_EQ(st.entry_revisions, (std::vector<std::uint64_t>{1, 2}));
}

TEST(TranscriptState, FromEntriesKeepsDuplicatesAndFindsTheLater) {
  TranscriptState empty = transcript::from_entries({});
  // A load counts as one change, even with no rows, and the rows it brings share that revision.
  EXPECT_EQ(empty.revision, 1u);
  EXPECT_TRUE(empty.entries.empty());

  TranscriptState st =
      transcript::from_entries({user_row("x", "one"), assistant_text("y", "mid"), user_row("x", "two")});
  ASSERT_EQ(st.entries.size(), 3u);
  EXPECT_EQ(st.entry_revisions, (std::vector<std::uint64_t>{1, 1, 1}));
  EXPECT_EQ(text_of(*state::find_entry(st, "x")), "two");
  state::push_entry(st, user_row("x", "three"));
  // The index points to the later "x", at position 2, so the push replaces that row and leaves the
  // one at 0.
  EXPECT_EQ(text_of(st.entries[2]), "three");
  EXPECT_EQ(text_of(st.entries[0]), "one");
  EXPECT_EQ(st.entry_revisions[2], 2u);
}

TEST(TranscriptState, TruncateRebuildsTheIndexAndResetKeepsLiveSegments) {
  TranscriptState st;
  state::push_entry(st, user_row("a", "1"));
  state::push_entry(st, user_row("b", "2"));
  state::push_entry(st, user_row("c", "3"));
  // Cutting to the present length removes nothing: it returns false and the revision stays at 3.
  EXPECT_FALSE(transcript::truncate_entries(st, 3));
  EXPECT_EQ(st.revision, 3u);
  EXPECT_TRUE(transcript::truncate_entries(st, 1));
  EXPECT_EQ(st.entries.size(), 1u);
  EXPECT_EQ(st.entry_revisions.size(), 1u);
  EXPECT_EQ(st.revision, 4u);
  EXPECT_EQ(state::find_entry(st, "b"), nullptr);
  ASSERT_NE(state::find_entry(st, "a"), nullptr);
  // A later push of a removed id appends again instead of writing past the end.
  state::push_entry(st, user_row("c", "again"));
  EXPECT_EQ(st.entries.size(), 2u);

  st.segments.push_back(TextSegment{"live"});
  EXPECT_TRUE(transcript::truncate_entries(st, 0));
  EXPECT_TRUE(st.entry_index.empty());
  EXPECT_EQ(state::reset(st), st.revision);
  EXPECT_TRUE(st.entries.empty());
  EXPECT_EQ(st.segments.size(), 1u);
}

TEST(TranscriptState, RevisionSaturatesAtItsMaximum) {
  TranscriptState st;
  // One more would wrap to 0, so the push has to leave the counter where it is.
  st.revision = std::numeric_limits<std::uint64_t>::max();
  state::push_entry(st, user_row("a", "1"));
  EXPECT_EQ(st.revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(st.entry_revisions.back(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tavik::tui
