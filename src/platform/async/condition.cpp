#include "platform/async/condition.hpp"

#include "platform/async/runtime.hpp"
#include "platform/async/runtime_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tavik::async {

namespace asio = boost::asio;

namespace {
// A suspended wait: lives in the waiting coroutine's frame and is registered in the
// condition's list while the coroutine sleeps on its timer. Its runtime stays alive while it
// is registered (the frame belongs to that runtime's loop).
struct Waiter {
  std::uint64_t seen;
  asio::steady_timer* timer;
  detail::RuntimeCore* rt;
  bool wake_posted = false;
  bool notified = false;
};
}  // namespace

struct Condition::Impl {
  std::mutex mutex;
  std::atomic<std::uint64_t> epoch{0};
  std::vector<Waiter*> waiters;  // guarded by mutex

  // On `rt`'s loop thread, mutex held: wakes the waiters of that runtime that are due.
  void wake_locked(detail::RuntimeCore* rt) {
    auto now = epoch.load(std::memory_order_acquire);
    auto keep = std::remove_if(waiters.begin(), waiters.end(), [now, rt](Waiter* w) {
      if (w->rt != rt) return false;
      w->wake_posted = false;
      if (w->seen == now) return false;
      w->notified = true;
      w->timer->cancel();
      return true;
    });
    waiters.erase(keep, waiters.end());
  }

  void remove(Waiter* w) {
    std::lock_guard lock(mutex);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), w), waiters.end());
  }
};

Condition::Condition() : impl_(std::make_shared<Impl>()) {}
Condition::~Condition() = default;

std::uint64_t Condition::epoch() const { return impl_->epoch.load(std::memory_order_acquire); }

void Condition::notify_all() {
  auto& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  impl.epoch.fetch_add(1, std::memory_order_acq_rel);
  if (impl.waiters.empty()) return;
  // Waiters normally all belong to one runtime. Each runtime's waiters are woken on its own
  // loop thread (timers are not thread-safe), with at most one wake-up in flight per runtime.
  std::vector<detail::RuntimeCore*> runtimes;
  for (auto* w : impl.waiters) {
    if (std::find(runtimes.begin(), runtimes.end(), w->rt) == runtimes.end()) {
      runtimes.push_back(w->rt);
    }
  }
  for (auto* rt : runtimes) {
    bool in_flight = std::any_of(impl.waiters.begin(), impl.waiters.end(),
                                 [rt](Waiter* w) { return w->rt == rt && w->wake_posted; });
    if (in_flight) continue;
    if (rt->on_loop_thread()) {
      impl.wake_locked(rt);
      continue;
    }
    for (auto* w : impl.waiters) {
      if (w->rt == rt) w->wake_posted = true;
    }
    rt->post([self = impl_, rt] {
      std::lock_guard inner(self->mutex);
      self->wake_locked(rt);
    });
  }
}

asio::awaitable<bool> Condition::wait(std::uint64_t seen,
                                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto impl = impl_;
  auto rt = detail::require_current_core("Condition::wait");
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           deadline.value_or(std::chrono::steady_clock::time_point::max()));
  Waiter waiter{seen, &timer, rt.get()};
  {
    std::lock_guard lock(impl->mutex);
    if (impl->epoch.load(std::memory_order_acquire) != seen) co_return true;
    impl->waiters.push_back(&waiter);
  }
  struct Unregister {
    Impl* impl;
    Waiter* waiter;
    ~Unregister() { impl->remove(waiter); }
  } unregister{impl.get(), &waiter};

  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (waiter.notified) co_return true;
  if (!ec) co_return false;
  throw boost::system::system_error(asio::error::operation_aborted, "wait cancelled");
}

}  // namespace tavik::async
