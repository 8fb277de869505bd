#include "platform/async/runtime.hpp"

#include "platform/async/runtime_core.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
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
thread_local std::uint64_t tls_rank = 0;
std::atomic<std::uint64_t> last_arrival{0};

std::uint64_t steady_nanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The arrival's time, made unique: two arrivals in one clock tick still keep their order.
std::uint64_t new_arrival_rank() {
  std::uint64_t last = last_arrival.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t rank = std::max(steady_nanos(), last + 1);
    if (last_arrival.compare_exchange_weak(last, rank, std::memory_order_relaxed)) return rank;
  }
}

class RankScope {
 public:
  explicit RankScope(std::uint64_t rank) : previous_(tls_rank) { tls_rank = rank; }
  ~RankScope() { tls_rank = previous_; }
  RankScope(const RankScope&) = delete;
  RankScope& operator=(const RankScope&) = delete;

 private:
  std::uint64_t previous_;
};
}  // namespace

CurrentCoreScope::CurrentCoreScope(RuntimeCore* core) : previous_(tls_core) { tls_core = core; }
CurrentCoreScope::~CurrentCoreScope() { tls_core = previous_; }

std::uint64_t current_rank() { return tls_rank; }

std::uint64_t exchange_current_rank(std::uint64_t rank) { return std::exchange(tls_rank, rank); }

std::uint64_t rank_in_force(std::uint64_t rank) {
  if (rank == 0) return 0;
  return steady_nanos() - rank < static_cast<std::uint64_t>(kArrivalPrecedence.count()) ? rank : 0;
}

// ---- ranked work ----

namespace {

// Runs the first of `queue`'s steps, under its rank.
void run_first_ranked(std::mutex& mutex, RankedQueue& queue) {
  std::uint64_t rank = 0;
  std::unique_ptr<RankedStep> step;
  {
    std::lock_guard lock(mutex);
    step = queue.pop(&rank);
  }
  if (!step) return;
  RankScope scope(rank);
  step->run();
}

}  // namespace

void RuntimeCore::run_one_ranked() { run_first_ranked(mutex, loop_ranked); }

void RuntimeCore::post_ranked_job(std::uint64_t rank, std::function<void()> job) {
  if (rank_in_force(rank) == 0) {
    asio::post(*pool, std::move(job));
    return;
  }
  {
    std::lock_guard lock(pool_mutex);
    pool_ranked.push(rank, std::make_unique<RankedStepOf<std::function<void()>>>(std::move(job)));
  }
  asio::post(*pool, [this] { run_one_ranked_job(); });
}

void RuntimeCore::run_one_ranked_job() { run_first_ranked(pool_mutex, pool_ranked); }

void RuntimeCore::drop_ranked() {
  for (;;) {
    std::vector<std::unique_ptr<RankedStep>> steps;
    {
      std::lock_guard lock(mutex);
      steps = loop_ranked.take_all();
    }
    if (steps.empty()) return;
    steps.clear();  // may queue more: a coroutine's frame is destroyed through its executor
  }
}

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
  // It is emitted as a step of the task's own rank: Asio passes it on to the task's coroutine
  // through the task's executor, at once only from there (its handler may be gone by a later step).
  auto fire = [self = shared_from_this()] {
    if (self->started_ && !self->finished()) {
      RankScope rank(self->rank_ != 0 ? self->rank_ : tls_rank);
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
  auto done = asio::bind_cancellation_slot(signal_->signal.slot(),
                                           [self = shared_from_this()](std::exception_ptr e) { self->complete(e, false); });
  if (rank_ != 0) {
    asio::co_spawn(RankedExecutor(rt_.get(), rank_), std::move(task), std::move(done));
  } else {
    asio::co_spawn(*rt_->io, std::move(task), std::move(done));
  }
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
  // the spawner's stack or before the spawner is ready). A task spawned by ranked work, or in
  // an ArrivalScope, is ranked work of the same arrival.
  core->rank_ = rank_in_force(tls_rank);
  auto start = [core, task = std::move(task)]() mutable { core->start_or_skip(std::move(task)); };
  bool queued = false;
  if (core->rank_ != 0) {
    std::lock_guard lock(rt->mutex);
    if (rt->alive) {
      rt->loop_ranked.push(core->rank_, std::make_unique<RankedStepOf<decltype(start)>>(std::move(start)));
      asio::post(*rt->io, [raw = rt.get()] { raw->run_one_ranked(); });
      queued = true;
    }
  } else {
    queued = rt->post(std::move(start));
  }
  if (!queued) {
    // The runtime is shutting down: the task never runs and reports cancelled.
    core->request_abort();
    core->complete(nullptr, /*never_started=*/true);
  }
}

// ---- blocking pool ----

namespace {

// A caller of blocking() suspended until its job has run. The pool queues the caller's
// resumption straight onto the loop (a ranked step for ranked work), so it keeps its arrival's
// place instead of waiting behind every handler queued while the job ran. Touched on the loop
// thread only, except `rt` and `rank`.
struct BlockingWait {
  class Resumer {
   public:
    virtual ~Resumer() = default;
    virtual void resume(boost::system::error_code ec) = 0;
  };
  template <class Handler>
  class ResumerOf final : public Resumer {
   public:
    explicit ResumerOf(Handler h) : handler_(std::move(h)) {}
    void resume(boost::system::error_code ec) override { std::move(handler_)(ec); }

   private:
    Handler handler_;
  };

  RuntimeCore* rt = nullptr;
  std::uint64_t rank = 0;
  std::unique_ptr<Resumer> resumer;
  asio::cancellation_slot slot;

  // Loop thread: resumes the caller unless it was resumed already.
  void finish(boost::system::error_code ec) {
    auto r = std::move(resumer);
    if (!r) return;
    if (slot.is_connected()) slot.clear();
    r->resume(ec);
  }

  // Any thread: queues finish(ec) on the loop.
  static void queue_finish(const std::shared_ptr<BlockingWait>& self, boost::system::error_code ec) {
    auto step = [self, ec] { self->finish(ec); };
    if (self->rank != 0) {
      self->rt->post_ranked(self->rank, std::move(step));
    } else {
      self->rt->post(std::move(step));
    }
  }
};

}  // namespace

Task<void> run_blocking(std::function<void()> job) {
  auto rt = require_current_core("blocking");
  // Held by the job and by the queued resumption only: the caller's frame, which the handler
  // in it owns, keeps a weak hold, or a runtime torn down before the resumption ran would leave
  // the two holding each other.
  std::weak_ptr<BlockingWait> weak;
  {
    auto wait = std::make_shared<BlockingWait>();
    wait->rt = rt.get();
    wait->rank = rank_in_force(tls_rank);
    weak = wait;
    const std::uint64_t rank = wait->rank;
    auto run = [raw = rt.get(), job = std::move(job), wait = std::move(wait)]() mutable {
      {
        CurrentCoreScope scope(raw);
        job();
      }
      job = nullptr;
      BlockingWait::queue_finish(wait, {});
    };
    if (rank != 0) {
      rt->post_ranked_job(rank, std::move(run));
    } else {
      asio::post(*rt->pool, std::move(run));
    }
  }
  // The job is queued before the caller suspends: it runs to its end even when the caller was
  // cancelled already.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [weak](auto handler) {
        auto self = weak.lock();
        if (!self) return;
        self->slot = asio::get_associated_cancellation_slot(handler);
        self->resumer = std::make_unique<BlockingWait::ResumerOf<decltype(handler)>>(std::move(handler));
        if (self->slot.is_connected()) {
          self->slot.assign([weak](asio::cancellation_type_t) {
            if (auto s = weak.lock(); s && s->resumer) BlockingWait::queue_finish(s, asio::error::operation_aborted);
          });
        }
      },
      asio::use_awaitable);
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

ArrivalScope::ArrivalScope() : previous_(detail::tls_rank) {
  detail::tls_rank = detail::new_arrival_rank();
}

ArrivalScope::~ArrivalScope() { detail::tls_rank = previous_; }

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
    // current runtime. A caller of blocking() belongs to its job, so the pool and its queued jobs
    // go first, then the ranked steps, while the io_context and its services stand.
    detail::CurrentCoreScope scope(core_.get());
    core_->pool.reset();
    {
      std::vector<std::unique_ptr<detail::RankedStep>> jobs;
      {
        std::lock_guard lock(core_->pool_mutex);
        jobs = core_->pool_ranked.take_all();
      }
    }
    core_->drop_ranked();
    {
      std::lock_guard lock(core_->mutex);
      core_->dropping_inline = true;
    }
    core_->io.reset();
  }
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
