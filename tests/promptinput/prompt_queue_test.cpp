/*
 * Follows a prompt through its life in the queue: pushed, pending, then handed out by a drain that
 * also notes its id as consumed. Pending prompts and consumed ids are separate state: clearing
 * touches the first, taking the ids empties the second, and removal by id reaches both. The last
 * case drains on one thread while another pushes, with no locking outside the queue.
 */
#include "promptinput/prompt_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavik::promptinput {
namespace {

PromptSubmission prompt(std::string text, std::optional<std::string> id) {
  PromptSubmission s;
  s.display_text = std::move(text);
  s.id = std::move(id);
  return s;
}

std::vector<std::string> texts_of(const QueuedUserMessage& m) {
  std::vector<std::string> out;
  for (const auto& b : m.blocks) {
    if (const auto* t = b.get_if<protocol::UserTextBlock>()) out.push_back(t->text);
    if (const auto* i = b.get_if<protocol::UserImageBlock>()) out.push_back("image:" + i->source.dump());
  }
  return out;
}

TEST(PromptQueue, DrainTakesEveryPromptInOrderAndRecordsTheirIds) {
  PromptQueue q;
  EXPECT_TRUE(q.drain().empty());
  EXPECT_TRUE(q.take_consumed_ids().empty());

  q.push_back(prompt("one", "A"));
  q.push_back(prompt("lost", std::nullopt));
  q.push_back(prompt("two", "B"));
  q.push_back(prompt("three", "C"));
  // Four prompts go in and three messages come out: the drain drops the prompt without an id but
  // still takes it off the queue, so nothing stays pending.
  const auto messages = q.drain();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(texts_of(messages[0]), (std::vector<std::string>{"one", "<tavik-queued-user-input uuid=\"A\" />"}));
  EXPECT_EQ(texts_of(messages[2])[0], "three");
  EXPECT_EQ(q.pending_count(), 0u);
  EXPECT_EQ(q.take_consumed_ids(), (std::unordered_set<std::string>{"A", "B", "C"}));
  // Taking the ids hands them over and empties the set, so a second take finds none.
  EXPECT_TRUE(q.take_consumed_ids().empty());
}

TEST(PromptQueue, DrainedImagesAndModelTextFollowTheText) {
  PromptQueue q;
  PromptSubmission s = prompt("", "u-1");
  // No media_type is set on this one, and its block is written as image/png; the copy below names
  // its own type and keeps it.
  protocol::StoredPastedContent a;
  a.id = 3;
  a.type = "image";
  a.content = "QUJD";
  protocol::StoredPastedContent b = a;
  b.id = 5;
  b.media_type = "image/jpeg";
  s.images = {a, b};
  s.model_text = "with listing";
  q.push_back(s);
  const auto messages = q.drain();
  ASSERT_EQ(messages.size(), 1u);
  // Empty display text adds no text block, so the images come first. The marker then lists the
  // pasted ids 3 and 5 in attachment order, and the model text closes the message.
  EXPECT_EQ(texts_of(messages[0]), (std::vector<std::string>{
                                       R"(image:{"data":"QUJD","media_type":"image/png","type":"base64"})",
                                       R"(image:{"data":"QUJD","media_type":"image/jpeg","type":"base64"})",
                                       "<tavik-queued-user-input uuid=\"u-1\" imagePasteIds=\"3,5\" />",
                                       "<tavik-queued-user-model-text>\nwith listing",
                                   }));
  EXPECT_FALSE(messages[0].flag);
}

TEST(PromptQueue, RemoveByIdTakesEveryMatchAndForgetsTheConsumedId) {
  PromptQueue q;
  q.push_back(prompt("x", "done"));
  q.drain();  // "done" is now consumed
  q.push_back(prompt("a1", "A"));
  q.push_back(prompt("b", "B"));
  q.push_back(prompt("none", std::nullopt));
  q.push_back(prompt("a2", "A"));
  q.remove_by_id(prompt("", "A"));
  // A missing id matches nothing, not even the pending prompt that has none.
  q.remove_by_id(prompt("", std::nullopt));
  q.remove_by_id(prompt("", "done"));  // not pending: only forgets the id
  // Has to run before the next drain, which would put B into the set.
  EXPECT_TRUE(q.take_consumed_ids().empty());
  EXPECT_EQ(q.pending_count(), 2u);
  const auto left = q.drain();
  ASSERT_EQ(left.size(), 1u);  // the one without an id is dropped by the drain
  EXPECT_EQ(texts_of(left[0])[0], "b");
}

TEST(PromptQueue, ClearKeepsSessionAndConsumedIds) {
  PromptQueue q;
  q.set_session_id("s1");
  q.clear();
  q.push_back(prompt("a", "A"));
  q.drain();
  q.push_back(prompt("b", "B"));
  q.clear();
  EXPECT_EQ(q.pending_count(), 0u);
  EXPECT_EQ(q.session_id(), "s1");
  // B was cleared while still pending, so its id never became consumed; A was drained first and
  // stays recorded.
  EXPECT_EQ(q.take_consumed_ids(), (std::unordered_set<std::string>{"A"}));
  q.push_back(prompt("c", "C"));
  EXPECT_EQ(q.drain().size(), 1u);
}

TEST(PromptQueue, ConcurrentAppendAndDrainLoseNothing) {
  PromptQueue q;
  constexpr int kCount = 2000;
  std::size_t drained = 0;
  std::thread producer([&] {
    // Each prompt needs an id of its own: a drain drops prompts without one, and equal ids would
    // collapse into one entry of the consumed set.
    for (int i = 0; i < kCount; ++i) q.push_back(prompt("p", "id-" + std::to_string(i)));
  });
  while (drained < kCount) drained += q.drain().size();
  producer.join();
  EXPECT_EQ(drained, static_cast<std::size_t>(kCount));
  EXPECT_EQ(q.take_consumed_ids().size(), static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace tavik::promptinput
