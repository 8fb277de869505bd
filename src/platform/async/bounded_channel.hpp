#pragma once
// A bounded single-producer, single-consumer channel, for a producer that must slow down to its
// reader's pace (a stream of model events read by one turn):
//
//   auto [tx, rx] = async::bounded_channel<Event>(64);
//   if (!co_await tx.send(event)) return;   // the reader is gone: stop producing
//   while (auto event = co_await rx.recv()) ...
//
// - send() waits while the channel holds `capacity` items; it returns false (and drops the item)
//   once the receiver is gone.
// - Destroying the sender closes the channel: recv() drains what is left, then returns nullopt.
// - Destroying the receiver drops what is queued and wakes a waiting sender.
// Both ends wait on the loop thread; the state they share is guarded, so either end may be
// dropped on any thread.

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
struct BoundedState {
  explicit BoundedState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity;
  bool sender_open = true;
  bool receiver_open = true;
  Condition cond;
};
}  // namespace detail

template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
  BoundedSender(BoundedSender&&) noexcept = default;
  BoundedSender& operator=(BoundedSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BoundedSender(const BoundedSender&) = delete;
  BoundedSender& operator=(const BoundedSender&) = delete;
  ~BoundedSender() { close(); }

  // Waits for room; false when the receiver is gone (the item is dropped).
  Task<bool> send(T item) {
    auto state = state_;
    if (!state) co_return false;
    for (;;) {
      auto seen = state->cond.epoch();
      {
        std::lock_guard guard(state->mutex);
        if (!state->receiver_open) co_return false;
        if (state->queue.size() < state->capacity) {
          state->queue.push_back(std::move(item));
          break;
        }
      }
      co_await state->cond.wait(seen);
    }
    state->cond.notify_all();
    co_return true;
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard guard(state_->mutex);
    return !state_->receiver_open;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->mutex);
      state_->sender_open = false;
    }
    state_->cond.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state) : state_(std::move(state)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BoundedReceiver(const BoundedReceiver&) = delete;
  BoundedReceiver& operator=(const BoundedReceiver&) = delete;
  ~BoundedReceiver() { close(); }

  // The next item, or nullopt once the sender is gone and the queue is drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      auto seen = state->cond.epoch();
      {
        std::unique_lock guard(state->mutex);
        if (!state->queue.empty()) {
          T item = std::move(state->queue.front());
          state->queue.pop_front();
          guard.unlock();
          state->cond.notify_all();  // room for the sender
          co_return std::optional<T>(std::move(item));
        }
        if (!state->sender_open) co_return std::nullopt;
      }
      co_await state->cond.wait(seen);
    }
  }

 private:
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->queue);
    }
    state_->cond.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::BoundedState<T>> state_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::BoundedState<T>>(capacity);
  return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

}  // namespace tavik::async
