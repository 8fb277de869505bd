#pragma once
// An unbounded channel whose sends also wake one shared loop condition, so a single consumer can
// wait for "anything new on any of my channels" and then poll them in its own priority order.

#include <memory>
#include <utility>

#include "platform/async/channel.hpp"
#include "platform/async/condition.hpp"

namespace tavik::session {

using LoopWaker = std::shared_ptr<async::Condition>;

inline LoopWaker make_loop_waker() { return std::make_shared<async::Condition>(); }

template <class T>
class WakingSender {
 public:
  WakingSender(async::Sender<T> sender, LoopWaker waker) : sender_(std::move(sender)), waker_(std::move(waker)) {}

  // Any thread; never blocks. False (value dropped) once the receiver is gone.
  bool send(T value) const {
    const bool sent = sender_.send(std::move(value));
    if (sent && waker_) waker_->notify_all();
    return sent;
  }
  bool is_closed() const { return sender_.is_closed(); }

 private:
  async::Sender<T> sender_;
  LoopWaker waker_;
};

template <class T>
std::pair<WakingSender<T>, async::Receiver<T>> waking_channel(LoopWaker waker) {
  auto [tx, rx] = async::channel<T>();
  return {WakingSender<T>(std::move(tx), std::move(waker)), std::move(rx)};
}

}  // namespace tavik::session
