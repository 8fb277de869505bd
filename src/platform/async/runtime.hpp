#pragma once
// The asynchronous runtime: C++20 coroutines on Boost.Asio, all of them on ONE event-loop thread.
//
// Threads
// - `Runtime` is built once in main. `block_on(task)` turns the calling thread into the loop
//   thread: it runs every coroutine until `task` completes and returns its value.
// - Every coroutine starts and resumes on the loop thread (clang 16 miscompiles coroutines that
//   migrate between threads). Nothing in this layer ever resumes a coroutine elsewhere.
// - Blocking or CPU-heavy work goes to the runtime's thread pool with `co_await blocking(fn)`;
//   the caller resumes on the loop thread with fn's result.
// - Other threads (terminal interface, pool jobs, curl driver, signal self-pipe) hand work to the
//   loop with `LoopHandle::post` / `LoopHandle::spawn`, or send on a channel / one-shot, or set an
//   InterruptSignal: all of those are safe from any thread.
//
// Tasks, dropping and cancelling (the one rule every subsystem relies on)
// - `spawn(task)` schedules `task` on the loop (it starts later, never inside spawn) and returns
//   a JoinHandle.
// - Dropping a JoinHandle DETACHES the task: it runs on to completion, its result is discarded.
// - `abort()` requests cancellation (from any thread, idempotent). It is delivered at the task's
//   next suspension point: the operation the task is awaiting (sleep, channel or one-shot
//   receive, join, Condition/InterruptSignal wait, blocking(), process::run, sockets...) ends at
//   once by throwing boost::system::system_error(operation_aborted), and every later `co_await`
//   in that task throws the same (Asio's throw-if-cancelled). The exception unwinds the task, so
//   RAII cleans up; a task that never suspends cannot be cancelled. A task aborted before it
//   started never runs.
// - `co_await handle.join()` then reports `cancelled()`. A task that caught the cancellation and
//   returned normally reports its value; one that ended with any exception after an abort
//   reports `cancelled()`.
// - Cancelling a task that awaits `join()` does not abort the joined task. JoinSet aborts all
//   its tasks when it is destroyed.
// - Per-operation rules under cancellation: sleep/timer: ends; channel recv: no item is lost
//   (items are taken only when recv returns one); one-shot recv: the value stays in the
//   receiver; blocking(): the caller is released at once, the function runs to completion on
//   the pool and its result is dropped; process::run: the child's process group is killed in
//   the background (TERM, grace, KILL) and reaped; process::Child reads, writes and waits: the
//   operation ends, the child is left as it is.
// - A cancelled task that must still await its cleanup catches the exception, then (outside
//   the catch block) `co_await boost::asio::this_coro::reset_cancellation_state();`, awaits
//   the cleanup and rethrows.
// - A task that fails after its handle was dropped is reported to
//   Runtime::Options::on_detached_error (wire it to the log), never silently lost.
// - When `block_on`'s task completes, the loop stops; tasks still pending stay suspended and
//   are destroyed (frames unwound without resuming) when the Runtime is destroyed.
//
// Writing coroutines
// - A coroutine keeps its parameters (by value) in its frame, but a lambda's captures live in
//   the lambda object, which is usually a temporary gone long before the coroutine ends. Never
//   write `spawn([x]() -> Task<void> { ... }())`: write `spawn([](X x) -> Task<void> { ... }(x))`
//   or a named coroutine function taking its inputs by value.
// - GoogleTest's ASSERT_* macros `return`, which a coroutine cannot: use EXPECT_* (and
//   co_return).
//
// Channels, one-shots, join sets and InterruptSignal live in their own headers (channel.hpp,
// oneshot.hpp, join_set.hpp, interrupt.hpp); Condition (condition.hpp) is the wake-up
// primitive they share.

#include "platform/async/condition.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tavik::async {

// A coroutine of the runtime. Write `Task<T> f() { ... co_return x; }` and `co_await f()`.
template <class T = void>
using Task = boost::asio::awaitable<T>;

namespace detail {
struct RuntimeCore;
class TaskCore;
std::shared_ptr<RuntimeCore> current_core();                          // this thread's runtime, or null
std::shared_ptr<RuntimeCore> require_current_core(const char* what);  // throws logic_error
void spawn_erased(const std::shared_ptr<RuntimeCore>& rt, std::shared_ptr<TaskCore> core, Task<void> task);
Task<void> run_blocking(std::function<void()> job);
void block_on_erased(const std::shared_ptr<RuntimeCore>& rt, Task<void> task);
}  // namespace detail

// Thrown by JoinResult::get() when the task was cancelled.
class TaskCancelled : public std::runtime_error {
 public:
  TaskCancelled() : std::runtime_error("task was cancelled") {}
};

// True when `e` holds the operation_aborted system_error that cancellation throws.
bool is_cancellation(const std::exception_ptr& e);

// How a spawned task ended: a value, an exception, or cancelled after abort().
template <class T>
class JoinResult {
 public:
  static JoinResult make_value(T v) {
    JoinResult r;
    r.value_.emplace(std::move(v));
    return r;
  }
  static JoinResult make_error(std::exception_ptr e) {
    JoinResult r;
    r.error_ = e;
    return r;
  }
  static JoinResult make_cancelled() {
    JoinResult r;
    r.cancelled_ = true;
    return r;
  }

  bool ok() const { return value_.has_value(); }
  bool cancelled() const { return cancelled_; }
  bool failed() const { return error_ != nullptr; }
  const std::exception_ptr& exception() const { return error_; }

  // Preconditions: ok().
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }

  // The value; rethrows the task's exception; throws TaskCancelled when cancelled.
  T get() && {
    if (error_) std::rethrow_exception(error_);
    if (cancelled_) throw TaskCancelled();
    return std::move(*value_);
  }

 private:
  JoinResult() = default;
  std::optional<T> value_;
  std::exception_ptr error_;
  bool cancelled_ = false;
};

template <>
class JoinResult<void> {
 public:
  static JoinResult make_value() {
    JoinResult r;
    r.ok_ = true;
    return r;
  }
  static JoinResult make_error(std::exception_ptr e) {
    JoinResult r;
    r.error_ = e;
    return r;
  }
  static JoinResult make_cancelled() {
    JoinResult r;
    r.cancelled_ = true;
    return r;
  }

  bool ok() const { return ok_; }
  bool cancelled() const { return cancelled_; }
  bool failed() const { return error_ != nullptr; }
  const std::exception_ptr& exception() const { return error_; }

  void get() && {
    if (error_) std::rethrow_exception(error_);
    if (cancelled_) throw TaskCancelled();
  }

 private:
  JoinResult() = default;
  std::exception_ptr error_;
  bool ok_ = false;
  bool cancelled_ = false;
};

namespace detail {

// The type-independent half of a spawned task, shared by its JoinHandle and the running task.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(std::shared_ptr<RuntimeCore> rt);
  virtual ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Any thread.
  void request_abort();
  bool abort_requested() const { return abort_requested_.load(std::memory_order_acquire); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }

  // Loop thread: waits until the task has finished.
  Task<void> wait_finished();
  Task<bool> wait_finished_until(std::chrono::steady_clock::time_point deadline);

  // Loop thread, set before the task finishes: called once when it does.
  std::function<void()> on_finish;

  // Any thread: nobody will join the task any more. A failure it ends (or ended) with goes
  // to the runtime's detached-error handler.
  void mark_detached();

  // Loop thread, after finished().
  bool ended_cancelled() const { return cancelled_; }
  const std::exception_ptr& error() const { return error_; }

  // Used by the runtime, on the loop thread.
  void start_or_skip(Task<void> task);
  void complete(std::exception_ptr e, bool never_started);

  // The arrival rank the task's steps keep (0: none); set when it is spawned.
  std::uint64_t rank_ = 0;

 private:
  struct Signal;
  std::shared_ptr<RuntimeCore> rt_;
  std::unique_ptr<Signal> signal_;
  Condition done_;
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> detached_{false};
  std::atomic<bool> failure_reported_{false};
  void report_failure_if_detached();
  bool started_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;
  std::optional<T> value;

  JoinResult<T> take_result() {
    if (ended_cancelled()) return JoinResult<T>::make_cancelled();
    if (error()) return JoinResult<T>::make_error(error());
    return JoinResult<T>::make_value(std::move(*value));
  }
};

template <>
class TaskState<void> final : public TaskCore {
 public:
  using TaskCore::TaskCore;
  JoinResult<void> take_result() {
    if (ended_cancelled()) return JoinResult<void>::make_cancelled();
    if (error()) return JoinResult<void>::make_error(error());
    return JoinResult<void>::make_value();
  }
};

template <class T>
Task<void> run_into(Task<T> task, std::shared_ptr<TaskState<T>> state) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    state->value.emplace(co_await std::move(task));
  }
}

template <class T>
std::shared_ptr<TaskState<T>> spawn_on(const std::shared_ptr<RuntimeCore>& rt, Task<T> task) {
  auto state = std::make_shared<TaskState<T>>(rt);
  spawn_erased(rt, state, run_into<T>(std::move(task), state));
  return state;
}

}  // namespace detail

// Cancels a spawned task from any thread; copyable; outlives the task harmlessly.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
  void abort() const {
    if (core_) core_->request_abort();
  }
  bool is_finished() const { return core_ && core_->finished(); }

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

// The owner's side of a spawned task. Move-only. Dropping it detaches the task.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  JoinHandle(JoinHandle&& other) noexcept : state_(std::move(other.state_)) {}
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { detach(); }

  bool valid() const { return state_ != nullptr; }

  // Any thread.
  void abort() const {
    if (state_) state_->request_abort();
  }
  bool is_finished() const { return state_ && state_->finished(); }
  AbortHandle abort_handle() const { return AbortHandle(state_); }

  // Loop thread. Waits for the task and takes its result; call once (the handle is emptied
  // when the result is taken). A cancelled join() leaves the handle as it was.
  Task<JoinResult<T>> join() {
    auto state = state_;
    if (!state) throw std::logic_error("JoinHandle::join on an empty handle");
    co_await state->wait_finished();
    if (state_ == state) state_.reset();
    co_return state->take_result();
  }

  // Lets go of the task explicitly (same as dropping the handle).
  void detach() {
    if (state_) state_->mark_detached();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// A cheap, copyable handle on a runtime, usable from any thread. Posting to a runtime that has
// been destroyed does nothing and returns false.
class LoopHandle {
 public:
  LoopHandle() = default;
  explicit LoopHandle(std::weak_ptr<detail::RuntimeCore> rt) : rt_(std::move(rt)) {}

  // The runtime of the calling thread (its loop thread or one of its pool threads), if any.
  static std::optional<LoopHandle> current();

  // Runs `fn` on the loop thread later (never inline).
  bool post(std::function<void()> fn) const;

  // True on the loop thread while the runtime runs.
  bool on_loop_thread() const;

  // Spawns `task` on the loop from any thread. Returns an empty handle if the runtime is gone;
  // a task spawned while it shuts down never runs and reports cancelled.
  template <class T>
  JoinHandle<T> spawn(Task<T> task) const {
    auto rt = rt_.lock();
    if (!rt) return {};
    return JoinHandle<T>(detail::spawn_on<T>(rt, std::move(task)));
  }

 private:
  std::weak_ptr<detail::RuntimeCore> rt_;
};

class Runtime {
 public:
  struct Options {
    // Threads of the blocking pool; 0 means max(4, hardware concurrency).
    std::size_t blocking_threads = 0;
    // Told about every task that ends with an exception (not a cancellation) after its
    // JoinHandle was dropped, so that failures of detached tasks are not lost silently. Runs
    // on the loop thread, or on the thread that drops the handle of a task already failed.
    std::function<void(std::exception_ptr)> on_detached_error;
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops the loop, destroys unfinished tasks, then waits for running pool jobs to return
  // (jobs that block forever would hang here: give such work a thread of its own).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the loop on the calling thread until `main` completes; returns its value or rethrows
  // its exception. May be called again after it returns (pending tasks then go on).
  template <class T>
  T block_on(Task<T> main) {
    if constexpr (std::is_void_v<T>) {
      detail::block_on_erased(core_, std::move(main));
    } else {
      std::optional<T> out;
      detail::block_on_erased(core_, store_into(std::move(main), &out));
      return std::move(*out);
    }
  }

  LoopHandle handle() const { return LoopHandle(core_); }

  // Runs `fn` on the loop thread later; from any thread.
  bool post(std::function<void()> fn) const { return handle().post(std::move(fn)); }

 private:
  template <class T>
  static Task<void> store_into(Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
  }

  std::shared_ptr<detail::RuntimeCore> core_;
};

// Ready work in the order it arrived. While an ArrivalScope lives, the tasks the calling thread
// spawns are one new arrival: whenever steps of two arrivals are ready at once, on the loop or on
// the blocking pool, the earlier arrival's go first; the steps of one arrival keep their order,
// the tasks and blocking() jobs an arrival starts belong to it, and the arrivals' steps as a whole
// keep their turn among the loop's other handlers. So a request read first is not held behind the
// preparation of the many read just after it, and nothing waits while any step is ready. An
// arrival goes first only for a short while after it arrived (detail::kArrivalPrecedence), then
// its steps queue as plain ones: one whose steps never stop coming (a busy loop with yield_now, a
// flood of output) holds later arrivals back only that long, and never the loop's plain handlers.
// Keep the scope within one step (no co_await inside it).
class ArrivalScope {
 public:
  ArrivalScope();
  ~ArrivalScope();
  ArrivalScope(const ArrivalScope&) = delete;
  ArrivalScope& operator=(const ArrivalScope&) = delete;

 private:
  std::uint64_t previous_;
};

// Spawns `task` on the calling thread's runtime (loop thread or pool thread); see the rules at
// the top of this file. Throws std::logic_error on a thread without a runtime (use LoopHandle).
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return JoinHandle<T>(detail::spawn_on<T>(detail::require_current_core("spawn"), std::move(task)));
}

// Runs `fn` on the blocking pool and resumes the caller on the loop thread with its result (or
// rethrows its exception). Cancelling the caller releases it at once; fn still runs to the end.
template <class F>
auto blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  struct Slot {
    explicit Slot(F f) : fn(std::move(f)) {}
    F fn;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  };
  auto slot = std::make_shared<Slot>(std::move(fn));
  co_await detail::run_blocking([slot]() {
    try {
      if constexpr (std::is_void_v<R>) {
        slot->fn();
        slot->value = true;
      } else {
        slot->value.emplace(slot->fn());
      }
    } catch (...) {
      slot->error = std::current_exception();
    }
  });
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot->value);
}

// Timers (loop thread).
Task<void> sleep(std::chrono::steady_clock::duration d);
Task<void> sleep_until(std::chrono::steady_clock::time_point t);

// Lets other ready tasks run, then resumes.
Task<void> yield_now();

namespace detail {
// Spawns `task`, waits up to `d`; on expiry aborts it and waits for it to end. Returns the
// finished task state, or null on time-out. Cancelling the caller aborts the task.
template <class T>
Task<std::shared_ptr<TaskState<T>>> run_with_deadline(std::chrono::steady_clock::duration d, Task<T> task) {
  auto deadline = std::chrono::steady_clock::now() + d;
  auto state = spawn_on<T>(require_current_core("timeout"), std::move(task));
  bool in_time = false;
  std::exception_ptr caller_cancelled;
  try {
    in_time = co_await state->wait_finished_until(deadline);
  } catch (...) {
    caller_cancelled = std::current_exception();
  }
  if (caller_cancelled) {
    state->request_abort();
    std::rethrow_exception(caller_cancelled);
  }
  if (in_time) co_return state;
  state->request_abort();
  co_await state->wait_finished();
  co_return nullptr;
}
}  // namespace detail

// Runs `task` with a time limit: its value, or nullopt when `d` passed first (the task is then
// aborted and awaited). The task's own exception is rethrown. For Task<void> see timeout_void.
template <class T>
Task<std::optional<T>> timeout(std::chrono::steady_clock::duration d, Task<T> task) {
  auto state = co_await detail::run_with_deadline<T>(d, std::move(task));
  if (!state) co_return std::nullopt;
  co_return std::move(state->take_result()).get();
}

// timeout() for Task<void>: true when the task finished in time.
Task<bool> timeout_void(std::chrono::steady_clock::duration d, Task<void> task);

}  // namespace tavik::async
