/*
 * Exercises the channels between a running turn and the message loop: session updates, permission
 * questions, and the small executors that need no engine. Each coroutine test runs inside block_on
 * and plays both sides, publishing or asking on one end and taking from the receiver on the other.
 * Dropping a receiver or a question stands for a loop that has gone away.
 */
#include <gtest/gtest.h>

#include "acp/server/permission_requests.hpp"
#include "session/prompt_executor.hpp"
#include "session/publisher.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::acp {
namespace {

using protocol::acp::ContentBlock;

protocol::SessionUpdate chunk(std::string text) {
  return protocol::AgentMessageChunk{ContentBlock::text(std::move(text))};
}

TEST(ChannelPublisher, DeliversInOrderOnlyWhenRunAndDropsAfterTheReceiverIsGone) {
  async::Runtime rt;
  rt.block_on([]() -> async::Task<void> {
    auto waker = session::make_loop_waker();
    auto channel = session::new_session_update_channel(waker);
    // Taken before anything is published, so that a later difference can come from the publishing
    // alone.
    const auto epoch = waker->epoch();
    std::string id = "s1";
    co_await channel.publisher->publish_update(id, chunk("one"));
    // Changing the variable after the first publish shows that the queued update has its own copy
    // of the session id.
    id = "changed";
    co_await channel.publisher->publish(protocol::SessionUpdateParams{"s2", chunk("two")});
    { auto never_run = channel.publisher->publish_update("s3", chunk("three")); }
    EXPECT_NE(waker->epoch(), epoch);  // the loop was woken

    auto first = channel.receiver.try_recv();
    auto second = channel.receiver.try_recv();
    EXPECT_TRUE(first && second);
    // The ASSERT macros use a plain return, which a coroutine does not allow, so the test leaves
    // by co_return before the optionals are dereferenced.
    if (!first || !second) co_return;
    EXPECT_EQ(first->session_id, "s1");
    EXPECT_EQ(*first, (protocol::SessionUpdateParams{"s1", chunk("one")}));
    EXPECT_EQ(second->session_id, "s2");
    // The update for s3 is absent because its task was destroyed without being awaited; a task
    // does nothing until it runs.
    EXPECT_FALSE(channel.receiver.try_recv().has_value());

    { auto gone = std::move(channel.receiver); }
    co_await channel.publisher->publish_update("s1", chunk("late"));  // completes, delivers nothing
  }());
}

TEST(PromptExecutors, NoopEndsTheTurnAndUnavailableNamesTheReason) {
  async::Runtime rt;
  rt.block_on([]() -> async::Task<void> {
    auto channel = session::new_session_update_channel();
    session::PromptTurnRequest request;
    request.session_id = "s";
    request.publisher = channel.publisher;
    session::NoopPromptExecutor noop;
    session::PromptTurnOutcome outcome = co_await noop.execute(request);
    EXPECT_EQ(std::get<session::TurnStopReason>(outcome.value), session::TurnStopReason::EndTurn);
    // The noop executor gets a working publisher and still sends no update.
    EXPECT_FALSE(channel.receiver.try_recv().has_value());

    session::UnavailablePromptExecutor unavailable("set a key");
    outcome = co_await unavailable.execute(request);
    EXPECT_EQ(std::get<session::PromptExecutorError>(outcome.value).display(),
              "prompt executor misconfigured: set a key");
  }());
  EXPECT_EQ(session::stop_reason_wire_text(session::TurnStopReason::MaxTurnRequests), "max_turn_requests");
  EXPECT_EQ(session::PromptExecutorError::cancelled().display(), "prompt turn was cancelled");
  EXPECT_EQ(session::PromptExecutorError::failed("x").display(), "prompt executor failed: x");
}

TEST(PermissionRequester, FailsAtOnceWhenTheLoopIsGoneAndWhenTheQuestionIsDropped) {
  async::Runtime rt;
  rt.block_on([]() -> async::Task<void> {
    auto channel = new_permission_channel();
    PermissionRequester requester = channel.requester;
    { auto gone = std::move(channel.receiver); }
    // The receiver is already gone, so the question fails at once and does not wait for an answer
    // nobody can give.
    auto answer = co_await requester.ask(PermissionQuestion{"s", "c", {}, {}, {}, {}, {}});
    EXPECT_EQ(answer.error().message(), "permission request receiver gone");

    auto open = new_permission_channel();
    // Spawned as its own task, because ask waits for the answer while this coroutine has to take
    // the question out of the channel.
    auto asking = async::spawn(open.requester.ask(PermissionQuestion{"s", "c", {}, {}, {}, {}, {}}));
    std::optional<PermissionRequestItem> item;
    // The spawned task may not have run yet; yielding between attempts gives it the chance to send
    // its question.
    while (!item) {
      item = open.receiver.try_recv();
      if (!item) co_await async::yield_now();
    }
    EXPECT_EQ(item->id, jsonrpc::RequestId::number(1));
    item.reset();  // dropping the item drops its waiter
    auto dropped = co_await asking.join();
    // The asker sees a different text here: the question was received, but its waiter went away
    // unanswered.
    EXPECT_EQ(std::move(dropped).get().error().message(), "permission request response dropped");
  }());
}

}  // namespace
}  // namespace tavik::acp
