#include "tui/runner/detached_turns.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "background/detached_answers.hpp"
#include "background/detach.hpp"
#include "background/detached_turn.hpp"
#include "background/job_commands.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/permission_question.hpp"
#include "background/progress_line.hpp"
#include "config/config_dir.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/session_update.hpp"
#include "session/queued_input.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui::runner {
namespace {

namespace bg = background;

constexpr std::string_view kTarget = "tavik::tui::runner::detach";
constexpr auto kPass = std::chrono::milliseconds(100);
constexpr auto kStopCheckEvery = std::chrono::seconds(1);

// What the task that keeps a detached turn's job owns.
struct Keeper {
  std::filesystem::path config_dir;
  std::string job_id;
  std::string session_id;
  std::string prompt_text;
  async::Receiver<protocol::SessionUpdateParams> updates;
  async::Receiver<wiring::PermissionInbound> questions;
  async::OneshotReceiver<session::PromptTurnOutcome> outcome;
  async::InterruptSignal interrupt;
  std::shared_ptr<session::ActiveSessionLock> lock;
  std::shared_ptr<session::SessionRegistry> registry;
  std::shared_ptr<std::atomic<bool>> ended;
  // The interface's file history, which keeps backing this turn's changes up in its own session.
  std::shared_ptr<session::FileHistoryTracker> file_history;
};

void warn(const Keeper& k, std::string_view what, const Error& e) {
  log::warn(kTarget, std::string(what), {{"job_id", k.job_id}, {"error", e.message()}});
}

// The turn's updates waiting on its channel.
std::vector<protocol::SessionUpdateParams> take_updates(Keeper& k) {
  std::vector<protocol::SessionUpdateParams> batch;
  while (auto update = k.updates.try_recv()) batch.push_back(std::move(*update));
  return batch;
}

// The batch goes to the job's event log in one append and, while the turn runs, its progress to
// the summary.
Status append_updates(const std::filesystem::path& dir, const std::string& id,
                      const std::vector<protocol::SessionUpdateParams>& batch) {
  return bg::record_session_updates(dir, id, batch);
}

// How the turn ended, as the job records it: none for a finished turn, else the error text.
std::optional<std::string> failure_of(const std::optional<session::PromptTurnOutcome>& outcome) {
  if (!outcome) return "prompt executor failed: prompt executor closed without a result";
  if (const auto* reason = std::get_if<session::TurnStopReason>(&outcome->value)) {
    if (*reason == session::TurnStopReason::Cancelled) return "prompt turn was cancelled";
    return std::nullopt;
  }
  return std::get<session::PromptExecutorError>(outcome->value).display();
}

async::Task<void> keep_job(Keeper k) {
  std::optional<wiring::PermissionInbound> pending;
  std::uint64_t pending_query = 0;
  std::uint64_t next_query = 1;
  bool stopped = false;
  auto next_stop_check = std::chrono::steady_clock::now() + kStopCheckEvery;
  std::optional<std::optional<session::PromptTurnOutcome>> ended;
  for (;;) {
    if (auto batch = take_updates(k); !batch.empty()) {
      Status st = co_await async::blocking(
          [dir = k.config_dir, id = k.job_id, batch = std::move(batch)] { return append_updates(dir, id, batch); });
      if (!st) warn(k, "failed to append detached background update", st.error());
    }
    if (ended) break;

    // One question at a time: an answer left in this process's answer table goes to the turn.
    if (pending) {
      const bg::DetachedAnswerPoll poll = bg::poll_detached_answer(k.job_id, pending_query);
      if (poll.state != bg::DetachedAnswerPoll::State::Waiting || stopped) {
        const bool answered = poll.state == bg::DetachedAnswerPoll::State::Answered && !stopped;
        std::string label = answered ? pending->request.tool_name : std::string("permission");
        pending->reply.send(answered ? permissions::PermissionResponse::selected(poll.option_id)
                                     : permissions::PermissionResponse::cancel());
        pending.reset();
        Status st = co_await async::blocking([dir = k.config_dir, id = k.job_id, q = pending_query, label] {
          return bg::record_detached_answer(dir, id, q, label);
        });
        if (!st) warn(k, "failed to mark detached background permission answered", st.error());
      }
    }
    if (!pending) {
      if (auto question = k.questions.try_recv()) {
        if (stopped) {
          question->reply.send(permissions::PermissionResponse::cancel());
        } else {
          pending_query = next_query++;
          bg::expect_detached_answer(k.job_id, pending_query);
          Status st = co_await async::blocking([dir = k.config_dir, id = k.job_id, q = pending_query,
                                                request = question->request] {
            return bg::record_permission_question(dir, id, request, q);
          });
          if (!st) warn(k, "failed to mark detached background permission requested", st.error());
          pending = std::move(*question);
        }
      }
    }

    // A stop from the Agent View or `tavik stop` ends the turn here.
    if (!stopped && std::chrono::steady_clock::now() >= next_stop_check) {
      next_stop_check = std::chrono::steady_clock::now() + kStopCheckEvery;
      auto job = co_await async::blocking([dir = k.config_dir, id = k.job_id] { return bg::read_job_state(dir, id); });
      if (job && job->status == bg::JobStatus::Stopped) {
        stopped = true;
        k.interrupt.raise();
        continue;
      }
    }

    if (auto value = k.outcome.try_recv()) {
      ended.emplace(std::move(*value));
      continue;  // the updates sent before the end go first
    }
    if (k.outcome.is_closed()) {
      ended.emplace(std::nullopt);
      continue;
    }
    co_await async::sleep(kPass);
  }

  if (pending) pending->reply.send(permissions::PermissionResponse::cancel());
  while (auto question = k.questions.try_recv()) question->reply.send(permissions::PermissionResponse::cancel());
  // The session is let go before the end is recorded: the worker that runs a follow-up, an
  // attach or another front end may open it as soon as the job says the turn is over.
  if (k.file_history) k.file_history->end_session_prompt(k.session_id);
  k.registry->remove_session(k.session_id);
  k.lock.reset();
  const std::optional<std::string> failure = failure_of(*ended);
  const std::string summary =
      k.prompt_text.empty() ? std::string("turn completed") : bg::completion_summary_line(k.prompt_text);
  Status st = co_await async::blocking([dir = k.config_dir, id = k.job_id, failure, summary] {
    return failure ? bg::fail_detached_turn(dir, id, *failure) : bg::complete_detached_turn(dir, id, summary);
  });
  if (!st) {
    warn(k, failure ? "failed to fail detached background job" : "failed to complete detached background job",
         st.error());
  }
  k.ended->store(true);
}

}  // namespace

Result<std::string> detach_running_turn(App& app, wiring::TuiEngineSession& session,
                                        std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                        const async::LoopHandle& loop, std::optional<std::string> follow_up) {
  if (!active) return Error("no prompt is running");
  if (follow_up && text::trim(*follow_up).empty()) follow_up.reset();
  const std::filesystem::path dir = config::resolve_config_dir();
  bg::RunningDetach d;
  d.session_id = session.session_id;
  d.cwd = session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir;
  d.runtime = job_runtime_fields(app);
  // A follow-up names the job and is its prompt; without one the job is the session's.
  d.prompt = follow_up ? *follow_up : bg::session_job_prompt(session.session_id);
  d.name = follow_up ? *follow_up : bg::session_job_name(session.session_id);
  d.pending_prompt = follow_up;
  auto job = bg::detach_running_session(dir, d);
  if (!job) return std::move(job).error();

  // Prompts typed for the running turn that it has not taken yet run after it, in the job.
  std::vector<std::string> waiting;
  if (auto queue = session.registry->queued_input(session.session_id)) {
    app.queued_prompt_ids.resize(app.queued_prompts.size());
    for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
      const std::string& id = app.queued_prompt_ids[i];
      if (id.empty() || queue->withdraw(id)) waiting.push_back(app.queued_prompts[i]);
    }
  }
  if (!waiting.empty()) {
    std::string text;
    for (auto& w : waiting) text += (text.empty() ? "" : "\n\n") + w;
    if (auto st = bg::deliver_reply(dir, job->job_id, text); !st)
      log::warn(kTarget, "failed to hand queued prompts to the detached turn", {{"error", st.error().message()}});
  }

  auto [question_sender, question_receiver] = async::channel<wiring::PermissionInbound>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Keeper keeper{dir,
                job->job_id,
                session.session_id,
                active->prompt_text,
                std::move(session.updates),
                std::move(question_receiver),
                std::move(active->outcome),
                active->interrupt,
                session.active_lock,
                session.registry,
                ended,
                session.file_history};
  auto fresh = session::new_session_update_channel();
  session.updates = std::move(fresh.receiver);
  session.publisher = std::move(fresh.publisher);
  active.reset();
  detached.turns.push_back(DetachedTurn{job->job_id, session.session_id, std::move(question_sender), ended});
  (void)loop.spawn(keep_job(std::move(keeper)));

  state::clear_segments(app.transcript.segments);
  app.busy = false;
  start_new_session(app, session, true);
  return job->job_id;
}

std::optional<wiring::PermissionInbound> route_question(DetachedTurns& detached, wiring::PermissionInbound question) {
  for (auto& turn : detached.turns) {
    if (turn.session_id != question.request.session_id) continue;
    // A turn whose end is being recorded takes no question: the engine's wait ends unanswered.
    (void)turn.questions.send(std::move(question));
    return std::nullopt;
  }
  return question;
}

void drop_ended_turns(DetachedTurns& detached) {
  std::erase_if(detached.turns, [](const DetachedTurn& t) { return t.ended->load(); });
}

bool runs_detached_here(const DetachedTurns& detached, const std::string& job_id) {
  return std::any_of(detached.turns.begin(), detached.turns.end(),
                     [&](const DetachedTurn& t) { return t.job_id == job_id && !t.ended->load(); });
}

std::vector<std::string> abandon_detached_turns(DetachedTurns& detached) {
  std::vector<std::string> ids;
  const std::filesystem::path dir = config::resolve_config_dir();
  for (const auto& turn : detached.turns) {
    if (turn.ended->load()) continue;
    if (auto st = bg::fail_detached_turn(dir, turn.job_id, "the terminal running this turn closed before it ended");
        !st) {
      log::warn(kTarget, "failed to fail detached background job",
                {{"job_id", turn.job_id}, {"error", st.error().message()}});
      continue;
    }
    ids.push_back(turn.job_id);
  }
  detached.turns.clear();
  return ids;
}

std::string detached_status_text(const std::string& job_id) {
  return "backgrounded running session as " + job_id + "; still running";
}

}  // namespace tavik::tui::runner
