#pragma once
// A one-shot: one value handed from any thread to one receiver.
//
// - OneshotSender::send(v) works from any thread, once; false when the receiver is gone.
//   Dropping the sender unsent closes the one-shot: the receiver gets nullopt.
// - OneshotReceiver::recv() waits on the loop thread; cancelling it leaves the value in place.
//   try_recv() polls from any thread that owns the receiver (the terminal interface polls once
//   per frame).

#include "platform/async/condition.hpp"
#include "platform/async/runtime.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik::async {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_open = true;
  Condition cond;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { finish(); }

  // Any thread; the first call only. False (value dropped) when the receiver is gone or the
  // value was already sent.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (state->receiver_open) {
        state->value.emplace(std::move(value));
        delivered = true;
      }
    }
    state->cond.notify_all();
    return delivered;
  }

  // True once the receiver is gone (nobody will read a value).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void finish() {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
    }
    state->cond.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      shut();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { shut(); }

  // Loop thread. The value, or nullopt when the sender was dropped unsent (or the value was
  // already taken). The receiver must outlive the call.
  Task<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      auto seen = state->cond.epoch();
      {
        std::unique_lock lock(state->mutex);
        if (state->value || state->sender_done) {
          std::optional<T> out = std::move(state->value);
          state->value.reset();
          lock.unlock();
          co_return out;
        }
      }
      co_await state->cond.wait(seen);
    }
  }

  // Any thread that owns the receiver. The value once it has arrived (taken: later calls give
  // nullopt); nullopt while pending. See is_closed().
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }

  // True when no value will come: the sender was dropped unsent, or the value has been taken.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->sender_done && !state_->value;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void shut() {
    auto state = std::move(state_);
    if (!state) return;
    std::optional<T> dropped;
    std::lock_guard lock(state->mutex);
    state->receiver_open = false;
    dropped.swap(state->value);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tavik::async
