#pragma once
// An asynchronous mutex for coroutines of one loop: `co_await mutex.lock()` waits (without
// blocking the thread) until nobody holds it, and the returned guard releases it when dropped.
// Waiters are woken together and race for the lock on the loop thread; the first one to resume
// takes it. lock() waits on the loop thread; try_lock() and releasing a guard work from any
// thread. Cancelling a waiting lock() throws at the wait and takes nothing.

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace tavik::async {

class Mutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(Mutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (auto* m = std::exchange(m_, nullptr)) m->release();
    }

   private:
    Mutex* m_ = nullptr;
  };

  Task<Guard> lock() {
    for (;;) {
      const auto seen = cond_.epoch();
      if (take()) co_return Guard(this);
      co_await cond_.wait(seen);
    }
  }

  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock() {
    if (!take()) return std::nullopt;
    return Guard(this);
  }

  bool is_locked() const {
    std::lock_guard guard(state_);
    return locked_;
  }

 private:
  bool take() {
    std::lock_guard guard(state_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard guard(state_);
      locked_ = false;
    }
    cond_.notify_all();
  }
  mutable std::mutex state_;
  bool locked_ = false;
  Condition cond_;
};

}  // namespace tavik::async
