#pragma once
// Runs an action when a scope is left, however it is left (return, exception, a coroutine frame
// destroyed when its task is cancelled), unless released first:
//
//   ScopeExit stop_worker{[&] { interrupt.raise(); }};
//   ... the work that may be abandoned ...
//   stop_worker.release();   // finished: nothing to undo
//
// The action must not throw: it runs from a destructor.

#include <utility>

namespace tavik {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) action_();
  }
  void release() { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace tavik
