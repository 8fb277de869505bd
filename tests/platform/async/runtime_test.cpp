/*
 * Exercises the coroutine runtime end to end: values, errors, cancellation, timeouts, thread
 * hand-offs, scheduling order, task sets and interrupt signals. A typical test builds a Runtime on
 * its own thread and passes a root coroutine to block_on, which drives the loop there until that
 * coroutine ends. The root spawns tasks, then steers them through abort, gates or short sleeps and
 * reads the outcome from join. Tasks share the loop thread and advance only when the running one
 * suspends, so plain bools and vectors serve between them; atomics, promises and thread joins
 * cover what pool or foreign threads touch.
 */
#include "platform/async/interrupt.hpp"
#include "platform/async/join_set.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/co_assert.hpp"

using namespace std::chrono_literals;
namespace async = tavik::async;
using async::Task;

namespace {

using Clock = std::chrono::steady_clock;

// Sets a flag when destroyed: shows that a cancelled task's frame was unwound.
struct Unwound {
  // Borrowed, so it must outlive the coroutine frame holding the guard. A frame destroyed together
  // with the runtime still writes through it.
  std::atomic<bool>* flag;
  ~Unwound() { flag->store(true); }
};

Task<int> answer_after(std::chrono::milliseconds d, int v) {
  co_await async::sleep(d);
  co_return v;
}

Task<int> fail_after(std::chrono::milliseconds d) {
  co_await async::sleep(d);
  throw std::runtime_error("boom");
}

// Finish when the test sends to the gate.
Task<int> answer_when(async::OneshotReceiver<int> gate) { co_return (co_await gate.recv()).value_or(-1); }

// The received value is ignored, so a sent 0 leads to the throw just as any other number would.
Task<int> fail_when(async::OneshotReceiver<int> gate) {
  co_await gate.recv();
  throw std::runtime_error("boom");
}

// The guard exists only once the body has begun. A test that expects the flag must therefore let
// the task run up to its sleep before aborting it.
Task<void> sleep_forever(std::atomic<bool>* unwound) {
  Unwound guard{unwound};
  co_await async::sleep(1h);
}

TEST(Runtime, BlockOnReturnsValueAndRethrows) {
  async::Runtime rt;
  EXPECT_EQ(rt.block_on(answer_after(1ms, 42)), 42);
  // The exception thrown inside the coroutine leaves through block_on on the calling thread.
  EXPECT_THROW(rt.block_on(fail_after(1ms)), std::runtime_error);
  // Still usable after a failure.
  EXPECT_EQ(rt.block_on(answer_after(0ms, 7)), 7);
}

TEST(Runtime, BlockingRunsOnPoolAndResumesOnLoopThread) {
  async::Runtime rt;
  auto loop_id = std::this_thread::get_id();
  // The root coroutine is a lambda without captures. A lambda coroutine reads captures from its
  // closure object, not from its frame, so state is handed in as parameters wherever the closure
  // may die first.
  rt.block_on([]() -> Task<void> {
    auto loop = std::this_thread::get_id();
    std::vector<async::JoinHandle<std::thread::id>> handles;
    for (int i = 0; i < 16; ++i) {
      handles.push_back(async::spawn([]() -> Task<std::thread::id> {
        auto worker = co_await async::blocking([] {
          std::this_thread::sleep_for(2ms);
          return std::this_thread::get_id();
        });
        // After the co_await the task is back on the loop thread, so the id returned by the pool
        // job must differ from the current one.
        EXPECT_NE(worker, std::this_thread::get_id());
        co_return std::this_thread::get_id();
      }()));
    }
    for (auto& h : handles) {
      auto r = co_await h.join();
      CO_ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), loop);
    }
    // Exceptions cross back; void works.
    bool threw = false;
    try {
      // The explicit int return type matters: a body that only throws would deduce void, and the
      // value-returning form would go untested.
      co_await async::blocking([]() -> int { throw std::runtime_error("pool failure"); });
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "pool failure";
    }
    EXPECT_TRUE(threw);
    int hits = 0;
    // Capturing a local by reference works because this frame stays suspended, with hits alive,
    // until the job has finished.
    co_await async::blocking([&hits] { ++hits; });
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(std::this_thread::get_id(), loop);
  }());
  EXPECT_EQ(std::this_thread::get_id(), loop_id);
}

TEST(Runtime, SpawnJoinsValueErrorAndStartsLazily) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    bool started = false;
    // The closure is a temporary that is gone when this statement ends, before the task first
    // runs. The pointer travels as a parameter because parameters are copied into the coroutine
    // frame.
    auto h = async::spawn([](bool* s) -> Task<int> {
      *s = true;
      co_return 5;
    }(&started));
    // Nothing has suspended since the spawn, so the loop has had no chance to start the task. The
    // co_await below gives it one.
    EXPECT_FALSE(started) << "spawn must not run the task inline";
    auto r = co_await h.join();
    EXPECT_TRUE(started);
    CO_ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 5);

    auto bad = co_await async::spawn(fail_after(1ms)).join();
    EXPECT_TRUE(bad.failed());
    EXPECT_FALSE(bad.cancelled());
    // A failed result keeps its exception, and get() on the moved result rethrows it with its own
    // type.
    EXPECT_THROW(std::move(bad).get(), std::runtime_error);
  }());
}

TEST(Runtime, AbortDuringSleepCancelsPromptlyAndUnwinds) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    std::atomic<bool> unwound{false};
    auto h = async::spawn(sleep_forever(&unwound));
    // Lets the task build its guard and enter the sleep; otherwise the abort would hit a task that
    // has not started and the flag would stay false.
    co_await async::sleep(5ms);
    auto t0 = Clock::now();
    h.abort();
    h.abort();  // idempotent
    auto r = co_await h.join();
    EXPECT_TRUE(r.cancelled());
    EXPECT_TRUE(unwound.load());
    // One second is generous for a slow machine yet far below the hour the task would otherwise
    // sleep.
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_THROW(std::move(r).get(), async::TaskCancelled);
  }());
}

TEST(Runtime, AbortBeforeStartNeverRuns) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    bool ran = false;
    auto h = async::spawn([](bool* r) -> Task<void> {
      *r = true;
      co_return;
    }(&ran));
    // The abort follows the spawn with no suspension between, so it reaches the task while its
    // body is still waiting for a first turn.
    h.abort();
    auto r = co_await h.join();
    EXPECT_TRUE(r.cancelled());
    EXPECT_FALSE(ran);
  }());
}

TEST(Runtime, AbortFromForeignThreadAndCatchingTaskReportsValue) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // A task that catches its cancellation and returns normally reports its value.
    auto h = async::spawn([]() -> Task<int> {
      // The abort surfaces as an exception from the sleep. Returning -1 from the handler tells
      // this path apart from the 0 of a sleep that ran its full time.
      try {
        co_await async::sleep(1h);
      } catch (const boost::system::system_error&) {
        co_return -1;
      }
      co_return 0;
    }());
    co_await async::sleep(2ms);
    // The thread is joined while the loop thread stands still, so abort() has to return without
    // needing the loop to make progress. The cancellation itself is delivered once the co_await
    // below lets the loop run.
    std::thread([a = h.abort_handle()] { a.abort(); }).join();
    auto r = co_await h.join();
    CO_ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), -1);
  }());
}

TEST(Runtime, CancellingAJoinerLeavesTheJoinedTaskRunning) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // The worker answers only when released and the joiner is cancelled only once it waits in
    // join, so a slow machine cannot let the worker finish first.
    auto [release, gate] = async::oneshot<int>();
    // The handle is shared because the joiner awaits it and the test must still be able to join it
    // after the joiner is gone.
    auto worker = std::make_shared<async::JoinHandle<int>>(async::spawn(answer_when(std::move(gate))));
    auto joining = std::make_shared<bool>(false);
    auto joiner = async::spawn([](std::shared_ptr<async::JoinHandle<int>> w, std::shared_ptr<bool> in) -> Task<int> {
      *in = true;
      co_return (co_await w->join()).value();
    }(worker, joining));
    while (!*joining) co_await async::yield_now();
    joiner.abort();
    // The gate is still closed here, so the joiner cannot have received a value; cancellation is
    // its only way out.
    EXPECT_TRUE((co_await joiner.join()).cancelled());
    EXPECT_TRUE(worker->valid()) << "a cancelled join keeps its handle";
    // Only now can the worker finish. The 8 coming back shows that the joiner's cancellation did
    // not pass on to the task it was waiting for.
    EXPECT_TRUE(release.send(8));
    auto r = co_await worker->join();
    CO_ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 8);
  }());
}

TEST(Runtime, TaskAbortingItselfStopsAtItsNextSuspension) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    // Starts out empty and is filled after the spawn, since the abort handle does not exist
    // earlier. That is in time because the task body cannot run before the root coroutine suspends
    // in join.
    auto self = std::make_shared<async::AbortHandle>();
    auto steps = std::make_shared<int>(0);
    auto h = async::spawn([](std::shared_ptr<async::AbortHandle> me, std::shared_ptr<int> n) -> Task<void> {
      co_await async::yield_now();
      ++*n;
      me->abort();
      ++*n;  // no suspension yet: still runs
      co_await async::sleep(1h);
      ++*n;
    }(self, steps));
    *self = h.abort_handle();
    EXPECT_TRUE((co_await h.join()).cancelled());
    // One step counted before the abort and one after it make 2. The third increment sits behind
    // the sleep, which throws instead of returning.
    EXPECT_EQ(*steps, 2);
  }());
}

TEST(Runtime, CancelledTaskCanStillAwaitItsCleanup) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto cleaned = std::make_shared<bool>(false);
    auto h = async::spawn([](std::shared_ptr<bool> done) -> Task<void> {
      // C++ forbids co_await inside a catch handler, so the handler only notes the cancellation
      // and the awaiting cleanup happens after it.
      bool cancelled = false;
      try {
        co_await async::sleep(1h);
      } catch (const boost::system::system_error&) {
        cancelled = true;
      }
      if (cancelled) {
        // The documented way to await after a cancellation: reset, clean up, rethrow.
        co_await boost::asio::this_coro::reset_cancellation_state();
        co_await async::sleep(1ms);
        *done = true;
        // Throwing operation_aborted again is what makes join report the task as cancelled; a
        // normal return would report a completed task.
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }(cleaned));
    co_await async::sleep(2ms);
    h.abort();
    EXPECT_TRUE((co_await h.join()).cancelled());
    EXPECT_TRUE(*cleaned);
  }());
}

TEST(Runtime, DroppedHandleDetaches) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto [finished, done] = async::oneshot<bool>();
    {
      // The handle dies at the closing brace below while the task is still in its sleep, so the
      // later send can come only from a task that survived the drop.
      auto h = async::spawn([](async::OneshotSender<bool> f) -> Task<void> {
        co_await async::sleep(5ms);
        f.send(true);
      }(std::move(finished)));
    }
    // An aborted task would drop its sender unsent: recv gives nullopt at once.
    auto got = co_await async::timeout(30s, done.recv());
    // Two optionals are nested here: the outer one is empty on timeout, the inner one when the
    // sender vanished without sending. Both must hold for the test to pass.
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::optional<bool>(true));
  }());
}

TEST(Runtime, FailuresOfDetachedTasksAreReported) {
  // Declared before the runtime, so the callback's reference stays valid until the runtime has
  // been destroyed.
  std::vector<std::string> reported;
  async::Runtime::Options options;
  options.on_detached_error = [&reported](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      reported.push_back(err.what());
    }
  };
  async::Runtime rt(options);
  rt.block_on([]() -> Task<void> {
    async::spawn(fail_after(1ms)).detach();       // fails after being dropped
    auto early = async::spawn(fail_after(0ms));   // fails before being dropped
    auto joined = async::spawn(fail_after(0ms));  // joined: the joiner sees the failure
    std::atomic<bool> unwound{false};
    auto cancelled = async::spawn(sleep_forever(&unwound));
    // Long enough for the failing tasks to end while early and joined still hold their handles,
    // which sets up the case of a failure that is already there when its handle is dropped.
    co_await async::sleep(20ms);
    { auto drop = std::move(early); }
    EXPECT_TRUE((co_await joined.join()).failed());
    cancelled.abort();
    cancelled.detach();
    co_await async::sleep(5ms);
  }());
  // Of the four tasks two are reported: the one detached at once and the one dropped after
  // failing. The joined failure went to its joiner, and a cancellation does not count as an error.
  EXPECT_EQ(reported, (std::vector<std::string>{"boom", "boom"}));
}

TEST(Runtime, AbortDuringBlockingReleasesCallerAtOnce) {
  async::Runtime rt;
  // The job holds its pool thread until the test lets it go, after the aborted caller is back:
  // the caller is shown released while the job still runs, however slow the machine.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> job_started{false};
  std::atomic<bool> job_finished{false};
  // The promise and both flags live outside the coroutine because the pool job goes on using them
  // after the task that queued it has been cancelled.
  rt.block_on([](std::shared_future<void> go, std::atomic<bool>* started, std::atomic<bool>* finished) -> Task<void> {
    auto h = async::spawn([](std::shared_future<void> g, std::atomic<bool>* s, std::atomic<bool>* f) -> Task<void> {
      co_await async::blocking([g, s, f] {
        s->store(true);
        g.wait_for(30s);  // bounded, so a caller wrongly kept waiting fails instead of hanging
        f->store(true);
      });
    }(go, started, finished));
    while (!started->load()) co_await async::sleep(1ms);
    // The loop above has seen the job start, so the abort meets a job that already occupies a pool
    // thread, not one still waiting in the queue.
    h.abort();
    auto r = co_await h.join();
    EXPECT_TRUE(r.cancelled());
    EXPECT_FALSE(finished->load()) << "the aborted caller waited for the job";
  }(released, &job_started, &job_finished));
  release.set_value();
  // The job itself runs to its end.
  for (int i = 0; i < 3000 && !job_finished.load(); ++i) std::this_thread::sleep_for(10ms);
  // The polling loop above allows 3000 rounds of 10 ms, about 30 seconds, before this check fails.
  EXPECT_TRUE(job_finished.load());
}

TEST(Runtime, TimeoutGivesValueNulloptOrError) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    auto fast = co_await async::timeout(1s, answer_after(1ms, 3));
    CO_ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, 3);

    std::atomic<bool> unwound{false};
    auto t0 = Clock::now();
    // The void form reports with a bool: false means that the time ran out.
    auto slow = co_await async::timeout_void(20ms, sleep_forever(&unwound));
    EXPECT_FALSE(slow);
    EXPECT_TRUE(unwound.load()) << "the timed-out task is cancelled before timeout returns";
    EXPECT_LT(Clock::now() - t0, 1s);

    bool threw = false;
    try {
      // An exception from the inner task passes through timeout to the caller and is not turned
      // into an empty result.
      co_await async::timeout(1s, fail_after(1ms));
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
  }());
}

TEST(Runtime, CancellingTimeoutCallerAbortsInnerTask) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    std::atomic<bool> unwound{false};
    auto outer = async::spawn(
        [](std::atomic<bool>* u) -> Task<void> { co_await async::timeout_void(1h, sleep_forever(u)); }(&unwound));
    co_await async::sleep(5ms);
    outer.abort();
    auto r = co_await outer.join();
    EXPECT_TRUE(r.cancelled());
    // Leaves the inner task a few turns to unwind after the outer one has been reported as
    // cancelled. The flag lives in this frame, so the frame has to stay until then.
    co_await async::sleep(5ms);
    EXPECT_TRUE(unwound.load());
  }());
}

TEST(Runtime, LoopHandlePostsFromForeignThreads) {
  async::Runtime rt;
  auto handle = rt.handle();
  rt.block_on([](async::LoopHandle loop) -> Task<void> {
    auto loop_id = std::this_thread::get_id();
    std::atomic<int> on_loop{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 100; ++j) {
          // A callback on the right thread adds 1, so 4 threads with 100 posts each give 400. A
          // single one on a wrong thread would give 399 + 1000 = 1399, so the sum shows both lost
          // and misplaced callbacks.
          loop.post([&] { on_loop += std::this_thread::get_id() == loop_id ? 1 : 1000; });
        }
      });
    }
    // This blocks the loop thread while the others are posting, so post() must queue and return
    // without waiting for the loop.
    for (auto& t : threads) t.join();
    // A task spawned from a foreign thread runs on the loop too.
    async::JoinHandle<std::thread::id> h;
    std::thread([&] {
      h = loop.spawn([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
    }).join();
    // The posts were queued before this task was spawned, so they are expected to have run by the
    // time the join returns. Joining the thread first also makes its write to h visible here.
    auto r = co_await h.join();
    EXPECT_EQ(r.value(), loop_id);
    EXPECT_EQ(on_loop.load(), 400);
  }(handle));
  // A destroyed runtime refuses posts.
  async::LoopHandle stale;
  {
    async::Runtime other;
    stale = other.handle();
  }
  EXPECT_FALSE(stale.post([] {}));
}

// No Runtime is running on this thread, so spawn itself throws and no handle is returned.
TEST(Runtime, SpawnWithoutRuntimeIsALogicError) { EXPECT_THROW(async::spawn(answer_after(0ms, 1)), std::logic_error); }

TEST(Runtime, UnfinishedTasksAreDestroyedWithTheRuntime) {
  // Stands outside the runtime's block because the sleeping task's guard writes to it while the
  // runtime is being destroyed.
  std::atomic<bool> unwound{false};
  {
    async::Runtime rt;
    rt.block_on([](std::atomic<bool>* u) -> Task<void> {
      async::spawn(sleep_forever(u)).detach();
      co_await async::sleep(2ms);
    }(&unwound));
    EXPECT_FALSE(unwound.load());
  }
  EXPECT_TRUE(unwound.load());
}

// Records `steps` steps of `name`, yielding between them, and a child task's steps after its first.
Task<void> record_steps(std::vector<std::string>* order, std::string name, int steps, bool with_child) {
  for (int i = 0; i < steps; ++i) {
    order->push_back(name);
    // The child is spawned from inside a running step, with no ArrivalScope open at that point, so
    // any precedence it has must come from its parent. Passing false stops the child from spawning
    // one of its own.
    if (i == 0 && with_child) async::spawn(record_steps(order, name + "'", steps, false)).detach();
    co_await async::yield_now();
  }
}

TEST(ArrivalScope, TheEarlierArrivalsReadyStepsGoFirstChildrenIncluded) {
  async::Runtime rt;
  std::vector<std::string> order;
  rt.block_on([](std::vector<std::string>* o) -> Task<void> {
    std::vector<async::JoinHandle<void>> tasks;
    {
      // The scope covers only the spawn and is closed before the task first runs. The arrival
      // therefore has to be attached to the task when it is spawned.
      async::ArrivalScope first;
      tasks.push_back(async::spawn(record_steps(o, "a", 3, true)));
    }
    {
      async::ArrivalScope second;
      tasks.push_back(async::spawn(record_steps(o, "b", 3, false)));
    }
    for (auto& t : tasks) co_await t.join();
    co_await async::sleep(5ms);  // a's child is detached
  }(&order));
  // Without the order the two arrivals' steps would alternate: a b a b ... Within an arrival
  // its steps keep the order they were queued in.
  const std::vector<std::string> expected{"a", "a'", "a", "a'", "a", "a'", "b", "b", "b"};
  // Traced: a records, spawns a' and yields, then the two take turns until both have made three
  // steps. Only then does b get its first turn, although it was ready from the start.
  EXPECT_EQ(order, expected);
}

TEST(ArrivalScope, PlainHandlersKeepTheirTurnBesideABusyArrival) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    std::vector<std::string> order;
    async::JoinHandle<void> busy;
    {
      async::ArrivalScope arrival;
      busy = async::spawn(record_steps(&order, "busy", 200, false));
    }
    auto plain = async::spawn(record_steps(&order, "plain", 3, false));
    co_await plain.join();
    // The plain task needs just a few turns to finish. If the arrival always went first, all 200
    // busy entries would already be recorded by now.
    EXPECT_LT(std::count(order.begin(), order.end(), "busy"), 200) << "the plain task waited for the whole arrival";
    // The busy task writes to a vector in this frame, so it has to end before the frame does.
    co_await busy.join();
  }());
}

// A long turn keeps the precedence of its arrival only for a while: one that never stops having a
// step ready (as a flood of output read from a tool can) lets a later arrival's prompt through,
// on the loop and on the pool, instead of holding it until it ends.
TEST(ArrivalScope, AnArrivalThatStaysBusyLetsALaterOneThroughAfterAWhile) {
  // With one pool thread, the job of the later arrival cannot slip past on a spare thread.
  async::Runtime rt(async::Runtime::Options{.blocking_threads = 1});
  rt.block_on([]() -> Task<void> {
    std::atomic<bool> later_done{false};
    std::atomic<bool> gave_up{false};
    async::JoinHandle<void> busy;
    {
      async::ArrivalScope arrival;
      busy = async::spawn([](std::atomic<bool>* done, std::atomic<bool>* gave) -> Task<void> {
        // Bounds the spin at 5 seconds, so a later task that is starved makes the test fail
        // instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done->load()) {
          if (std::chrono::steady_clock::now() > until) {
            gave->store(true);
            co_return;
          }
          co_await async::yield_now();
        }
      }(&later_done, &gave_up));
    }
    // Gives the busy task a head start, so that it has been running for a while when the later
    // arrival appears. Waking from this sleep already needs the loop to serve more than the busy
    // task.
    co_await async::sleep(5ms);
    async::JoinHandle<void> later;
    {
      async::ArrivalScope arrival;
      later = async::spawn([](std::atomic<bool>* done) -> Task<void> {
        // The yields make the later task win several turns on the loop, and the blocking call then
        // takes it through the pool as well.
        for (int i = 0; i < 3; ++i) co_await async::yield_now();
        co_await async::blocking([] {});
        done->store(true);
      }(&later_done));
    }
    co_await later.join();
    co_await busy.join();
    EXPECT_FALSE(gave_up.load()) << "the later arrival waited until the busy one stopped";
  }());
}

// Queues a pool job that records `name`, once `before` jobs were queued; counts itself in `queued`.
Task<void> queue_job_after(std::vector<std::string>* order, std::string name, std::atomic<int>* queued, int before) {
  while (queued->load() < before) co_await async::sleep(1ms);
  queued->fetch_add(1);  // blocking() queues the job before this step ends
  co_await async::blocking([order, name] { order->push_back(name); });
}

TEST(ArrivalScope, ThePoolTakesTheEarlierArrivalsJobFirst) {
  async::Runtime rt(async::Runtime::Options{.blocking_threads = 1});
  std::vector<std::string> order;
  rt.block_on([](std::vector<std::string>* o) -> Task<void> {
    // The one pool thread is held while the later arrival queues its job before the earlier one,
    // and a plain job is queued after both.
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<int> queued{0};
    // Occupies the only pool thread, so that the jobs queued below pile up and the order in which
    // they are picked becomes visible.
    auto gate = async::spawn(async::blocking([go, &holding] {
      holding.store(true);
      go.wait_for(30s);
    }));
    while (!holding.load()) co_await async::sleep(1ms);
    std::vector<async::JoinHandle<void>> tasks;
    {
      async::ArrivalScope earlier;
      tasks.push_back(async::spawn(queue_job_after(o, "earlier", &queued, 1)));
    }
    {
      async::ArrivalScope later;
      // With a threshold of 0 this task queues its job at once and raises the count to 1, which
      // releases the earlier arrival's task; that makes 2 and releases the plain one. The pool
      // thus receives later, earlier, plain and must run earlier, later, plain.
      tasks.push_back(async::spawn(queue_job_after(o, "later", &queued, 0)));
    }
    // A plain job keeps its place in the pool's own line, after both.
    tasks.push_back(async::spawn(queue_job_after(o, "plain", &queued, 2)));
    while (queued.load() < 3) co_await async::sleep(1ms);
    // Released only after all three jobs have been counted as queued; sooner, the pool could take
    // one before its rivals had arrived.
    release.set_value();
    co_await gate.join();
    for (auto& t : tasks) co_await t.join();
  }(&order));
  const std::vector<std::string> expected{"earlier", "later", "plain"};
  EXPECT_EQ(order, expected);
}

TEST(ArrivalScope, RankedTasksAreCancelledAndDestroyedAsPlainOnes) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> job_finished{false};
  {
    async::Runtime rt;
    rt.block_on([](std::atomic<bool>* u, std::atomic<bool>* finished) -> Task<void> {
      async::JoinHandle<void> blocked;
      {
        async::ArrivalScope arrival;
        async::spawn(sleep_forever(u)).detach();
        blocked = async::spawn([](std::atomic<bool>* f) -> Task<void> {
          co_await async::blocking([f] {
            // Far longer than the 5 ms before the abort, so the job is still running when its
            // caller is reported as cancelled.
            std::this_thread::sleep_for(50ms);
            f->store(true);
          });
        }(finished));
      }
      co_await async::sleep(5ms);
      blocked.abort();
      auto r = co_await blocked.join();
      EXPECT_TRUE(r.cancelled());
      EXPECT_FALSE(finished->load()) << "the aborted caller waited for the job";
    }(&unwound, &job_finished));
    EXPECT_FALSE(unwound.load());
  }
  EXPECT_TRUE(unwound.load());
  // Nothing here polls for the job, so the runtime's destructor must have let the running job
  // finish before it returned.
  EXPECT_TRUE(job_finished.load());
}

TEST(JoinSet, YieldsInFinishOrderAndAbortsOnDestruction) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    {
      // Each task finishes when the test releases it, in an order unlike the spawn order.
      auto [three, gate3] = async::oneshot<int>();
      auto [one, gate1] = async::oneshot<int>();
      auto [two, gate2] = async::oneshot<int>();
      auto [boom, gate_boom] = async::oneshot<int>();
      async::JoinSet<int> set;
      set.spawn(answer_when(std::move(gate3)));
      set.spawn(answer_when(std::move(gate1)));
      set.spawn(answer_when(std::move(gate2)));
      set.spawn(fail_when(std::move(gate_boom)));
      EXPECT_EQ(set.size(), 4u);
      std::vector<int> order;
      int failures = 0;
      // Capturing by reference is fine for this coroutine because the closure is a named local
      // that outlives each co_await on it.
      auto next = [&]() -> Task<void> {
        auto r = co_await set.join_next();
        CO_ASSERT_TRUE(r.has_value());
        if (r->ok()) {
          order.push_back(r->value());
        } else {
          ++failures;
        }
      };
      // Each send is followed by a join before the next gate opens, so only one task can finish at
      // a time and the order is fixed as 1, 2, failure, 3.
      one.send(1);
      co_await next();
      two.send(2);
      co_await next();
      boom.send(0);
      co_await next();
      three.send(3);
      co_await next();
      EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
      EXPECT_EQ(failures, 1);
      EXPECT_TRUE(set.empty());
      // Joining an empty set completes with nullopt instead of waiting for a task that will never
      // come.
      EXPECT_FALSE((co_await set.join_next()).has_value());
    }
    // Declared outside the set's block because the aborted tasks may unwind, and write here, after
    // the set has been destroyed.
    std::atomic<bool> a{false}, b{false};
    {
      async::JoinSet<void> set;
      set.spawn(sleep_forever(&a));
      set.spawn(sleep_forever(&b));
      co_await async::sleep(2ms);
    }
    // A destructor cannot co_await, so the tasks may still need loop turns to unwind. The wait
    // ends as soon as both flags are set and gives up after about 30 seconds.
    for (int i = 0; i < 3000 && !(a.load() && b.load()); ++i) co_await async::sleep(10ms);
    EXPECT_TRUE(a.load());
    EXPECT_TRUE(b.load());
  }());
}

TEST(JoinSet, AbortAllReportsCancelled) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    async::JoinSet<void> set;
    std::atomic<bool> a{false};
    set.spawn(sleep_forever(&a));
    co_await async::sleep(1ms);
    set.abort_all();
    auto r = co_await set.join_next();
    CO_ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->cancelled());

    // A cancelled task is told apart from the others of its set by its id, counted in spawn order.
    async::JoinSet<void> named;
    std::atomic<bool> b{false}, c{false};
    named.spawn(sleep_forever(&b));
    named.spawn(sleep_forever(&c));
    co_await async::sleep(1ms);
    named.abort_all();
    std::vector<async::JoinTaskId> ids;
    // The loop ends when the set has no task left and the call gives an empty optional.
    while (auto next = co_await named.join_next_with_id()) {
      EXPECT_TRUE(next->second.cancelled());
      ids.push_back(next->first);
    }
    // Sorted because the order in which the cancelled tasks finish is not what is tested here. The
    // ids begin at 0 although another set has spawned a task before, so each set counts for
    // itself.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<async::JoinTaskId>{0, 1}));
  }());
}

TEST(InterruptSignal, WakesWaiterSetFromAnotherThread) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    async::InterruptSignal sig;
    // Copies share one state: the raise below goes through the copy, while the waiters were made
    // from the original.
    auto copy = sig;
    EXPECT_FALSE(copy.is_raised());
    std::vector<async::JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(async::spawn(sig.wait()));
    co_await async::sleep(5ms);
    auto t0 = Clock::now();
    std::thread setter([copy] { copy.raise(); });
    for (auto& w : waiters) EXPECT_TRUE((co_await w.join()).ok());
    setter.join();
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_TRUE(sig.is_raised());
    // Already set: completes at once.
    co_await sig.wait();
    EXPECT_TRUE(copy.same_as(sig));
    EXPECT_FALSE(copy.same_as(async::InterruptSignal()));
  }());
}

TEST(InterruptSignal, RacingSetsAreNeverMissed) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    for (int i = 0; i < 200; ++i) {
      async::InterruptSignal sig;
      std::thread setter([sig] { sig.raise(); });
      // The raise may land before, during or after the waiter registers, and 200 rounds vary that
      // timing. A wake-up that got lost would show as a timeout.
      auto in_time = co_await async::timeout_void(5s, sig.wait());
      // Joined before the assertion, because leaving the coroutine with a joinable std::thread
      // would terminate the process.
      setter.join();
      CO_ASSERT_TRUE(in_time);
    }
  }());
}

TEST(InterruptSignal, WakesWaitersOnTwoRuntimes) {
  // A worker's signal may be awaited by the main loop and by a second runtime of its own.
  async::InterruptSignal sig;
  std::atomic<int> woken{0};
  // Runs on two threads, each with a Runtime of its own, so a single raise has to reach waiters on
  // two separate loops.
  auto waiter = [&sig, &woken] {
    async::Runtime rt;
    rt.block_on([](async::InterruptSignal s, std::atomic<int>* w) -> Task<void> {
      co_await s.wait();
      ++*w;
    }(sig, &woken));
  };
  std::thread a(waiter), b(waiter);
  // Gives both loops time to be waiting already. A slower one still passes, since waiting on a
  // raised signal completes at once.
  std::this_thread::sleep_for(20ms);
  sig.raise();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(InterruptSignal, WaitCanBeAborted) {
  async::Runtime rt;
  rt.block_on([]() -> Task<void> {
    async::InterruptSignal sig;
    auto h = async::spawn(sig.wait());
    co_await async::sleep(2ms);
    h.abort();
    EXPECT_TRUE((co_await h.join()).cancelled());
    // Cancelling one waiter must not raise the signal for the others that share it.
    EXPECT_FALSE(sig.is_raised());
  }());
}

}  // namespace
