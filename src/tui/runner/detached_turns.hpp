#pragma once
// A running prompt turn moved to the background (/bg or Ctrl+Z while it runs): the turn is not
// stopped. It goes on inside this process, its session becomes a job that runs "in this
// terminal", and the interface starts a fresh session with the Agent View open. A task on the
// runtime keeps the job true while the turn lives: it copies the turn's session updates into the
// job's events, records each permission question as the job's waiting question and hands the
// turn the answer given in the Agent View, ends the turn when the job is stopped, and records the
// end (idle, queued for a follow-up, or failed). The turn's session stays held by this process
// until then, so no other front end opens it meanwhile.
//
// The engine asks the turn's questions through the interface's one permission inbox; the loop
// tells them apart by session id and hands each to its turn.

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "background/job_state.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "tui/runner/resume_selection.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// How the interface asks the task that keeps a job for its turn back (see `adopt_detached_turn`).
struct TurnHandback;

struct DetachedTurn {
  std::string job_id;
  std::string session_id;
  // The turn's permission questions, for the task that keeps the job.
  async::Sender<local_session::PermissionInbound> questions;
  // Raised by that task once the turn has ended and its end is recorded.
  std::shared_ptr<std::atomic<bool>> ended;
  std::shared_ptr<TurnHandback> handback;
  // What the screen showed of the session when it was left, for an attach to show again.
  std::shared_ptr<ShownTranscript> shown;
};

// Lives for the whole run of the interface (across its view switches).
struct DetachedTurns {
  std::vector<DetachedTurn> turns;
  // Questions of the interface's own session taken from the inbox while sorting out those of
  // detached turns; they are shown before anything newer.
  std::deque<local_session::PermissionInbound> held;
};

// Moves the running turn into a job: `active` is emptied, the session gets fresh update plumbing
// and a new session id. `follow_up`: text to run in a worker once the turn ends. Returns the job's
// id; on failure the turn stays where it was.
Result<std::string> detach_running_turn(App& app, local_session::LocalEngineSession& session,
                                        std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                        const async::LoopHandle& loop, std::optional<std::string> follow_up);

// Hands a question of a detached turn to it; gives back a question of the interface's session.
std::optional<local_session::PermissionInbound> route_question(DetachedTurns& detached,
                                                               local_session::PermissionInbound question);

// Forgets turns whose end is recorded.
void drop_ended_turns(DetachedTurns& detached);

// The turn of the job, by id, while it still runs in this process; null otherwise.
const DetachedTurn* detached_turn_of(const DetachedTurns& detached, const std::string& job_id);

// The job of a turn that still runs here, attached: the turn comes back to the front as if it had
// never left. The task that kept the job lets go of it, the job becomes an attached session's job
// again (idle, no worker, no waiting question), and the interface switches to the turn's session:
// its conversation so far on screen, the turn's further output streaming in, the turn as the
// running prompt (Esc stops it), and the question it waits on in the permission modal (answered
// with no choice when another question is open). Nothing is signalled, stopped or started again.
// Refused, with the reason, when a prompt runs here already, the turn has just ended, or the job
// no longer belongs to it; the turn then keeps running in the background.
struct AdoptedJob {
  background::JobState job;  // as it is now
  background::JobStatus was = background::JobStatus::Running;
  // A follow-up the job held for after the turn: the interface runs it next, with its images.
  std::optional<std::string> follow_up;
  std::vector<protocol::StoredPastedContent> follow_up_images;
};
Result<AdoptedJob> adopt_detached_turn(App& app, local_session::LocalEngineSession& session,
                                       std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                       const std::string& job_id);

// "Attached background job <id> (<name>). Recap from agent view: <status> — <summary>"; with no
// summary, "No summary was recorded while this job was detached." stands in its place.
std::string attach_recap_text(const std::string& job_id, const std::string& name, std::string_view status,
                              const std::optional<std::string>& summary);

// "backgrounded running session as <id>; still running".
std::string detached_status_text(const std::string& job_id);

// The interface is ending while turns still run in it: their jobs are recorded as failed ("the
// terminal running this turn closed before it ended") rather than left for the next listing to
// find their process gone. Returns the ids of those jobs.
std::vector<std::string> abandon_detached_turns(DetachedTurns& detached);

}  // namespace tavik::tui::runner
