#pragma once
// The in-process bridge between the engine's permission questions and the interface's modal.
// The engine asks through `ChannelPermissionAsker`; each question travels to the interface's
// permission inbox with the one-shot on which its answer goes back, and wakes the event loop.
//
// A question is never lost: whatever drops a `PendingPermission` unanswered (the loop ending,
// the interface closing its inbox) closes its one-shot, and the engine's waiting call then ends
// as a cancellation instead of waiting forever. Answers are built here from the modal's outcome,
// so the wire shape of an answer lives in one place.

#include <memory>
#include <string>
#include <utility>

#include "permissions/client_asker.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/oneshot.hpp"
#include "session/waking_channel.hpp"
#include "tui/input/permission_modal.hpp"

namespace tavik::tui::input {

struct PendingPermission {
  permissions::ClientPermissionRequest request;
  async::OneshotSender<permissions::PermissionResponse> reply;

  // Sends the answer; false when the engine no longer waits. A second answer is dropped.
  bool answer(permissions::PermissionResponse response) { return reply.send(std::move(response)); }
};

class ChannelPermissionAsker final : public permissions::ClientPermissionAsker {
 public:
  ChannelPermissionAsker(session::WakingSender<PendingPermission> inbox, std::string session_id)
      : inbox_(std::move(inbox)), session_id_(std::move(session_id)) {}

  async::Task<Result<permissions::PermissionResponse>> ask(permissions::ClientPermissionRequest request) const override;

  const std::string& session_id() const { return session_id_; }

 private:
  session::WakingSender<PendingPermission> inbox_;
  std::string session_id_;
};

struct PermissionChannel {
  std::shared_ptr<ChannelPermissionAsker> asker;
  async::Receiver<PendingPermission> inbox;
};

// The asker for one engine session and the interface's inbox; `waker` is the event loop's.
PermissionChannel new_permission_channel(std::string session_id, session::LoopWaker waker);

// The engine's answer for a modal outcome that ends the request. Answers to questions allow the
// AskUserQuestion call with the input plus `answers` (question text -> answer text): chosen
// labels joined by ", ", then the free text.
permissions::PermissionResponse response_for(const ModalOutcome& outcome,
                                             const permissions::ClientPermissionRequest& request);

// The modal for a request: the question form for an AskUserQuestion call whose input holds
// questions, else the request's options as a list.
PermissionModal modal_for(const permissions::ClientPermissionRequest& request);

}  // namespace tavik::tui::input
