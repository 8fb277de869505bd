#pragma once
// The engine's side of the permission modal: the modal built for a request, and the answer
// built from the modal's outcome, so the wire shape of an answer lives in one place. (The
// question travels to the interface and back through the wiring's permission channel; a request
// dropped unanswered there ends as a cancellation.)

#include "permissions/client_asker.hpp"
#include "tui/input/permission_modal.hpp"

namespace tavik::tui::input {

// The engine's answer for a modal outcome that ends the request. Answers to questions allow the
// AskUserQuestion call with the input plus `answers` (question text -> answer text): chosen
// labels joined by ", ", then the free text.
permissions::PermissionResponse response_for(const ModalOutcome& outcome,
                                             const permissions::ClientPermissionRequest& request);

// The modal for a request: the question form for an AskUserQuestion call whose input holds
// questions, else the request's options as a list.
PermissionModal modal_for(const permissions::ClientPermissionRequest& request);

}  // namespace tavik::tui::input
