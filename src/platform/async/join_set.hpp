#pragma once
// A set of spawned tasks whose results are collected in the order they finish.
// Loop thread only. Destroying the set aborts every task still in it (see runtime.hpp for what
// aborting means); their results are discarded.
// Each spawned task gets an id, counted from 0 in spawn order within its set, so a caller can
// tell which task a result belongs to even when the task ended without returning one.

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik::async {

using JoinTaskId = std::uint64_t;

template <class T>
class JoinSet {
 public:
  JoinSet() : core_(std::make_shared<Core>()) {}
  JoinSet(JoinSet&&) noexcept = default;
  JoinSet& operator=(JoinSet&& other) noexcept {
    if (this != &other) {
      abort_all();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  ~JoinSet() { abort_all(); }

  // Spawns `task` into the set on the current runtime.
  AbortHandle spawn(Task<T> task) {
    auto rt = detail::require_current_core("JoinSet::spawn");
    auto state = std::make_shared<detail::TaskState<T>>(rt);
    std::weak_ptr<Core> weak = core_;
    detail::TaskState<T>* raw = state.get();
    state->on_finish = [weak, raw] {
      if (auto core = weak.lock()) core->finished(raw);
    };
    core_->running.push_back(Entry{state, core_->next_id++});
    detail::spawn_erased(rt, state, detail::run_into<T>(std::move(task), state));
    return AbortHandle(state);
  }

  // The result of the next task to finish; nullopt when the set is empty.
  Task<std::optional<JoinResult<T>>> join_next() {
    auto next = co_await join_next_with_id();
    if (!next) co_return std::nullopt;
    co_return std::move(next->second);
  }

  // Like join_next, with the id of the task the result belongs to.
  Task<std::optional<std::pair<JoinTaskId, JoinResult<T>>>> join_next_with_id() {
    auto core = core_;
    for (;;) {
      auto seen = core->cond.epoch();
      if (auto r = try_join_next_with_id()) co_return r;
      if (core->running.empty()) co_return std::nullopt;
      co_await core->cond.wait(seen);
    }
  }

  // The result of a task that has already finished, if any.
  std::optional<JoinResult<T>> try_join_next() {
    auto next = try_join_next_with_id();
    if (!next) return std::nullopt;
    return std::move(next->second);
  }

  std::optional<std::pair<JoinTaskId, JoinResult<T>>> try_join_next_with_id() {
    if (!core_ || core_->ready.empty()) return std::nullopt;
    auto entry = std::move(core_->ready.front());
    core_->ready.pop_front();
    return std::pair<JoinTaskId, JoinResult<T>>{entry.id, entry.state->take_result()};
  }

  // Requests cancellation of every task in the set; they stay in it until joined.
  void abort_all() const {
    if (!core_) return;
    for (auto& e : core_->running) e.state->request_abort();
  }

  // Tasks not yet joined (running or finished).
  std::size_t size() const { return core_ ? core_->running.size() + core_->ready.size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    std::shared_ptr<detail::TaskState<T>> state;
    JoinTaskId id = 0;
  };
  struct Core {
    std::vector<Entry> running;
    std::deque<Entry> ready;
    Condition cond;
    JoinTaskId next_id = 0;

    void finished(detail::TaskState<T>* raw) {
      auto it = std::find_if(running.begin(), running.end(), [raw](const auto& e) { return e.state.get() == raw; });
      if (it == running.end()) return;
      ready.push_back(std::move(*it));
      running.erase(it);
      cond.notify_all();
    }
  };

  std::shared_ptr<Core> core_;
};

}  // namespace tavik::async
