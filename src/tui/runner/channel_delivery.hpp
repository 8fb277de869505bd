#pragma once
// Channel messages that approved MCP servers push into the session reach the model as turns of
// their own. While no turn runs, the loop collects what the servers queued since its last look;
// when nothing else waits to be sent, the collected texts go out together as one turn.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coordinator/escalation_registry.hpp"
#include "coordinator/task_registry.hpp"

#include "mcp/client.hpp"
#include "session/prompt_executor.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// Appends the messages queued since the last call, oldest first. No client: nothing.
void collect_channel_messages(App& app, mcp::McpClient* client);

// The text of the delivery turn: the waiting channel messages, then the waiting teammates'
// messages, joined with a blank line, and both lists emptied; none when nothing waits or a typed
// prompt is queued (it goes first and carries them).
std::optional<std::string> take_channel_delivery(App& app);

// Background agents that ended and questions background workers wait on reach the model, while
// the interface waits, as a turn of their own: the task notifications, then the
// `<question-escalation>` blocks, a blank line between neighbours; none when nothing new is due
// or a typed prompt is queued (it carries them). Each is sent once: the sets keep the task and
// escalation ids already handed to a turn (the engine marks them delivered when it has run; one
// that failed hands them back, leave_for_retry).
struct SentNotices {
  std::set<std::string> tasks;
  std::set<std::string> escalations;
};
std::optional<std::string> take_background_notices(App& app, const coordinator::TaskRegistry* registry,
                                                   const coordinator::EscalationRegistry* escalations,
                                                   SentNotices& sent);

// The tasks whose notifications are due now: a turn starting now takes them to the model with
// its prompt.
std::set<std::string> due_notice_tasks(const coordinator::TaskRegistry* registry);

// What a turn dispatched now takes to the model beside its prompt: the ids of the due task
// notifications and of the pending questions, in registry order.
struct CarriedNotices {
  std::vector<std::string> tasks;
  std::vector<std::string> escalations;
  bool empty() const { return tasks.empty() && escalations.empty(); }
};
CarriedNotices carried_notices(const coordinator::TaskRegistry* registry,
                               const coordinator::EscalationRegistry* escalations);

// A turn that ended without delivering what it carried (it failed, or its task went away without
// an outcome: `outcome` none) left it due in the registries; its ids leave `sent`, so that it is
// taken again for a turn of its own. True when the turn carried anything and did not deliver it.
bool leave_for_retry(SentNotices& sent, const CarriedNotices& carried,
                     const std::optional<session::PromptTurnOutcome>& outcome);
// The notifications that wait for the running turn to end: due, neither carried by it (`carried`,
// the tasks due when it started) nor handed to a turn before.
std::vector<std::string> waiting_notices(const coordinator::TaskRegistry* registry, const SentNotices& sent,
                                         const std::set<std::string>& carried);

}  // namespace tavik::tui::runner
