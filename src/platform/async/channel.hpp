#pragma once
// An unbounded multi-producer, single-consumer channel.
//
// - Sender: copyable, usable from any thread. send() never blocks; it returns false (and drops
//   the value) once the receiver is gone or closed. Per-sender order is kept.
// - The channel closes when the last Sender is destroyed; recv() then drains what is left and
//   returns nullopt.
// - Receiver: move-only, used on the loop thread. Cancelling a pending recv() loses nothing:
//   an item is taken only when recv() returns it. Destroying the receiver drops queued items.

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik::async {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_open = true;
  Condition cond;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Any thread. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->cond.notify_all();
    return true;
  }

  // Any thread. True once the receiver is gone or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->cond.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      shut();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { shut(); }

  // Loop thread. The next item, or nullopt once every sender is gone (or close() was called)
  // and the queue is drained. The receiver must outlive the call.
  Task<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      auto seen = state->cond.epoch();
      if (auto polled = poll(*state)) co_return std::move(*polled);
      co_await state->cond.wait(seen);
    }
  }

  // Any thread that owns the receiver. An item if one is queued; nullopt otherwise (see
  // is_closed() to tell "empty for now" from "closed").
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  // True when no item will ever come again: every sender is gone (or close() was called) and
  // the queue is empty.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && (state_->senders == 0 || !state_->receiver_open);
  }

  // Refuses further sends; what is queued can still be received.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
    }
    state_->cond.notify_all();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  // Outer nullopt: nothing yet, wait. Inner nullopt: closed and drained.
  static std::optional<std::optional<T>> poll(detail::ChannelState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (!s.queue.empty()) {
      std::optional<T> v(std::move(s.queue.front()));
      s.queue.pop_front();
      return v;
    }
    if (s.senders == 0 || !s.receiver_open) return std::optional<T>();
    return std::nullopt;
  }

  void shut() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavik::async
