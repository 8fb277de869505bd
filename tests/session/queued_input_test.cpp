// The queue a front end fills while a session's turn runs, and how each message's fate reads.
#include "session/queued_input.hpp"

#include "session/session_registry.hpp"

#include <gtest/gtest.h>

namespace {

namespace session = tavik::session;
namespace acp = tavik::protocol::acp;
using State = session::QueuedPromptFate::State;

// The second block is the marker that queued_marker_uuid looks for, so a message carries its uuid
// both as a field and inside its content.
session::QueuedPrompt prompt(std::string uuid) {
  return {uuid,
          {acp::ContentBlock::text("hello " + uuid),
           acp::ContentBlock::text("<tavik-queued-user-input uuid=\"" + uuid + "\" />")}};
}

// Follows a message through its states: Waiting after push, Taken after take_waiting, Answered
// after settle_taken, and Unknown once the answer has been read or the message withdrawn.
TEST(QueuedInput, TurnTakesWaitingMessagesOnceAndSettlesThem) {
  session::QueuedInput queue;
  ASSERT_TRUE(queue.push(prompt("a")));
  ASSERT_TRUE(queue.push(prompt("b")));
  EXPECT_FALSE(queue.push(prompt("a"))) << "a uuid already queued is refused";
  EXPECT_EQ(queue.waiting_count(), 2u);

  auto taken = queue.take_waiting();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].uuid, "a");
  EXPECT_EQ(taken[1].uuid, "b");
  EXPECT_EQ(taken[0].blocks.size(), 2u);
  EXPECT_TRUE(queue.take_waiting().empty()) << "a message is taken once";
  EXPECT_FALSE(queue.withdraw("a")) << "a taken message stays with the turn that took it";
  EXPECT_FALSE(queue.push(prompt("a"))) << "nor can its uuid be queued again before it is answered";
  EXPECT_EQ(queue.fate("a").state, State::Taken);

  ASSERT_TRUE(queue.push(prompt("c")));  // arrives after the take: not part of the settled turn
  // Read after c is pushed, so that settling alone can account for the change checked below.
  const auto epoch = queue.changed().epoch();
  queue.settle_taken(session::PromptTurnOutcome::finished(session::TurnStopReason::MaxTokens));
  EXPECT_NE(queue.changed().epoch(), epoch) << "waiters wake when the turn is over";

  // Reading an answer consumes it, so the result is held in a variable for the checks that follow.
  auto fate = queue.fate("a");
  ASSERT_EQ(fate.state, State::Answered);
  ASSERT_TRUE(fate.outcome.has_value());
  EXPECT_EQ(std::get<session::TurnStopReason>(fate.outcome->value), session::TurnStopReason::MaxTokens);
  EXPECT_EQ(queue.fate("a").state, State::Unknown) << "an answer is read once";
  EXPECT_EQ(queue.fate("b").state, State::Answered);
  EXPECT_EQ(queue.fate("c").state, State::Waiting);
  // Withdrawal works while a message waits: c goes without a trace, whereas a was refused above
  // once taken.
  EXPECT_TRUE(queue.withdraw("c"));
  EXPECT_EQ(queue.fate("c").state, State::Unknown);
  EXPECT_EQ(queue.waiting_count(), 0u);
}

// A waiter has to learn that the turn ended even when it took nothing, or it would sleep on with
// its message still queued.
TEST(QueuedInput, SettlingWithoutTakenMessagesStillWakesWaiters) {
  session::QueuedInput queue;
  ASSERT_TRUE(queue.push(prompt("w")));
  const auto epoch = queue.changed().epoch();
  queue.settle_taken(session::PromptTurnOutcome::finished(session::TurnStopReason::EndTurn));
  EXPECT_NE(queue.changed().epoch(), epoch);
  EXPECT_EQ(queue.fate("w").state, State::Waiting) << "a message no turn took keeps waiting";
}

TEST(QueuedMarkerUuid, ReadsTheFirstCompleteMarker) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::optional<std::string> uuid;
  };
  // A marker counts when a block starts with it, uuid is its first attribute and the tag is
  // complete. In the fourth case q3 lacks its closing quote, so the search moves on to the next
  // block and returns q4. An empty uuid yields an optional holding "", which is not the nullopt of
  // a prompt with no marker.
  const std::vector<Case> cases = {
      {"marker after the text", {"hi", "<tavik-queued-user-input uuid=\"q1\" />"}, "q1"},
      {"with image ids", {"<tavik-queued-user-input uuid=\"q2\" imagePasteIds=\"1,2\" />"}, "q2"},
      {"empty uuid is a value", {"<tavik-queued-user-input uuid=\"\" />"}, ""},
      {"unterminated marker skipped",
       {"<tavik-queued-user-input uuid=\"q3", "<tavik-queued-user-input uuid=\"q4\" />"},
       "q4"},
      {"attributes in another order", {"<tavik-queued-user-input imagePasteIds=\"1\" uuid=\"q5\" />"}, std::nullopt},
      {"marker not at the start of the block", {" <tavik-queued-user-input uuid=\"q6\" />"}, std::nullopt},
      {"plain prompt", {"hello"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<acp::ContentBlock> blocks;
    for (const auto& t : c.texts) blocks.push_back(acp::ContentBlock::text(t));
    EXPECT_EQ(session::queued_marker_uuid(blocks), c.uuid) << c.name;
  }
}

TEST(SessionRegistryQueuedInput, OneQueuePerOpenSession) {
  session::SessionRegistry registry;
  auto state = registry.create_session("/tmp", {});
  auto queue = registry.queued_input(state.session_id);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(registry.queued_input(state.session_id), queue) << "the same queue every time";
  // An unknown id gets a null pointer, not a fresh queue; the same holds for a session's id after
  // its removal.
  EXPECT_EQ(registry.queued_input("sess-unknown"), nullptr);
  registry.remove_session(state.session_id);
  EXPECT_EQ(registry.queued_input(state.session_id), nullptr);
}

}  // namespace
