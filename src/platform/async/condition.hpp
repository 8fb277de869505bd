#pragma once
// The one wake-up primitive every waitable thing of the runtime is built on (channels, one-shots,
// join handles, blocking(), InterruptSignal). Application code normally uses those instead.
//
// Notify from any thread; wait only from a coroutine on the loop thread. A wait is given the
// epoch its caller read *before* checking its own predicate, so a notify that lands between the
// check and the suspension is never lost:
//
//   for (;;) {
//     auto seen = cond.epoch();
//     if (ready()) break;
//     co_await cond.wait(seen);
//   }

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavik::async {

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Any thread. Number of notify_all() calls so far.
  std::uint64_t epoch() const;

  // Any thread. Bumps the epoch and wakes every waiter whose `seen` is older. Make the state
  // change the waiters look for before calling this.
  void notify_all();

  // Loop thread only (waiters may belong to different runtimes; each is woken on its own
  // loop). Completes with true as soon as the epoch differs from `seen` (at once if
  // it already does), with false when `deadline` passes first. Cancellation of the awaiting task
  // ends the wait by throwing boost::system::system_error(operation_aborted).
  boost::asio::awaitable<bool> wait(std::uint64_t seen,
                                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavik::async
