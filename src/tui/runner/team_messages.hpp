#pragma once
// Teammates' messages to the lead while no turn runs: the loop reads the lead's inbox (marking
// what it takes read), answers a teammate's plan approval request with an approval, shows each
// message as a teammate row and keeps its text for the turn that takes them to the model. While
// a turn runs the engine reads the inbox itself, before each request.
//
//   drain_lead_inbox(app, "alpha", now_ms);   // rows pushed, app.pending_teammate_messages filled
//
// A teammate's own lifecycle messages (its shutdown approved, its termination) are read and
// dropped: nobody needs to see them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/team_mailbox.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// What a message is, by the string `type` of its text when the text is a JSON object.
enum class TeamMessageKind : std::uint8_t { PlanApprovalRequest, ShutdownApproved, TeammateTerminated, IdleNotification, Regular };
TeamMessageKind classify_team_message(std::string_view text);

// `<teammate-message teammate_id="…" summary="…" color="…">text</teammate-message>`, the two
// optional attributes only when the message has them; the text with `&`, `<` and `>` escaped.
std::string render_teammate_message(const tasks::MailboxMessage& message);

// The automatic approval of a plan approval request whose text carries a string `requestId`:
// the compact JSON answer (keys in byte order); none for a request without one.
std::optional<std::string> plan_approval_answer(std::string_view request_text, std::uint64_t now_ms);

// Reads and handles the lead's unread messages of `team`. A failed read is logged and leaves the
// messages unread, to be tried again; a failed approval answer is dropped silently.
void drain_lead_inbox(App& app, std::string_view team, std::uint64_t now_ms);

}  // namespace tavik::tui::runner
