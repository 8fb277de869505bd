#include "platform/async/runtime.hpp"

#include "platform/async/runtime_core.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <string>
#include <thread>

namespace tavik::async {

namespace asio = boost::asio;

namespace detail {

namespace {
thread_local RuntimeCore* tls_core = nullptr;
}  // namespace

CurrentCoreScope::CurrentCoreScope(RuntimeCore* core) : previous_(tls_core) { tls_core = core; }
CurrentCoreScope::~CurrentCoreScope() { tls_core = previous_; }

std::shared_ptr<RuntimeCore> current_core() { return tls_core ? tls_core->shared_from_this() : nullptr; }

std::shared_ptr<RuntimeCore> require_current_core(const char* what) {
  auto core = current_core();
  if (!core) {
    throw std::logic_error(std::string(what) + " needs a running tavik runtime on this thread; use a LoopHandle");
  }
  return core;
}

// ---- tasks ----

struct TaskCore::Signal {
  asio::cancellation_signal signal;
};

TaskCore::TaskCore(std::shared_ptr<RuntimeCore> rt) : rt_(std::move(rt)), signal_(std::make_unique<Signal>()) {}

TaskCore::~TaskCore() = default;

void TaskCore::request_abort() {
  if (abort_requested_.exchange(true, std::memory_order_acq_rel)) return;
  // The signal belongs to the loop thread: emit it there, and only into a running task (a
  // task that has not started yet sees the flag and is skipped).
  auto fire = [self = shared_from_this()] {
    if (self->started_ && !self->finished()) {
      self->signal_->signal.emit(asio::cancellation_type::terminal);
    }
  };
  if (rt_->on_loop_thread()) {
    fire();
  } else {
    rt_->post(std::move(fire));
  }
}

void TaskCore::start_or_skip(Task<void> task) {
  if (abort_requested()) {
    complete(nullptr, /*never_started=*/true);
    return;
  }
  started_ = true;
  asio::co_spawn(
      *rt_->io, std::move(task),
      asio::bind_cancellation_slot(signal_->signal.slot(),
                                   [self = shared_from_this()](std::exception_ptr e) { self->complete(e, false); }));
}

void TaskCore::mark_detached() {
  // Sequentially consistent with complete(): at least one of the two sees the other.
  detached_.store(true);
  if (finished_.load()) report_failure_if_detached();
}

void TaskCore::report_failure_if_detached() {
  if (!detached_.load() || !error_ || cancelled_) return;
  if (failure_reported_.exchange(true, std::memory_order_acq_rel)) return;
  if (rt_->on_detached_error) rt_->on_detached_error(error_);
}

void TaskCore::complete(std::exception_ptr e, bool never_started) {
  cancelled_ = abort_requested() && (never_started || e != nullptr);
  error_ = cancelled_ ? nullptr : e;
  finished_.store(true);
  done_.notify_all();
  report_failure_if_detached();
  if (on_finish) {
    auto f = std::move(on_finish);
    on_finish = nullptr;
    f();
  }
}

Task<void> TaskCore::wait_finished() {
  for (;;) {
    auto seen = done_.epoch();
    if (finished()) co_return;
    co_await done_.wait(seen);
  }
}

Task<bool> TaskCore::wait_finished_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto seen = done_.epoch();
    if (finished()) co_return true;
    if (!co_await done_.wait(seen, deadline)) co_return finished();
  }
}

void spawn_erased(const std::shared_ptr<RuntimeCore>& rt, std::shared_ptr<TaskCore> core, Task<void> task) {
  // Always queued, so a task never starts inside spawn() (its first steps must not run on
  // the spawner's stack or before the spawner is ready).
  bool queued = rt->post([core, task = std::move(task)]() mutable { core->start_or_skip(std::move(task)); });
  if (!queued) {
    // The runtime is shutting down: the task never runs and reports cancelled.
    core->request_abort();
    core->complete(nullptr, /*never_started=*/true);
  }
}

// ---- blocking pool ----

Task<void> run_blocking(std::function<void()> job) {
  auto rt = require_current_core("blocking");
  struct Done {
    std::atomic<bool> finished{false};
    Condition cond;
  };
  auto done = std::make_shared<Done>();
  RuntimeCore* raw = rt.get();
  asio::post(*rt->pool, [raw, job = std::move(job), done] {
    {
      CurrentCoreScope scope(raw);
      job();
    }
    done->finished.store(true, std::memory_order_release);
    done->cond.notify_all();
  });
  for (;;) {
    auto seen = done->cond.epoch();
    if (done->finished.load(std::memory_order_acquire)) co_return;
    co_await done->cond.wait(seen);
  }
}

// ---- block_on ----

void block_on_erased(const std::shared_ptr<RuntimeCore>& rt, Task<void> task) {
  std::thread::id none{};
  if (!rt->loop_thread.compare_exchange_strong(none, std::this_thread::get_id())) {
    throw std::logic_error("Runtime::block_on called while the runtime is already running");
  }
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  struct Reset {
    RuntimeCore* rt;
    ~Reset() { rt->loop_thread.store(std::thread::id{}); }
  } reset{rt.get()};
  CurrentCoreScope scope(rt.get());

  auto& io = *rt->io;
  io.restart();
  asio::co_spawn(io, std::move(task), [outcome, &io](std::exception_ptr e) {
    outcome->done = true;
    outcome->error = e;
    io.stop();
  });
  auto work = asio::make_work_guard(io);
  while (!outcome->done) {
    io.run();
    if (!outcome->done) io.restart();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
}

}  // namespace detail

// ---- public ----

bool is_cancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::optional<LoopHandle> LoopHandle::current() {
  auto core = detail::current_core();
  if (!core) return std::nullopt;
  return LoopHandle(core);
}

bool LoopHandle::post(std::function<void()> fn) const {
  auto rt = rt_.lock();
  if (!rt) return false;
  return rt->post(std::move(fn));
}

bool LoopHandle::on_loop_thread() const {
  auto rt = rt_.lock();
  return rt && rt->on_loop_thread();
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : core_(std::make_shared<detail::RuntimeCore>()) {
  std::size_t threads = options.blocking_threads;
  if (threads == 0) {
    threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
  }
  core_->io.emplace(1);
  core_->pool.emplace(threads);
  core_->on_detached_error = std::move(options.on_detached_error);
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(core_->mutex);
    core_->alive = false;
  }
  // Jobs already running finish (their completions are no longer posted); queued ones are
  // dropped.
  core_->pool->stop();
  core_->pool->join();
  {
    // Unfinished tasks are destroyed with the io_context; their destructors may look for the
    // current runtime.
    detail::CurrentCoreScope scope(core_.get());
    core_->io.reset();
  }
  core_->pool.reset();
}

Task<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> sleep_until(std::chrono::steady_clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> yield_now() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

Task<bool> timeout_void(std::chrono::steady_clock::duration d, Task<void> task) {
  auto state = co_await detail::run_with_deadline<void>(d, std::move(task));
  if (!state) co_return false;
  std::move(state->take_result()).get();
  co_return true;
}

}  // namespace tavik::async
