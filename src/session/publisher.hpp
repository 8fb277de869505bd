#pragma once
// The road of session updates from a turn to its front end.
//
// `SessionUpdatePublisher` is what the engine calls for every update of a turn; the returned
// operation sends when it first runs (dropping it unrun sends nothing), never waits for the
// receiver and never fails. `ChannelSessionUpdatePublisher` puts each update on one unbounded
// channel whose receiving end the front end drains (the protocol server's message loop writes
// each as a `session/update` notification). Updates published one after another by one task
// arrive in that order. When the receiver is gone an update is dropped with a debug line.

#include <memory>
#include <string>

#include "session/waking_channel.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/session_update.hpp"

namespace tavik::session {

class SessionUpdatePublisher {
 public:
  virtual ~SessionUpdatePublisher() = default;
  virtual async::Task<void> publish(protocol::SessionUpdateParams params) = 0;
  virtual async::Task<void> publish_update(std::string session_id, protocol::SessionUpdate update) = 0;
};

using SharedSessionUpdatePublisher = std::shared_ptr<SessionUpdatePublisher>;

class ChannelSessionUpdatePublisher final : public SessionUpdatePublisher {
 public:
  explicit ChannelSessionUpdatePublisher(WakingSender<protocol::SessionUpdateParams> sender)
      : sender_(std::move(sender)) {}

  async::Task<void> publish(protocol::SessionUpdateParams params) override;
  async::Task<void> publish_update(std::string session_id, protocol::SessionUpdate update) override;

  // The same as publish, at once, from any thread (for callers outside a coroutine).
  void send(protocol::SessionUpdateParams params) const;

 private:
  WakingSender<protocol::SessionUpdateParams> sender_;
};

struct SessionUpdateChannel {
  std::shared_ptr<ChannelSessionUpdatePublisher> publisher;
  async::Receiver<protocol::SessionUpdateParams> receiver;
};

// A fresh channel: the publisher over its sending end, and its receiving end. Sends also wake
// `waker` (the message loop's), when given.
SessionUpdateChannel new_session_update_channel(LoopWaker waker = nullptr);

}  // namespace tavik::session
