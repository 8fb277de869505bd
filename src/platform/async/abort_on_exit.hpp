#pragma once
// Child tasks tied to their parent's scope and to an interrupt.
//
// `AbortOnExit` aborts the tasks it holds when it goes out of scope, so a parent that returns or
// is cancelled never leaves helpers running behind it. `run_interruptible` runs a task as such a
// child and cancels it when the interrupt is raised first; the caller sees `cancelled()`.

#include <utility>
#include <vector>

#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::async {

struct AbortOnExit {
  std::vector<AbortHandle> handles;
  AbortOnExit() = default;
  explicit AbortOnExit(std::vector<AbortHandle> h) : handles(std::move(h)) {}
  AbortOnExit(const AbortOnExit&) = delete;
  AbortOnExit& operator=(const AbortOnExit&) = delete;
  ~AbortOnExit() {
    for (const auto& h : handles) h.abort();
  }
};

inline Task<void> abort_when_raised(InterruptSignal signal, std::vector<AbortHandle> targets) {
  co_await signal.wait();
  for (const auto& target : targets) target.abort();
}

template <class T>
Task<JoinResult<T>> run_interruptible(Task<T> task, InterruptSignal interrupt) {
  auto handle = spawn(std::move(task));
  AbortOnExit guard{{handle.abort_handle()}};
  auto watcher = spawn(abort_when_raised(interrupt, {handle.abort_handle()}));
  guard.handles.push_back(watcher.abort_handle());
  co_return co_await handle.join();
}

}  // namespace tavik::async
