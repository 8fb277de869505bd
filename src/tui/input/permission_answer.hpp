#pragma once
// The engine's side of the permission modal: the modal built for a request, and the answer
// built from the modal's outcome, so the wire shape of an answer lives in one place. (The
// question travels to the interface and back through the wiring's permission channel; a request
// dropped unanswered there ends as a cancellation.)

#include "permissions/client_asker.hpp"
#include "protocol/enums.hpp"
#include "tui/input/permission_modal.hpp"

namespace tavik::tui::input {

// The engine's answer for a modal outcome that ends the request. Answers to questions allow the
// AskUserQuestion call with the input plus `answers` (question text -> answer text): for a
// multi-select question the chosen labels, then the free text, joined by ", "; for a single-select
// one the first of them.
permissions::PermissionResponse response_for(const ModalOutcome& outcome,
                                             const permissions::ClientPermissionRequest& request);

// The call a request is about as its live row in the transcript shows it: the row's tool name,
// its descriptive title and its raw input (an object when present).
struct LiveToolCall {
  std::string name;
  std::optional<std::string> title;
  std::optional<json::Value> raw_input;
  // The kind the row was drawn by: for any kind but other the row's name is the kind's word
  // ("Edit" for a Write too), not the tool's.
  protocol::ToolKind kind = protocol::ToolKind::Other;
};

// The modal for a request: the question form for an AskUserQuestion call (saying it asks 0
// questions, over the request's options, when its input holds none it can read), else the
// request's options as a list. `live` is the call's live row, when the
// transcript shows one; a request without a tool name takes the row's (else "Tool").
// Its `message` is the one-line body: with a live row, the row's tool (the request's, when the row
// was named by its kind) and what it does
// (`Probe(a=5, b=[1,2])`, `SendMessage(→ reviewer: done)`, the title when the call has no
// arguments to show); without one, the tool and its arguments (`Bash(command="ls")`), or the
// engine's message when the call has no object input.
PermissionModal modal_for(const permissions::ClientPermissionRequest& request,
                          const std::optional<LiveToolCall>& live = std::nullopt);

// An object's members as `key=value` in byte order of the keys, joined by ", ". A string value is
// quoted with its quotes, backslashes, control and format characters escaped (\n, \t, \e, \u0085,
// \u202e ...), so a line break, an escape sequence or a hidden or reordering character in an
// argument cannot make the line the user approves look like something else; the call's input
// itself is not changed. Other values are compact JSON.
std::string format_json_object_arguments(const json::Value& object);

// `text` with its control characters (C0, DEL and C1), line and paragraph separators and format
// characters escaped as in an argument, unquoted.
std::string escape_control_characters(std::string_view text);

}  // namespace tavik::tui::input
