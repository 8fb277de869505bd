/*
 * Checks how a channel broker routes a permission question and what becomes of the call that waits
 * on it. A request sends a query holding its own responder, to the turn's relay if one is open and
 * otherwise to the inbox, then waits until that responder is used or destroyed. Turn copies share
 * the query counter but keep the inbox they were made with. Tests that need to act while a request
 * waits spawn it first, take the query from the receiver, and join the task last.
 */
#include <gtest/gtest.h>

#include "engine-core/permission/front_end_request.hpp"
#include "engine-core/permission/gate_fixture.hpp"
#include "engine-core/permission/permission_answers.hpp"
#include "platform/async/oneshot.hpp"
#include "tool/call_road.hpp"

namespace tavik::permissions::testing {
namespace {

const json::Value kInput = {{"command", "ls"}};

// For tests that put a query into a channel themselves instead of going through request; the
// caller decides what happens to the other end of the responder.
PermissionQuery bare_query(async::OneshotSender<PermissionResponse> responder) {
  return PermissionQuery{"Bash", "tool-call", "s", "m", {}, std::nullopt, std::nullopt, 0, std::move(responder)};
}

// Waits (yielding to the loop) until `receiver` holds an item.
async::Task<PermissionQuery> next_query(QueryReceiver& receiver) {
  // An empty result means the channel closed. Throwing ends the test with a reason instead of
  // dereferencing an empty optional.
  auto q = co_await receiver.recv();
  if (!q) throw std::runtime_error("channel closed before a query arrived");
  co_return std::move(*q);
}

// The engine and its turn copy get different session names, so the relayed query shows which of
// the two asked.
TEST(ChannelBroker, AskingGoesThroughTheTurnRelayAndOnToTheInbox) {
  async::Runtime rt;
  auto [inbox_tx, inbox_rx] = async::channel<PermissionQuery>();
  auto engine = std::make_shared<ChannelPermissionBroker>(inbox_tx, "engine");
  auto turn = engine->per_turn_copy("turn-session");
  auto [relay_tx, relay_rx] = async::channel<PermissionQuery>();
  turn->set_direct_sender(relay_tx);
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;

  auto outcome = rt.block_on([](std::shared_ptr<ChannelPermissionBroker> turn, std::shared_ptr<RecordingTool> tool,
                                const tool::ToolContext* context, QueryReceiver* relay,
                                QueryReceiver* inbox) -> async::Task<tool::ToolCallOutcome> {
    auto pending = async::spawn(turn->request(tool, kInput, *context, ask_check(kInput)));
    // The executor's loop: a relayed query is forwarded to the front end.
    PermissionQuery relayed = co_await next_query(*relay);
    EXPECT_EQ(relayed.session_id, "turn-session");
    // Has to be checked before forwarding: an empty inbox here proves that the question went to
    // the relay alone.
    EXPECT_TRUE(inbox->try_recv() == std::nullopt);
    // Forwarding must bypass the relay. Sent through it again, the query would come back to this
    // loop and the wait on the inbox below would never end.
    EXPECT_TRUE(turn->forward_direct(std::move(relayed)));
    PermissionQuery shown = co_await next_query(*inbox);
    // The responder has moved along with the query through both channels, so this answer resumes
    // the original request directly.
    shown.responder.send(answer("allow_once"));
    co_return (co_await pending.join()).get();
  }(turn, tool, &context, &relay_rx, &inbox_rx));
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(tool->calls->size(), 1u);
}

TEST(ChannelBroker, AClosedRelayFallsBackToTheInboxAndNoReceiverFailsAtOnce) {
  Gate gate;
  {
    // The receiver dies at the end of this block while the broker keeps a sender, which leaves a
    // relay that is set but closed.
    auto [relay_tx, relay_rx] = async::channel<PermissionQuery>();
    gate.broker->set_direct_sender(relay_tx);
  }  // the executor stopped reading
  // Arranged before the run, because run blocks until the call has its outcome.
  gate.answer_with(answer("allow_once"));
  EXPECT_TRUE(gate.run(ask_check(kInput)).ok());
  EXPECT_EQ(gate.queries.size(), 1u);

  // No relay, and the front end is gone.
  async::Runtime rt;
  auto [tx, rx] = async::channel<PermissionQuery>();
  auto broker = std::make_shared<ChannelPermissionBroker>(tx);
  { auto gone = std::move(rx); }
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;
  // With nobody left to answer, this must return an error by itself; waiting for a response would
  // hang block_on.
  auto outcome = rt.block_on(broker->request(tool, kInput, context, ask_check(kInput)));
  EXPECT_EQ(display(outcome), "tool `Bash` execution failed: permission request receiver gone");
  EXPECT_TRUE(tool->calls->empty());
}

TEST(ChannelBroker, ForwardDirectToAGoneFrontEndDropsTheQuery) {
  auto [tx, rx] = async::channel<PermissionQuery>();
  ChannelPermissionBroker broker(tx);
  { auto gone = std::move(rx); }
  auto [responder, waiter] = async::oneshot<PermissionResponse>();
  // The query is moved in, so a failed send destroys it together with its responder. That is what
  // closes the waiter checked next.
  EXPECT_FALSE(broker.forward_direct(bare_query(std::move(responder))));
  EXPECT_TRUE(waiter.is_closed());  // the asking side sees "permission response dropped"
}

// The query is held outside the coroutine so that its responder is still there to examine after
// the asking task has gone.
TEST(ChannelBroker, CancellingTheCallWhileItWaitsWithdrawsTheQuestion) {
  Gate gate;
  std::optional<PermissionQuery> held;
  auto result = gate.rt.block_on([](Gate* g, std::optional<PermissionQuery>* held) -> async::Task<bool> {
    auto pending = async::spawn(g->broker->request(g->tool, kInput, g->context, ask_check(kInput)));
    // Taking the query before the abort makes sure the request is already waiting for its answer;
    // an earlier abort could stop it before it asked anything.
    held->emplace(co_await next_query(*g->inbox));
    pending.abort();
    // Joining waits for the aborted task to end, so its side of the oneshot is gone by the time
    // the responder is checked.
    auto joined = co_await pending.join();
    co_return joined.cancelled();
  }(&gate, &held));
  EXPECT_TRUE(result);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->responder.is_closed());
  EXPECT_FALSE(held->responder.send(answer("allow_once")));  // the late answer is lost
  EXPECT_TRUE(gate.tool->calls->empty());
}

// Different tools are used so that each query can be matched to the call that sent it.
TEST(ChannelBroker, ConcurrentQuestionsHaveTheirOwnIdsAndMayBeAnsweredInAnyOrder) {
  Gate gate;
  auto other = std::make_shared<RecordingTool>("Edit");
  auto outcomes = gate.rt.block_on(
      [](Gate* g, std::shared_ptr<RecordingTool> other) -> async::Task<std::pair<std::string, std::string>> {
        auto first = async::spawn(g->broker->request(g->tool, kInput, g->context, ask_check(kInput)));
        auto second = async::spawn(g->broker->request(other, kInput, g->context, ask_check(kInput)));
        PermissionQuery a = co_await next_query(*g->inbox);
        PermissionQuery b = co_await next_query(*g->inbox);
        EXPECT_EQ(a.tool, "Bash");
        EXPECT_EQ(b.tool, "Edit");
        EXPECT_NE(a.query_id, b.query_id);
        b.responder.send(answer("allow_once"));
        // The second call is joined while the first is still unanswered, which would hang if
        // answers had to come in the order of the questions.
        auto second_outcome = (co_await second.join()).get();
        a.responder.send(answer("reject_once"));
        auto first_outcome = (co_await first.join()).get();
        co_return std::pair{display(first_outcome), display(second_outcome)};
      }(&gate, other));
  EXPECT_EQ(outcomes.first, "permission denied for tool `Bash`: permission denied (option: reject_once)");
  EXPECT_EQ(outcomes.second, R"({"ran":true})");
}

// One turn copy is made before the swap and one after it. That order is the point of the test: the
// first must keep asking on old_rx, the second on the receiver that the swap returned.
TEST(ChannelBroker, SwappingTheInboxLeavesEarlierTurnsOnTheirChannel) {
  async::Runtime rt;
  auto [old_tx, old_rx] = async::channel<PermissionQuery>();
  auto engine = std::make_shared<ChannelPermissionBroker>(old_tx, "s");
  auto earlier_turn = engine->per_turn_copy("s");
  auto swapped = engine->swap_inbox();
  auto later_turn = engine->per_turn_copy("s");
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;

  auto ids =
      rt.block_on([](std::shared_ptr<ChannelPermissionBroker> earlier, std::shared_ptr<ChannelPermissionBroker> later,
                     std::shared_ptr<RecordingTool> tool, const tool::ToolContext* context, QueryReceiver* old_rx,
                     QueryReceiver* new_rx) -> async::Task<std::pair<std::uint64_t, std::uint64_t>> {
        auto a = async::spawn(earlier->request(tool, kInput, *context, ask_check(kInput)));
        auto b = async::spawn(later->request(tool, kInput, *context, ask_check(kInput)));
        PermissionQuery on_old = co_await next_query(*old_rx);
        PermissionQuery on_new = co_await next_query(*new_rx);
        // Read before answering. Both copies come from one engine, so separate counters could give
        // both queries the same number.
        auto ids = std::pair{on_old.query_id, on_new.query_id};
        // Cancelling is enough to let both requests finish, so the joins below return; their
        // outcomes do not matter here.
        on_old.responder.send(PermissionResponse::cancel());
        on_new.responder.send(PermissionResponse::cancel());
        (void)co_await a.join();
        (void)co_await b.join();
        co_return ids;
      }(earlier_turn, later_turn, tool, &context, &old_rx, &swapped.receiver));
  EXPECT_NE(ids.first, ids.second);  // the query counter is shared by the turn copies
  // The returned sender still reaches the old channel.
  EXPECT_TRUE(swapped.old_sender.send(bare_query(async::oneshot<PermissionResponse>().first)));
}

// Adds nothing to a request; it exists to put layers between a caller and the broker that faces
// the front end.
class WrappingBroker final : public WrappingPermissionBroker {
 public:
  explicit WrappingBroker(SharedPermissionBroker inner) : inner_(std::move(inner)) {}
  SharedPermissionBroker inner() const override { return inner_; }
  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             PermissionCheck check) override {
    co_return co_await inner_->request(std::move(tool), std::move(input), context, std::move(check));
  }

 private:
  SharedPermissionBroker inner_;
};

TEST(ChannelBroker, FindFrontEndBrokerLooksThroughWrappingBrokers) {
  auto [tx, rx] = async::channel<PermissionQuery>();
  auto channel = std::make_shared<ChannelPermissionBroker>(tx);
  // The null asker is never used, because this test looks brokers up and makes no request.
  auto client = std::make_shared<ClientPermissionBroker>("s", nullptr);
  auto unwired = std::make_shared<tool::NonInteractivePermissionBroker>();
  // Two layers deep, so a search that unwrapped just once would stop at the inner wrapper and miss
  // the channel broker.
  SharedPermissionBroker chain = std::make_shared<WrappingBroker>(std::make_shared<WrappingBroker>(channel));
  EXPECT_EQ(find_front_end_broker(chain), channel);
  EXPECT_EQ(find_front_end_broker(std::make_shared<WrappingBroker>(client)), client);
  // The innermost broker here has no front end, so unwrapping to the end must give null and not
  // that broker.
  EXPECT_EQ(find_front_end_broker(std::make_shared<WrappingBroker>(unwired)), nullptr);
  EXPECT_EQ(find_front_end_broker(nullptr), nullptr);
}

// A cancelled answer discards the added note, while a selected one has its text replaced, "old" by
// "new", and keeps its option.
TEST(ChannelBroker, WithExtraTextKeepsACancelledAnswerCancelled) {
  auto cancelled = PermissionResponse::cancel().with_extra_text("note");
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.extra_text.has_value());
  auto selected = answer("allow_once", "old").with_extra_text("new");
  EXPECT_EQ(selected.extra_text, "new");
  EXPECT_EQ(selected.option_id, "allow_once");
}

}  // namespace
}  // namespace tavik::permissions::testing
