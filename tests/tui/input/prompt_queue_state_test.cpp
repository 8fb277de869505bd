/*
 * Runs a prompt queue through adding, recalling, requeueing and taking, then turns a submission
 * into recorded rows and reads modal questions from JSON. Queueing puts an entry in both `prompts`
 * and `lines`, so a recall has to shrink the two together. The `held` flag stops the next prompt
 * from being taken until it is cleared. A submission gets its id when its rows are built, not when
 * it is queued.
 */
#include "tui/input/prompt_queue_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "tui/input/modal_questions.hpp"

namespace tavik::tui::input {
namespace {

// The fixed instant ends in 123 ms so that the tests can check the millisecond part of timestamps
// and of attachment ids.
const Clock::time_point kNow = Clock::time_point{} + std::chrono::milliseconds(1700000000123);

promptinput::PromptSubmission prompt(std::string text) {
  promptinput::PromptSubmission s;
  s.display_text = std::move(text);
  return s;
}

// The id goes into the content as well, so image 4 carries "DATA4" and two images never look
// alike.
protocol::StoredPastedContent image(std::uint32_t id, std::optional<std::string> media) {
  protocol::StoredPastedContent c;
  c.id = id;
  c.type = "image";
  c.content = "DATA" + std::to_string(id);
  c.media_type = std::move(media);
  return c;
}

TEST(PromptQueueState, QueueingAddsALineAndAPromptAndReleasesAHeldEmptyQueue) {
  PromptQueueState q;
  q.held = true;
  enqueue_prompt(q, "prompt", prompt("later"));
  EXPECT_FALSE(q.held);  // an empty queue is never held
  ASSERT_EQ(q.prompts.size(), 1u);
  EXPECT_FALSE(q.prompts[0].id);
  EXPECT_EQ(q.lines, (std::vector<QueuedPromptLine>{{"prompt", "later"}}));
  EXPECT_EQ(q.queued_count, 1u);
}

// Recall works from the back of the queue, and on an empty queue it returns false and leaves the
// composer's text empty.
TEST(PromptQueueState, RecallTakesTheLastPromptBackIntoTheComposer) {
  PromptQueueState q;
  ComposerState c;
  EXPECT_FALSE(recall_queued_prompt(c, q));
  EXPECT_EQ(c.text, "");

  enqueue_prompt(q, "prompt", prompt("first"));
  auto second = prompt("!ls [Image #4]");
  second.images = {image(4, std::nullopt)};
  enqueue_prompt(q, "bash", second);
  q.lines.push_back({"prompt", std::nullopt});  // a line standing for no prompt is skipped
  q.held = true;
  ASSERT_TRUE(recall_queued_prompt(c, q));
  // The leading "!" becomes the composer's bash mode instead of staying in the text, while the
  // image placeholder is kept as typed.
  EXPECT_EQ(c.text, "ls [Image #4]");
  EXPECT_EQ(c.mode, kBashMode);
  EXPECT_EQ(c.cursor, c.text.size());
  EXPECT_EQ(c.pasted_contents.size(), 1u);
  // One past the recalled image's id 4, so the next paste cannot take a number that the text
  // already refers to.
  EXPECT_EQ(c.next_paste_id, 5u);
  // The hold is released even though "first" is still waiting in the queue.
  EXPECT_FALSE(q.held);
  EXPECT_EQ(q.prompts.size(), 1u);
  EXPECT_EQ(q.lines.size(), 2u);
}

TEST(PromptQueueState, QueueingTheComposerAndTakingTheNextPrompt) {
  PromptQueueState q;
  ComposerState c;
  c.text = "   ";
  queue_composer_prompt(c, q);
  EXPECT_EQ(q.lines.size(), 1u);  // blanks are still something to say
  c.text = "";
  // An empty composer queues nothing, yet its paste numbering still starts over, from 3 back to 1.
  c.next_paste_id = 3;
  queue_composer_prompt(c, q);
  EXPECT_EQ(q.lines.size(), 1u);
  EXPECT_EQ(c.next_paste_id, 1u);

  // This goes ahead of the blank prompt queued above, so it is the one taken first.
  requeue_prompt_front(q, prompt("withdrawn"), "prompt");
  q.held = true;
  EXPECT_FALSE(take_next_queued(q));
  q.held = false;
  auto next = take_next_queued(q);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->display_text, "withdrawn");
  // The count follows additions, not the current length: the blank prompt and the requeued one
  // make 2, and taking one does not lower it.
  EXPECT_EQ(q.queued_count, 2u);

  // At the largest value the count stays put instead of wrapping to 0.
  q.queued_count = std::numeric_limits<std::uint64_t>::max();
  enqueue_prompt(q, "prompt", prompt("x"));
  EXPECT_EQ(q.queued_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(PromptQueueState, RecordedRowsCarryTextImagesAndDirectories) {
  auto s = prompt("hello");
  s.images = {image(1, std::nullopt), image(2, "image/jpeg")};
  s.directory_mentions = {{"/p/a", "x", "a/"}, {"/p/b", "y", "b/"}};
  // A clock that moves on a millisecond at each reading: every attachment row reads it again.
  auto ticks = kNow;
  // Each call returns the current instant and then advances it: the user row gets .123, and the
  // two attachments get .124 and .125.
  const ClockReading ticking = [&ticks] { return std::exchange(ticks, ticks + std::chrono::milliseconds(1)); };
  auto rows = user_message_rows(s, "sess", false, ticking);
  ASSERT_TRUE(s.id);
  EXPECT_EQ(rows.user.uuid, *s.id);
  EXPECT_EQ(rows.user.timestamp, "2023-11-14T22:13:20.123Z");
  ASSERT_EQ(rows.user.message.content.size(), 3u);
  EXPECT_EQ(rows.user.message.content[0].get_if<protocol::UserTextBlock>()->text, "hello");
  // An image without a media type is recorded as PNG; the second one keeps the type it came with.
  EXPECT_EQ(rows.user.message.content[1].get_if<protocol::UserImageBlock>()->source["media_type"], "image/png");
  EXPECT_EQ(rows.user.message.content[2].get_if<protocol::UserImageBlock>()->source["media_type"], "image/jpeg");
  EXPECT_EQ(rows.user.image_paste_ids, (std::optional<std::vector<std::uint32_t>>({1, 2})));
  EXPECT_FALSE(rows.user.is_meta);
  ASSERT_EQ(rows.attachments.size(), 2u);
  // The id joins the row's own clock reading in milliseconds with the directory's index, here
  // 1700000000124 and 0.
  EXPECT_EQ(rows.attachments[0].uuid, "u-directory-1700000000124-0");
  EXPECT_EQ(rows.attachments[0].timestamp, "2023-11-14T22:13:20.124Z");
  EXPECT_EQ(rows.attachments[1].uuid, "u-directory-1700000000125-1");
  EXPECT_EQ(rows.attachments[1].timestamp, "2023-11-14T22:13:20.125Z");
  EXPECT_EQ(rows.attachments[1].attachment["displayPath"], "b/");

  // The id is kept once assigned: recording again names the same prompt.
  EXPECT_EQ(user_message_rows(s, "sess", false, ticking).user.uuid, rows.user.uuid);

  auto internal = prompt("");
  internal.images = {image(7, std::nullopt)};
  auto irows = user_message_rows(internal, "sess", true, [] { return kNow; });
  EXPECT_TRUE(irows.user.uuid.starts_with("u-internal-sess-"));
  EXPECT_EQ(irows.user.is_meta, std::optional<bool>(true));
  ASSERT_EQ(irows.user.message.content.size(), 1u);  // no text block for an image-only prompt
}

TEST(ModalQuestions, ReadsLenientlySkippingWhatLacksItsText) {
  const auto input = json::Value::parse(R"json([
    17,
    {"header": "no question"},
    {"question": 5},
    {"question": "Which one?", "multiSelect": "true", "options": [
      {"description": "no label"},
      {"label": "A"},
      {"label": "B", "description": "second", "preview": "b()"}
    ]},
    {"question": "", "header": "H", "multiSelect": true, "options": {"label": "not an array"}}
  ])json");
  const auto qs = read_questions(input);
  ASSERT_EQ(qs.size(), 2u);
  // The number, the entry without a question and the numeric question are dropped. Here the option
  // without a label goes too, a missing description becomes empty, and the string "true" does not
  // switch on multiple choice.
  EXPECT_EQ(qs[0], (ModalQuestion{"Which one?", "", {{"A", "", std::nullopt}, {"B", "second", "b()"}}, false}));
  // An empty question string still counts as present, and options that are not an array read as
  // none.
  EXPECT_EQ(qs[1], (ModalQuestion{"", "H", {}, true}));
  EXPECT_TRUE(read_questions(json::Value::parse(R"([{"x":1}])")).empty());
  EXPECT_TRUE(read_questions(json::Value::object()).empty());
}

}  // namespace
}  // namespace tavik::tui::input
