#pragma once
// InterruptSignal: a shared, set-once cancellation flag with a waker, made per turn, per worker
// and per workflow run. Copies share one state. raise() and is_raised() work from any thread;
// wait() runs on the loop thread, completes at once when the flag is already raised and
// otherwise when raise() is next called (a raise() racing the start of the wait is never
// missed). Cancelling or abandoning a wait just ends it and unregisters it (operation_aborted,
// see runtime.hpp); the signal is unchanged.

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <atomic>
#include <memory>

namespace tavik::async {

class InterruptSignal {
 public:
  InterruptSignal() : state_(std::make_shared<State>()) {}

  // Raises the flag and wakes every waiter; later calls do nothing.
  void raise() const {
    if (!state_->flag.exchange(true, std::memory_order_acq_rel)) state_->cond.notify_all();
  }
  bool is_raised() const { return state_->flag.load(std::memory_order_acquire); }

  // The same as raise() and is_raised().
  void set() const { raise(); }
  bool is_set() const { return is_raised(); }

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
