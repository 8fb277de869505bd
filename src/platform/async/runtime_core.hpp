#pragma once
// Private to the runtime's .cpp files: the state behind Runtime and LoopHandle.
// heavy-includes: private

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik::async::detail {

// The arrival rank of the work running on this thread: 0 for work that keeps no order, else the
// rank of the task (or pool job) whose step this is. Lower ranks arrived first.
std::uint64_t current_rank();
// Sets the calling thread's rank and returns the one it had.
std::uint64_t exchange_current_rank(std::uint64_t rank);

// A rank is the arrival's time on the steady clock, in nanoseconds. Its work goes before later
// arrivals' only for this long after it arrived (what a burst of requests needs to be prepared in
// order); after that its steps queue as plain ones, so a long turn whose steps never stop coming
// (a flood of tool output) cannot hold later arrivals back.
inline constexpr std::chrono::nanoseconds kArrivalPrecedence = std::chrono::milliseconds(200);
// `rank` while it still takes precedence, else 0.
std::uint64_t rank_in_force(std::uint64_t rank);

// A step of ranked work, moved in whole (Asio's handlers are move-only).
class RankedStep {
 public:
  virtual ~RankedStep() = default;
  virtual void run() = 0;
};

template <class F>
class RankedStepOf final : public RankedStep {
 public:
  explicit RankedStepOf(F f) : fn_(std::move(f)) {}
  void run() override { fn_(); }

 private:
  F fn_;
};

// Ranked steps waiting for the loop or the pool, the lowest rank first and, within a rank, in
// the order they were queued. Every step queued goes with one plain handler queued on the loop
// or the pool, which runs whichever ranked step is first when it runs: the ranked work as a
// whole keeps its place among the plain handlers, and the oldest arrival's ready step goes first.
class RankedQueue {
 public:
  void push(std::uint64_t rank, std::unique_ptr<RankedStep> step) {
    heap_.push_back(Entry{rank, next_seq_++, std::move(step)});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
  }
  std::unique_ptr<RankedStep> pop(std::uint64_t* rank) {
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    Entry entry = std::move(heap_.back());
    heap_.pop_back();
    *rank = entry.rank;
    return std::move(entry.step);
  }
  // Everything queued, for destruction outside the caller's lock.
  std::vector<std::unique_ptr<RankedStep>> take_all() {
    std::vector<std::unique_ptr<RankedStep>> out;
    out.reserve(heap_.size());
    for (auto& entry : heap_) out.push_back(std::move(entry.step));
    heap_.clear();
    return out;
  }

 private:
  struct Entry {
    std::uint64_t rank;
    std::uint64_t seq;
    std::unique_ptr<RankedStep> step;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.rank != b.rank ? a.rank > b.rank : a.seq > b.seq;
    }
  };
  std::vector<Entry> heap_;
  std::uint64_t next_seq_ = 0;
};

struct RuntimeCore : std::enable_shared_from_this<RuntimeCore> {
  std::optional<boost::asio::io_context> io;
  std::optional<boost::asio::thread_pool> pool;
  std::mutex mutex;
  bool alive = true;  // guarded by mutex; false once the Runtime is being destroyed
  std::atomic<std::thread::id> loop_thread{};
  std::function<void(std::exception_ptr)> on_detached_error;  // set before the loop runs
  RankedQueue loop_ranked;  // guarded by mutex
  bool dropping_inline = false;  // guarded by mutex; true while the io_context is destroyed
  std::mutex pool_mutex;
  RankedQueue pool_ranked;  // guarded by pool_mutex

  bool on_loop_thread() const { return loop_thread.load() == std::this_thread::get_id(); }

  // Queues `fn` on the loop (never inline). False once the runtime is shutting down.
  template <class F>
  bool post(F&& fn) {
    std::lock_guard lock(mutex);
    if (!alive) return false;
    boost::asio::post(*io, std::forward<F>(fn));
    return true;
  }

  // Queues `fn` on the loop as a step of the work of `rank` (never inline), or as a plain handler
  // once the rank's precedence has run out. Once the runtime is shutting down the step is kept
  // for the destructor to drop on its own thread, as Asio keeps handlers posted then; while the
  // io_context itself is destroyed it is dropped at once, outside the lock (destroying a
  // coroutine's handler queues its frame's destruction here again).
  template <class F>
  void post_ranked(std::uint64_t rank, F&& fn) {
    const bool ordered = rank_in_force(rank) != 0;
    auto step = std::make_unique<RankedStepOf<std::decay_t<F>>>(std::forward<F>(fn));
    std::lock_guard lock(mutex);
    if (dropping_inline) return;
    if (!ordered && alive) {
      boost::asio::post(*io, [s = std::move(step)] { s->run(); });
      return;
    }
    loop_ranked.push(rank, std::move(step));
    if (alive) boost::asio::post(*io, [this] { run_one_ranked(); });
  }
  void run_one_ranked();

  // Queues `job` on the pool as a job of the work of `rank`.
  void post_ranked_job(std::uint64_t rank, std::function<void()> job);
  void run_one_ranked_job();

  // Destroys the ranked steps still queued on the loop (the runtime is shutting down).
  void drop_ranked();
};

// The loop's executor for the coroutines of ranked work: each resumption is a ranked step. Like
// the io_context's own executor, which runs a function at once when asked on its thread (Asio's
// dispatch: a task started, a cancellation passed on, a task's end reported), it runs one at once
// while a step of its own rank runs on the loop thread. Everything else, among it the completions
// of the operations its coroutines wait for, run inside some other handler, is queued by rank.
class RankedExecutor {
 public:
  RankedExecutor(RuntimeCore* core, std::uint64_t rank, bool possibly = true) noexcept
      : core_(core), rank_(rank), possibly_(possibly) {}

  boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return *core_->io; }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return possibly_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly)
                     : boost::asio::execution::blocking_t(boost::asio::execution::blocking.never);
  }
  RankedExecutor require(boost::asio::execution::blocking_t::never_t) const noexcept { return {core_, rank_, false}; }
  RankedExecutor require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
    return {core_, rank_, true};
  }

  template <class F>
  void execute(F&& f) const {
    if (possibly_ && current_rank() == rank_ && core_->on_loop_thread()) {
      std::decay_t<F> fn(std::forward<F>(f));
      fn();
      return;
    }
    core_->post_ranked(rank_, std::forward<F>(f));
  }

  friend bool operator==(const RankedExecutor& a, const RankedExecutor& b) noexcept {
    return a.core_ == b.core_ && a.rank_ == b.rank_ && a.possibly_ == b.possibly_;
  }
  friend bool operator!=(const RankedExecutor& a, const RankedExecutor& b) noexcept { return !(a == b); }

 private:
  RuntimeCore* core_;
  std::uint64_t rank_;
  bool possibly_;
};

// Makes `core` the calling thread's runtime for the guard's lifetime.
class CurrentCoreScope {
 public:
  explicit CurrentCoreScope(RuntimeCore* core);
  ~CurrentCoreScope();
  CurrentCoreScope(const CurrentCoreScope&) = delete;
  CurrentCoreScope& operator=(const CurrentCoreScope&) = delete;

 private:
  RuntimeCore* previous_;
};

}  // namespace tavik::async::detail
