// Stepping through earlier prompts in the composer: what comes back, what is kept aside and
// restored, and where the walk stops.

#include <gtest/gtest.h>

#include "tui/input/history_navigation.hpp"

namespace tavik::tui::input {
namespace {

protocol::StoredPastedContent paste(std::uint32_t id, std::string content) {
  protocol::StoredPastedContent p;
  p.id = id;
  p.type = "text";
  p.content = std::move(content);
  return p;
}

PromptHistory three_entries() {
  PromptHistory h;
  h.entries = {{"first", {}, 1}, {"second [Pasted text #4 +3 lines]", {paste(4, "a\nb\nc\n")}, 2}, {"third", {}, 3}};
  return h;
}

TEST(HistoryNavigation, WalksBackAndForthAndRestoresTheDraftWithItsPastes) {
  PromptHistory h = three_entries();
  ComposerState c;
  c.text = "draft [Pasted text #1]";
  c.pasted_contents = {paste(1, "kept")};
  c.next_paste_id = 2;

  history_previous(c, h);
  EXPECT_EQ(c.text, "third");
  EXPECT_EQ(c.cursor, 0u);  // going back puts the cursor at the start
  EXPECT_TRUE(c.pasted_contents.empty());
  EXPECT_EQ(c.next_paste_id, 1u);
  history_previous(c, h);
  EXPECT_EQ(c.text, "second [Pasted text #4 +3 lines]");
  ASSERT_EQ(c.pasted_contents.size(), 1u);
  EXPECT_EQ(c.next_paste_id, 5u);  // a new paste must not reuse a recalled chip's number
  history_previous(c, h);
  EXPECT_EQ(c.text, "first");
  history_previous(c, h);  // the oldest entry: nothing further
  EXPECT_EQ(c.text, "first");
  EXPECT_EQ(h.index, 3u);

  c.text = "first, edited";  // edits to a recalled entry are not written back
  history_next(c, h);
  EXPECT_EQ(c.text, "second [Pasted text #4 +3 lines]");
  EXPECT_EQ(c.cursor, c.text.size());  // going forward puts it at the end
  EXPECT_EQ(h.entries[0].display, "first");
  history_next(c, h);
  history_next(c, h);
  EXPECT_EQ(c.text, "draft [Pasted text #1]");
  ASSERT_EQ(c.pasted_contents.size(), 1u);
  EXPECT_EQ(c.pasted_contents[0].content, "kept");
  EXPECT_EQ(c.next_paste_id, 2u);
  EXPECT_FALSE(h.browsing());
  EXPECT_FALSE(h.stash_text.has_value());
  history_next(c, h);  // not browsing: nothing
  EXPECT_EQ(c.text, "draft [Pasted text #1]");
}

TEST(HistoryNavigation, EdgeCases) {
  ComposerState c;
  PromptHistory empty;
  c.text = "x";
  history_previous(c, empty);
  EXPECT_EQ(c.text, "x");
  EXPECT_FALSE(empty.browsing());

  // A draft of blanks is not kept: coming back gives an empty composer.
  PromptHistory h = three_entries();
  c.text = "   ";
  history_previous(c, h);
  history_next(c, h);
  EXPECT_EQ(c.text, "");
  EXPECT_EQ(c.cursor, 0u);
}

TEST(HistoryNavigation, RememberingEndsBrowsingAndKeepsOnlyChipsStillShown) {
  const std::vector<protocol::StoredPastedContent> pastes{paste(1, "one"), paste(2, "two"), paste(3, "three")};
  const auto kept = referenced_contents("see [Pasted text #3 +1 lines] and [Pasted text #1]", pastes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 1u);  // composer order, not text order
  EXPECT_EQ(kept[1].id, 3u);
  EXPECT_TRUE(referenced_contents("[Pasted text #9]", pastes).empty());

  PromptHistory h = three_entries();
  ComposerState c;
  history_previous(c, h);
  remember_prompt(h, "fourth", {}, 9, /*recorded=*/true);
  EXPECT_EQ(h.entries.back().display, "fourth");
  EXPECT_FALSE(h.browsing());
  history_previous(c, h);
  remember_prompt(h, "/help", {}, 10, /*recorded=*/false);
  EXPECT_EQ(h.entries.size(), 4u);
  EXPECT_FALSE(h.browsing());
}

}  // namespace
}  // namespace tavik::tui::input
