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

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/prompt_turn.hpp"
#include "tui/wiring/tui_session.hpp"

namespace tavik::tui::runner {

struct DetachedTurn {
  std::string job_id;
  std::string session_id;
  // The turn's permission questions, for the task that keeps the job.
  async::Sender<wiring::PermissionInbound> questions;
  // Raised by that task once the turn has ended and its end is recorded.
  std::shared_ptr<std::atomic<bool>> ended;
};

// Lives for the whole run of the interface (across its view switches).
struct DetachedTurns {
  std::vector<DetachedTurn> turns;
  // Questions of the interface's own session taken from the inbox while sorting out those of
  // detached turns; they are shown before anything newer.
  std::deque<wiring::PermissionInbound> held;
};

// Moves the running turn into a job: `active` is emptied, the session gets fresh update plumbing
// and a new session id. `follow_up`: text to run in a worker once the turn ends. Returns the job's
// id; on failure the turn stays where it was.
Result<std::string> detach_running_turn(App& app, wiring::TuiEngineSession& session,
                                        std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                        const async::LoopHandle& loop, std::optional<std::string> follow_up);

// Hands a question of a detached turn to it; gives back a question of the interface's session.
std::optional<wiring::PermissionInbound> route_question(DetachedTurns& detached, wiring::PermissionInbound question);

// Forgets turns whose end is recorded.
void drop_ended_turns(DetachedTurns& detached);

// The job whose detached turn still runs in this process, by id.
bool runs_detached_here(const DetachedTurns& detached, const std::string& job_id);

// "backgrounded running session as <id>; still running".
std::string detached_status_text(const std::string& job_id);

// The interface is ending while turns still run in it: their jobs are recorded as failed ("the
// terminal running this turn closed before it ended") rather than left for the next listing to
// find their process gone. Returns the ids of those jobs.
std::vector<std::string> abandon_detached_turns(DetachedTurns& detached);

}  // namespace tavik::tui::runner
