#pragma once
// Showing one in-process agent of the session (a sub-agent or a teammate) in place of the main
// session: its conversation fills the transcript area, the composer invites a message to it, and
// text sent from the composer goes to it. The view follows the registry; when the agent ends the
// main session comes back with a line saying so, and when its task vanishes it comes back
// without one. Each agent's last built conversation is kept for the run.
//
//   attach_agent_transcript(app, registry, "a1");  // false (nothing changed) unless a1 is a live agent
//   refresh_attached_agent(app, &registry);        // every pass of the event loop
//   detach_agent_transcript(app, &registry);       // back to the main session
//
// The inline interface leaves its finished rows in the terminal's scrollback, which cannot be
// swapped out, so it never attaches.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/task_registry.hpp"
#include "platform/base/error.hpp"
#include "protocol/history_entry.hpp"
#include "tui/app/app.hpp"

namespace tavik::tui::runner {

// The main session's placeholder is `kMainPlaceholder`; "Message <description>" while an agent is shown.

bool attach_agent_transcript(App& app, coordinator::TaskRegistry& registry, const std::string& id);

// Back to the main session (its transcript as it was); the agent's view is kept. Safe to call
// with nothing attached.
void detach_agent_transcript(App& app, const coordinator::TaskRegistry* registry);

void refresh_attached_agent(App& app, coordinator::TaskRegistry* registry);

// True when the attachment ended because the agent finished (the main session is back, with the
// line that says so) or its task is gone; callers then send it nothing.
bool detach_if_agent_finished(App& app, coordinator::TaskRegistry* registry);

// Enter on the agent footer: its first row brings the main session back, another shows that
// agent's conversation; the footer keeps the focus only when the agent could not be shown.
void open_selected_session_row(App& app, coordinator::TaskRegistry* registry, bool main_idle);

// Starts the agent that replaces `agent_id` and carries on with `instruction`; answers its task
// id, or the message that says why it could not start.
using ContinueAgent = std::function<Result<std::string>(const std::string& agent_id, std::string_view instruction)>;

// The composer's text, with the images pasted with it, while an agent is shown: it is queued for
// the agent (a local agent gets the images too; a teammate's queue holds text only, so images
// for one are refused rather than lost), or "/interrupt <instruction>" (or "/redirect") replaces
// the agent with one that carries on, which is then the agent shown. Each refusal is an error
// line in the transcript; an agent that has ended takes nothing and the main session comes back,
// saying so.
void send_to_attached_agent(App& app, coordinator::TaskRegistry& registry, std::string_view text,
                            const std::vector<protocol::StoredPastedContent>& images,
                            const ContinueAgent& continue_agent);

}  // namespace tavik::tui::runner
