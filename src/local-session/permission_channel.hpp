#pragma once
// The road of a permission question from the engine to the front end that holds the session (the
// terminal interface, or a job's worker): the engine's channel broker puts each question on its
// inbox; the session wiring answers the inbox through `ChannelPermissionAsker` (behind the
// Notification hooks and the memory of "allow always" answers), which puts the question with a
// one-shot answer slot on an unbounded channel; the front end's loop takes questions from the
// receiving end (the permission inbox) without waiting, shows one at a time, and answers through
// the slot.
//
// An answer slot dropped unanswered (the front end ended) ends the engine's wait with
// "permission response dropped"; Esc answers with a cancellation ("permission request
// cancelled"). The engine treats both as a rejection.

#include <memory>

#include "permissions/client_asker.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/oneshot.hpp"

namespace tavik::local_session {

struct PermissionInbound {
  permissions::ClientPermissionRequest request;
  async::OneshotSender<Result<permissions::PermissionResponse>> reply;
};

class ChannelPermissionAsker final : public permissions::ClientPermissionAsker {
 public:
  explicit ChannelPermissionAsker(async::Sender<PermissionInbound> sender) : sender_(std::move(sender)) {}
  async::Task<Result<permissions::PermissionResponse>> ask(permissions::ClientPermissionRequest request) const override;

 private:
  async::Sender<PermissionInbound> sender_;
};

struct PermissionChannel {
  std::shared_ptr<const ChannelPermissionAsker> asker;
  async::Receiver<PermissionInbound> inbox;
};

PermissionChannel new_permission_channel();

}  // namespace tavik::local_session
