#pragma once
// InterruptSignal: a shared, set-once cancellation flag with a waker, made per turn, per worker
// and per workflow run. Copies share one state. set() and is_set() work from any thread; wait()
// runs on the loop thread, completes at once when the flag is already set and otherwise when
// set() is next called (a set() racing the start of the wait is never missed). Cancelling a
// wait just ends it (operation_aborted, see runtime.hpp).

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <atomic>
#include <memory>

namespace tavik::async {

class InterruptSignal {
 public:
  InterruptSignal() : state_(std::make_shared<State>()) {}

  // Raises the flag and wakes every waiter; later calls do nothing.
  void set() const {
    if (!state_->flag.exchange(true, std::memory_order_acq_rel)) state_->cond.notify_all();
  }

  bool is_set() const { return state_->flag.load(std::memory_order_acquire); }

  Task<void> wait() const {
    auto state = state_;
    for (;;) {
      auto seen = state->cond.epoch();
      if (state->flag.load(std::memory_order_acquire)) co_return;
      co_await state->cond.wait(seen);
    }
  }

  // True when both handles share one flag.
  bool same_as(const InterruptSignal& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::atomic<bool> flag{false};
    Condition cond;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavik::async
