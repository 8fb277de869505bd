/*
 * Hands session updates to a channel without waiting for its reader. Both coroutine forms go
 * through send, so a closed channel is handled in one place and callers never see the loss.
 */
#include "session/publisher.hpp"

#include "platform/log/log.hpp"

namespace tavik::session {

void ChannelSessionUpdatePublisher::send(protocol::SessionUpdateParams params) const {
  if (!sender_.send(std::move(params))) {
    log::debug("tavik_acp::publisher",
               "ChannelSessionUpdatePublisher: receiver gone, dropping notification: channel closed");
  }
}

async::Task<void> ChannelSessionUpdatePublisher::publish(protocol::SessionUpdateParams params) {
  send(std::move(params));
  co_return;
}

// The arguments are taken by value so the coroutine owns them until it runs, even after the
// caller's own are gone.
async::Task<void> ChannelSessionUpdatePublisher::publish_update(std::string session_id,
                                                                protocol::SessionUpdate update) {
  send(protocol::SessionUpdateParams{std::move(session_id), std::move(update)});
  co_return;
}

SessionUpdateChannel new_session_update_channel(LoopWaker waker) {
  auto [tx, rx] = waking_channel<protocol::SessionUpdateParams>(std::move(waker));
  return {std::make_shared<ChannelSessionUpdatePublisher>(std::move(tx)), std::move(rx)};
}

}  // namespace tavik::session
