#pragma once
// /bg, /background and Ctrl+Z on an idle session: the session becomes a background job (or its
// job is made idle again), and the interface goes on in a fresh session with the Agent View open.

#include <optional>
#include <string>
#include <vector>

#include "background/job_attach.hpp"
#include "background/job_state.hpp"
#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// The launch settings a job made from this interface's session runs with: the session's
// command-line choices, with the provider, model, effort and permission mode it has now. Before
// the session is wired (null) only the interface's own choices are known.
background::RuntimeFields job_runtime_fields(const App& app, const local_session::LocalEngineSession* session);

// A queued prompt's images as a job's record keeps them, under the numbers they were pasted under.
std::vector<background::ImageAttachment> queued_job_images(const std::vector<protocol::StoredPastedContent>& pasted);

// The shell commands ("!" lines) waiting in the queue, which stay with this terminal when its
// session goes to a job: they are the user's own commands for the shell here, and a job would
// only read them to its model as words that nothing runs.
struct ShellCommandsKeptHere {
  std::vector<std::string> lines;
  std::vector<std::vector<protocol::StoredPastedContent>> pasted;
};
ShellCommandsKeptHere queued_shell_commands(const App& app);
// The fresh session's queue becomes those commands, held: they waited for a turn that now goes on
// in the job, so none starts on its own ahead of that turn's end; Up takes one back into the
// composer in bash mode, to run or edit here.
void keep_shell_commands_here(App& app, ShellCommandsKeptHere kept);

// The session with no turn running goes to its job: the one this interface is attached to, else
// the session's own, else a new one named after it. A follow-up text is the job's next prompt, which
// a worker runs in the same session, after the prompts that wait in the interface's queue (held
// after an interrupt), which go along with their images; queued shell commands stay here, held.
// The job is queued only once the session is let go. On success the interface is on a fresh
// session, attached to nothing, and the Agent View's status line names the job; a failure to
// hand it over is an error line and the session stays. A follow-up the job could not queue is an
// error line on the fresh session, the prompts that waited back in its queue, held.
void detach_idle_session(App& app, local_session::LocalEngineSession& session, std::optional<std::string> follow_up,
                         const coordinator::TaskRegistry* tasks);

// A reply the attached job held and never ran (background::mark_detached_idle) is this session's
// next prompt, as if typed: it runs once nothing else does.
void queue_reply_from_job(App& app, std::optional<background::WaitingReply> reply);

}  // namespace tavik::tui::runner
