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
// condition's list while the coroutine sleeps on its timer.
struct Waiter {
  std::uint64_t seen;
  asio::steady_timer* timer;
  bool notified = false;
};
}  // namespace

struct Condition::Impl : std::enable_shared_from_this<Condition::Impl> {
  std::mutex mutex;
  std::atomic<std::uint64_t> epoch{0};
  std::vector<Waiter*> waiters;              // guarded by mutex
  std::weak_ptr<detail::RuntimeCore> loop;   // guarded by mutex; runtime of the waiters
  bool wake_posted = false;                  // guarded by mutex

  // Loop thread, mutex held.
  void wake_locked() {
    auto now = epoch.load(std::memory_order_acquire);
    auto keep = std::remove_if(waiters.begin(), waiters.end(), [now](Waiter* w) {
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
  auto rt = impl.loop.lock();
  if (!rt) return;
  if (rt->on_loop_thread()) {
    impl.wake_locked();
    return;
  }
  if (impl.wake_posted) return;
  impl.wake_posted = true;
  rt->post([self = impl_] {
    std::lock_guard inner(self->mutex);
    self->wake_posted = false;
    self->wake_locked();
  });
}

asio::awaitable<bool> Condition::wait(std::uint64_t seen,
                                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto impl = impl_;
  auto rt = detail::require_current_core("Condition::wait");
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           deadline.value_or(std::chrono::steady_clock::time_point::max()));
  Waiter waiter{seen, &timer};
  {
    std::lock_guard lock(impl->mutex);
    if (impl->epoch.load(std::memory_order_acquire) != seen) co_return true;
    impl->loop = rt;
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
