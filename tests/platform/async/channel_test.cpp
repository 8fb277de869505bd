/*
 * Exercises the channel and the oneshot across tasks and plain threads, covering delivery, order,
 * closing and aborted receives. Each test drives a coroutine with block_on. Handles are often
 * moved into a short inner scope, because destroying the last sender or the receiver is what
 * closes that side.
 */
#include "platform/async/channel.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/co_assert.hpp"

using namespace std::chrono_literals;
namespace async = tavik::async;
using async::Task;

namespace {

TEST(Channel, ClosesWhenLastSenderGoes) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = async::channel<std::string>();
    {
      // Copying adds a sender, while moving only hands it on. Both tx2 and tx3 end with this
      // block, leaving tx as the sole sender.
      auto tx2 = tx;
      auto tx3 = std::move(tx2);
      EXPECT_TRUE(tx3.send("a"));
      EXPECT_TRUE(tx.send("b"));
    }
    // One sender is still alive: a recv with nothing queued must wait.
    EXPECT_EQ(*co_await rx.recv(), "a");
    EXPECT_EQ(*co_await rx.recv(), "b");
    EXPECT_FALSE(rx.is_closed());
    // The receiver is passed as a pointer parameter because parameters live in the coroutine
    // frame. A capture would dangle, since the temporary lambda dies at the end of this statement.
    auto pending = async::spawn(
        [](async::Receiver<std::string>* r) -> Task<bool> { co_return !(co_await r->recv()).has_value(); }(&rx));
    // Gives the spawned task time to start waiting, so the check below sees a recv that is really
    // pending.
    co_await async::sleep(5ms);
    EXPECT_FALSE(pending.is_finished());
    { auto last = std::move(tx); }
    auto r = co_await pending.join();
    EXPECT_TRUE(r.value()) << "recv gives nullopt once the last sender is gone";
    EXPECT_TRUE(rx.is_closed());
  }());
}

TEST(Channel, EightForeignThreadsKeepEveryItemInPerSenderOrder) {
  constexpr int kThreads = 8;
  constexpr int kItems = 10000;
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = async::channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread owns a copy of the sender, which goes away with the thread's closure. The
      // original is dropped after the loop; if it stayed alive, the receive loop would never get
      // its final nullopt.
      threads.emplace_back([t, sender = tx] {
        for (int i = 0; i < kItems; ++i) {
          if (!sender.send({t, i})) return;
          if (i % 1000 == 0) std::this_thread::yield();
        }
      });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(kThreads, 0);
    int received = 0;
    bool in_order = true;
    while (auto item = co_await rx.recv()) {
      auto [t, i] = *item;
      // Order is checked per sender only, as threads may interleave freely. After item 4 from one
      // thread its slot holds 5, so receiving 6 next clears the flag.
      if (next[t] != i) in_order = false;
      next[t] = i + 1;
      ++received;
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, kThreads * kItems);
  }());
}

TEST(Channel, AbortedRecvLosesNothingAndDroppedReceiverRefusesSends) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = async::channel<int>();
    auto waiting =
        async::spawn([](async::Receiver<int>* r) -> Task<std::optional<int>> { co_return co_await r->recv(); }(&rx));
    co_await async::sleep(2ms);
    waiting.abort();
    EXPECT_TRUE((co_await waiting.join()).cancelled());
    // Sent after the waiting task was cancelled, so the value must stay queued instead of going to
    // the abandoned recv.
    EXPECT_TRUE(tx.send(9));
    EXPECT_EQ(rx.try_recv(), 9);
    // The sender is still alive here, so nullopt from try_recv can mean merely empty, not closed.
    EXPECT_EQ(rx.try_recv(), std::nullopt);

    rx.close();
    EXPECT_FALSE(tx.send(10));
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(co_await rx.recv(), std::nullopt);

    auto [tx2, rx2] = async::channel<std::unique_ptr<int>>();
    { auto gone = std::move(rx2); }
    // unique_ptr also proves that move-only items compile.
    EXPECT_FALSE(tx2.send(std::make_unique<int>(1)));
  }());
}

TEST(Oneshot, DeliversFromAnotherThreadOrNulloptWhenDropped) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<std::string>();
    std::thread sender([s = std::move(tx)]() mutable {
      std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(s.send("done"));
    });
    // Awaited before the join, so the runtime is suspended in recv when the other thread sends.
    EXPECT_EQ(co_await rx.recv(), "done");
    sender.join();
    EXPECT_TRUE(rx.is_closed());

    auto [tx2, rx2] = async::oneshot<int>();
    // The lambda must be mutable, otherwise the captured sender would be const and could not be
    // moved out and destroyed.
    std::thread dropper([s = std::move(tx2)]() mutable {
      std::this_thread::sleep_for(5ms);
      auto gone = std::move(s);
    });
    EXPECT_EQ(co_await rx2.recv(), std::nullopt);
    dropper.join();

    auto [tx3, rx3] = async::oneshot<int>();
    { auto gone = std::move(rx3); }
    EXPECT_TRUE(tx3.is_closed());
    EXPECT_FALSE(tx3.send(1));
  }());
}

TEST(Oneshot, AbortedRecvKeepsValue) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [tx, rx] = async::oneshot<int>();
    auto h = async::spawn(
        [](async::OneshotReceiver<int>* r) -> Task<std::optional<int>> { co_return co_await r->recv(); }(&rx));
    co_await async::sleep(2ms);
    h.abort();
    EXPECT_TRUE((co_await h.join()).cancelled());
    EXPECT_TRUE(tx.send(4));
    // The same receiver can be awaited again after an aborted recv, and it still gets the value.
    EXPECT_EQ(co_await rx.recv(), 4);
  }());
}

TEST(Oneshot, NonAsyncThreadPollsWithTryRecv) {
  // The terminal interface thread polls a value produced by a task on the loop.
  async::Runtime rt;
  auto [tx, rx] = async::oneshot<int>();
  std::atomic<bool> polled{false};
  std::thread ui([&polled, r = std::move(rx)]() mutable {
    // The bound ends the thread after roughly five seconds or more if no value comes, so a failure
    // shows up in the final check instead of hanging the join.
    for (int frame = 0; frame < 5000; ++frame) {
      if (auto v = r.try_recv()) {
        EXPECT_EQ(*v, 11);
        polled = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  rt.block_on([](async::OneshotSender<int> s) -> Task<void> {
    co_await async::sleep(10ms);
    co_await async::blocking([] {});
    s.send(11);
  }(std::move(tx)));
  // Joining first ensures the flag has its final value and outlives the thread that refers to it.
  ui.join();
  EXPECT_TRUE(polled.load());
}

}  // namespace
