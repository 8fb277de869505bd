#pragma once
// The Agent View inside the interface: opening it over the background jobs and the session's
// in-process agents (`tasks`: the session's task registry; null: none listed),
// reloading its rows
// on every pass of the event loop (and keeping the supervisor lease while it is open), and
// carrying out what its keys ask: dispatch, reply, answer a question, rename, pin, reorder, stop,
// respawn, remove, and attach a job's session to this interface; stop an in-process agent or send
// it a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "tui/agent_view/view_keys.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/prompt_withdrawal.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// Opens the view afresh (a view already open is replaced) with the jobs on disk and the session's
// agents, grouped as the configuration says; with `directory_filter` only the jobs of that directory.
void refresh_agent_view_rows(App& app, const coordinator::TaskRegistry* tasks,
                             std::optional<std::string> directory_filter = std::nullopt);

// Lists the jobs again and refreshes the rows; the supervisor lease is written at most every
// two seconds. Nothing when the view is closed.
void refresh_agent_view(App& app, const coordinator::TaskRegistry* tasks, std::uint64_t now_ms);

// What the event loop does after an action.
enum class AgentViewExit : std::uint8_t { Stay, Closed, EndProgram };

// `session` null: nothing that needs the session can be done. `runtime`
// starts the agent that continues an interrupted one (none: interrupting is not possible).
AgentViewExit apply_agent_view_action(App& app, local_session::LocalEngineSession* session, agent_view::Action action,
                                      bool turn_running, std::uint64_t now_ms,
                                      const async::LoopHandle* runtime = nullptr);

// Shift+Enter on the dispatch line: a new job for a fresh session of this interface, which then
// runs the prompt itself as an ordinary turn (so /bg later sends it back to the background). The
// view is closed and the prompt to start is returned; none when the dispatch was refused, the
// reason being on the view's status line. A prompt that chose a repository below this directory
// ("@backend fix it") cannot run in this interface's session: it is queued for the supervisor in
// that repository, as Enter would, and none is returned, the status line naming the job.
struct AttachedDispatch {
  std::string job_id;
  std::string prompt;
  std::vector<protocol::StoredPastedContent> images;  // sent with the prompt
  // What an interrupt before any answer puts in the composer (see `dispatch_line_to_restore`).
  RestoreComposer typed;
};
std::optional<AttachedDispatch> dispatch_attached(App& app, local_session::LocalEngineSession* session,
                                                  const agent_view::Action& action, bool turn_running);

// The dispatch line as the composer takes it back: the text as the user wrote it, not the prompt
// the dispatch ran (which joins its lines with single spaces and drops the words that chose the
// agent), with the images it named as the composer's pastes, the cursor at its end. An image the
// text no longer names, as with a picture sent on its own, gets its marker after the text: the
// composer sends only the images its text names, and one it holds unseen would be lost.
RestoreComposer dispatch_line_to_restore(std::string_view line, std::vector<protocol::StoredPastedContent> images);

}  // namespace tavik::tui::runner
