#include "tui/runner/detached_turns.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "background/detached_answers.hpp"
#include "background/detach.hpp"
#include "background/detached_turn.hpp"
#include "background/job_commands.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/job_summary.hpp"
#include "background/permission_question.hpp"
#include "background/progress_line.hpp"
#include "config/config_dir.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/session_update.hpp"
#include "session/queued_input.hpp"
#include "tui/runner/background_detach.hpp"
#include "tui/runner/resume_selection.hpp"
#include "tui/runner/shell_mode.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/user_text.hpp"
#include "tui/update/apply_update.hpp"

namespace tavik::tui::runner {

namespace bg = background;

// What the task that keeps a job gives back with its turn.
struct AdoptedTurn {
  TaskRuntime turn;
  async::Receiver<protocol::SessionUpdateParams> updates;
  std::shared_ptr<session::ChannelSessionUpdatePublisher> publisher;
  std::shared_ptr<session::ActiveSessionLock> lock;
  // The question the turn waits on, and those it asked since.
  std::optional<local_session::PermissionInbound> question;
  async::Receiver<local_session::PermissionInbound> questions;
  bg::TakenBackJob job;
  // The updates the turn sent while it ran in the background, in order, for the screen to catch
  // up on; lost when there were too many to keep.
  std::vector<protocol::SessionUpdateParams> missed;
  bool missed_lost = false;
};

// The interface asks (on its thread) and waits; the keeping task (on the runtime) notices the
// request on its next pass, writes the job back as an attached session's, and answers with the
// turn or with why it cannot. A request the task has not started on is withdrawn after a while,
// so a stuck runtime never holds the interface; one it has started on is always answered.
struct TurnHandback {
  enum class Phase : std::uint8_t { Idle, Asked, Taking, Answered };
  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::Idle;
  bool closed = false;  // the turn has ended: nothing is handed back any more
  std::optional<Result<AdoptedTurn>> answer;

  bool take_request() {
    std::lock_guard lock(mutex);
    if (phase != Phase::Asked) return false;
    phase = Phase::Taking;
    return true;
  }
  void give(Result<AdoptedTurn> result) {
    {
      std::lock_guard lock(mutex);
      answer.emplace(std::move(result));
      phase = Phase::Answered;
    }
    changed.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      if (phase == Phase::Asked) {
        answer.emplace(Error("its turn has just ended; attach it again"));
        phase = Phase::Answered;
      }
    }
    changed.notify_all();
  }
};

namespace {

constexpr auto kHandbackWait = std::chrono::seconds(30);
// How much of a detached turn's updates is kept for the screen (their count, and the bytes of
// the texts they carry); past that an attach shows the conversation from its file instead.
constexpr std::size_t kMissedKeep = 20000;
constexpr std::size_t kMissedKeepBytes = 32u << 20;

// The line an idle detached job shows once its turn is over; "turn completed" when neither its
// events nor its record say more (or the record cannot be read).
std::string completed_turn_summary(const std::filesystem::path& dir, const std::string& id) {
  auto job = bg::read_job_state(dir, id);
  if (job) return bg::closing_summary(dir, *job, "turn completed");
  return bg::latest_job_summary(dir, id).value_or("turn completed");
}
// What an update without a text of note is counted as.
constexpr std::size_t kUpdateOverhead = 256;

std::size_t block_bytes(const protocol::acp::ContentBlock& block) {
  if (const auto* text = block.get_if<protocol::acp::TextContent>()) return text->text.size();
  if (const auto* image = block.get_if<protocol::acp::ImageContent>()) return image->data.size();
  return 0;
}

std::size_t content_bytes(const std::optional<std::vector<protocol::ToolCallContent>>& content) {
  std::size_t n = 0;
  if (!content) return n;
  for (const auto& item : *content) {
    if (const auto* regular = item.get_if<protocol::RegularContent>()) n += block_bytes(regular->content);
    if (const auto* diff = item.get_if<protocol::DiffContent>())
      n += diff->new_text.size() + (diff->old_text ? diff->old_text->size() : 0);
  }
  return n;
}

// A cheap measure of what keeping the update costs: the texts it carries, not its whole tree.
std::size_t update_bytes(const protocol::SessionUpdateParams& params) {
  const protocol::SessionUpdate& u = params.update;
  std::size_t n = kUpdateOverhead;
  if (const auto* chunk = u.get_if<protocol::AgentMessageChunk>()) n += block_bytes(chunk->content);
  if (const auto* thinking = u.get_if<protocol::ThinkingDelta>()) n += thinking->text.size();
  if (const auto* call = u.get_if<protocol::ToolCall>()) n += content_bytes(call->content);
  if (const auto* change = u.get_if<protocol::ToolCallUpdate>()) n += content_bytes(change->content);
  return n;
}

constexpr std::string_view kTarget = "tavik::tui::runner::detach";

// The images of a prompt the job gave back, as a queued prompt holds them.
std::vector<protocol::StoredPastedContent> pasted_images(const std::vector<bg::ImageAttachment>& images) {
  std::vector<protocol::StoredPastedContent> out;
  for (const auto& image : images) {
    protocol::StoredPastedContent pasted;
    pasted.id = image.id;
    pasted.type = "image";
    pasted.content = image.data;
    pasted.media_type = image.media_type;
    pasted.filename = image.filename;
    out.push_back(std::move(pasted));
  }
  return out;
}
constexpr auto kPass = std::chrono::milliseconds(100);
constexpr auto kStopCheckEvery = std::chrono::seconds(1);

// What the task that keeps a detached turn's job owns.
struct Keeper {
  std::filesystem::path config_dir;
  std::string job_id;
  std::string session_id;
  TaskRuntime turn;
  async::Receiver<protocol::SessionUpdateParams> updates;
  // The turn publishes through it; it goes back to the interface with the turn.
  std::shared_ptr<session::ChannelSessionUpdatePublisher> publisher;
  async::Receiver<local_session::PermissionInbound> questions;
  std::shared_ptr<TurnHandback> handback;
  std::vector<protocol::SessionUpdateParams> missed{};
  bool missed_lost = false;
  std::size_t missed_bytes = 0;
  std::shared_ptr<session::ActiveSessionLock> lock;
  std::shared_ptr<session::SessionRegistry> registry;
  std::shared_ptr<std::atomic<bool>> ended;
  // The interface's file history, which keeps backing this turn's changes up in its own session.
  std::shared_ptr<session::FileHistoryTracker> file_history;
};

void warn(const Keeper& k, std::string_view what, const Error& e) {
  log::warn(kTarget, std::string(what), {{"job_id", k.job_id}, {"error", e.message()}});
}

// A failure of the permission relay names the question too.
void warn(const Keeper& k, std::string_view what, const Error& e, std::uint64_t query_id) {
  const std::string query = std::to_string(query_id);
  log::warn(kTarget, std::string(what), {{"job_id", k.job_id}, {"error", e.message()}, {"query_id", query}});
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
  // A cell closed without a value is the executor's own failure, recorded as any other of them.
  if (!outcome) return session::PromptExecutorError::failed("prompt executor closed without a result").display();
  if (const auto* reason = std::get_if<session::TurnStopReason>(&outcome->value)) {
    if (*reason == session::TurnStopReason::Cancelled) return "prompt turn was cancelled";
    return std::nullopt;
  }
  return std::get<session::PromptExecutorError>(outcome->value).display();
}

async::Task<void> keep_job(Keeper k) {
  std::optional<local_session::PermissionInbound> pending;
  std::uint64_t pending_query = 0;
  std::uint64_t next_query = 1;
  bool stopped = false;
  auto next_stop_check = std::chrono::steady_clock::now() + kStopCheckEvery;
  std::optional<std::optional<session::PromptTurnOutcome>> ended;
  for (;;) {
    if (auto batch = take_updates(k); !batch.empty()) {
      for (const auto& update : batch) k.missed_bytes += update_bytes(update);
      if (!k.missed_lost && k.missed.size() + batch.size() <= kMissedKeep && k.missed_bytes <= kMissedKeepBytes) {
        k.missed.insert(k.missed.end(), batch.begin(), batch.end());
      } else {
        k.missed_lost = true;
        k.missed = {};
      }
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
        if (!st)
          warn(k,
               answered ? "failed to mark detached background permission answered"
                        : "failed to mark detached background permission cancelled",
               st.error(), pending_query);
      }
    }
    // The interface attached the job: the turn, its output and its waiting question go back to
    // it, and from here on the job is its attached session's.
    if (k.handback->take_request()) {
      if (stopped) {
        k.handback->give(Error("it was stopped and its turn is ending"));
        continue;
      }
      auto taken = co_await async::blocking(
          [dir = k.config_dir, id = k.job_id, session = k.session_id] {
            return bg::take_back_detached_job(dir, id, session);
          });
      if (!taken) {
        k.handback->give(std::move(taken).error());
      } else {
        k.handback->give(AdoptedTurn{std::move(k.turn), std::move(k.updates), std::move(k.publisher),
                                     std::move(k.lock), std::move(pending), std::move(k.questions),
                                     std::move(taken).value(), std::move(k.missed), k.missed_lost});
        co_return;
      }
    }
    if (!pending) {
      if (auto question = k.questions.try_recv()) {
        if (stopped) {
          question->reply.send(permissions::PermissionResponse::cancel());
        } else if (Status valid = bg::validate_job_id(k.job_id); !valid) {
          warn(k, "failed to register detached background permission answer channel", valid.error(), next_query);
          question->reply.send(permissions::PermissionResponse::cancel());
        } else {
          pending_query = next_query++;
          bg::expect_detached_answer(k.job_id, pending_query);
          Status st = co_await async::blocking([dir = k.config_dir, id = k.job_id, q = pending_query,
                                                request = question->request] {
            return bg::record_permission_question(dir, id, request, q);
          });
          if (!st) warn(k, "failed to mark detached background permission requested", st.error(), pending_query);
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
        k.turn.interrupt.raise();
        continue;
      }
    }

    if (auto value = k.turn.outcome.try_recv()) {
      ended.emplace(std::move(*value));
      continue;  // the updates sent before the end go first
    }
    if (k.turn.outcome.is_closed()) {
      ended.emplace(std::nullopt);
      continue;
    }
    co_await async::sleep(kPass);
  }

  k.handback->close();
  if (pending) pending->reply.send(permissions::PermissionResponse::cancel());
  while (auto question = k.questions.try_recv()) question->reply.send(permissions::PermissionResponse::cancel());
  // The session is let go before the end is recorded: the worker that runs a follow-up, an
  // attach or another front end may open it as soon as the job says the turn is over.
  if (k.file_history) k.file_history->end_session_prompt(k.session_id);
  k.registry->remove_session(k.session_id);
  k.lock.reset();
  const std::optional<std::string> failure = failure_of(*ended);
  Status st = co_await async::blocking([dir = k.config_dir, id = k.job_id, failure] {
    return failure ? bg::fail_detached_turn(dir, id, *failure)
                   : bg::complete_detached_turn(dir, id, completed_turn_summary(dir, id));
  });
  if (!st) {
    warn(k, failure ? "failed to fail detached background job" : "failed to complete detached background job",
         st.error());
  }
  k.ended->store(true);
}

}  // namespace

Result<std::string> detach_running_turn(App& app, local_session::LocalEngineSession& session,
                                        std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                        const async::LoopHandle& loop, std::optional<std::string> follow_up) {
  if (!active) return Error("no prompt is running");
  if (follow_up && text::trim(*follow_up).empty()) follow_up.reset();
  const std::filesystem::path dir = config::resolve_config_dir();
  bg::RunningDetach d;
  d.session_id = session.session_id;
  d.cwd = session.working_dir.empty() ? std::filesystem::path(session.cwd) : session.working_dir;
  d.runtime = job_runtime_fields(app, &session);
  // A follow-up names the job and is its prompt; without one the job is the session's.
  d.prompt = follow_up ? *follow_up : bg::session_job_prompt(session.session_id);
  d.name = follow_up ? *follow_up : bg::session_job_name(session.session_id);
  d.pending_prompt = follow_up;
  auto job = bg::detach_running_session(dir, d);
  if (!job) return std::move(job).error();

  // Prompts typed for the running turn that it has not taken yet run after it, in the job, with
  // the images pasted with them. Shell commands typed meanwhile are this terminal's, not the
  // job's: handed over they would reach its model as words and never run, so they stay here.
  std::vector<std::string> waiting;
  std::vector<bg::ImageAttachment> images;
  ShellCommandsKeptHere commands = queued_shell_commands(app);
  if (auto queue = session.registry->queued_input(session.session_id)) {
    app.queued_prompt_ids.resize(app.queued_prompts.size());
    app.queued_prompt_images.resize(app.queued_prompts.size());
    for (std::size_t i = 0; i < app.queued_prompts.size(); ++i) {
      if (is_queued_shell_command(app.queued_prompts[i])) continue;
      const std::string& id = app.queued_prompt_ids[i];
      if (!id.empty() && !queue->withdraw(id)) continue;
      waiting.push_back(app.queued_prompts[i]);
      for (auto& image : queued_job_images(app.queued_prompt_images[i])) images.push_back(std::move(image));
    }
  }
  if (!waiting.empty()) {
    std::string text;
    for (auto& w : waiting) text += (text.empty() ? "" : "\n\n") + w;
    if (auto st = bg::hand_prompts_to_detached_turn(dir, job->job_id, text, std::move(images)); !st) {
      log::warn(kTarget, "failed to hand queued prompts to the detached turn", {{"error", st.error().message()}});
      // The prompts left the queue: the user learns they did not reach the job.
      app::push_shown_error(app, "Failed to hand the queued prompts to background job " + job->job_id + ": " +
                                     st.error().message());
    }
  }

  auto [question_sender, question_receiver] = async::channel<local_session::PermissionInbound>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto handback = std::make_shared<TurnHandback>();
  Keeper keeper{dir,
                job->job_id,
                session.session_id,
                std::move(*active),
                std::move(session.updates),
                session.publisher,
                std::move(question_receiver),
                handback,
                {},
                false,
                0,
                session.active_lock,
                session.registry,
                ended,
                session.file_history};
  auto fresh = session::new_session_update_channel();
  session.updates = std::move(fresh.receiver);
  session.publisher = std::move(fresh.publisher);
  active.reset();
  detached.turns.push_back(DetachedTurn{job->job_id, session.session_id, std::move(question_sender), ended,
                                        std::move(handback),
                                        std::make_shared<ShownTranscript>(set_aside_transcript(app))});
  (void)loop.spawn(keep_job(std::move(keeper)));

  app.busy = false;
  start_new_session(app, session, true);
  keep_shell_commands_here(app, std::move(commands));
  // The fresh session is no job's: /stop, /exit and the keys that send a session back act on it,
  // not on the job the turn went to.
  app.attached_job.reset();
  return job->job_id;
}

std::optional<local_session::PermissionInbound> route_question(DetachedTurns& detached,
                                                               local_session::PermissionInbound question) {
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

const DetachedTurn* detached_turn_of(const DetachedTurns& detached, const std::string& job_id) {
  const auto at = std::find_if(detached.turns.begin(), detached.turns.end(),
                               [&](const DetachedTurn& t) { return t.job_id == job_id && !t.ended->load(); });
  return at == detached.turns.end() ? nullptr : &*at;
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

namespace {

// Waits on the interface's thread for the keeping task's answer. The turn lives in another task
// that may end, or be busy, while it is asked for: either is said to the user, who can attach
// again, rather than the interface waiting without end on a turn that will not come back.
Result<AdoptedTurn> ask_for_turn(TurnHandback& h) {
  std::unique_lock lock(h.mutex);
  if (h.closed) return Error("its turn has just ended; attach it again");
  h.phase = TurnHandback::Phase::Asked;
  h.answer.reset();
  const auto deadline = std::chrono::steady_clock::now() + kHandbackWait;
  while (h.phase != TurnHandback::Phase::Answered) {
    if (h.phase == TurnHandback::Phase::Asked && std::chrono::steady_clock::now() >= deadline) {
      h.phase = TurnHandback::Phase::Idle;
      return Error("its turn did not come back within 30 seconds; try again");
    }
    h.changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  }
  h.phase = TurnHandback::Phase::Idle;
  Result<AdoptedTurn> out = std::move(*h.answer);
  h.answer.reset();
  return out;
}

}  // namespace

Result<AdoptedJob> adopt_detached_turn(App& app, local_session::LocalEngineSession& session,
                                       std::optional<TaskRuntime>& active, DetachedTurns& detached,
                                       const std::string& job_id) {
  // A prompt of this session still runs: taking the slot from it would lose its outcome and leave
  // its turn running with nothing on screen to stop or follow it.
  if (active) return Error("wait for the running prompt to end");
  auto at = std::find_if(detached.turns.begin(), detached.turns.end(),
                         [&](const DetachedTurn& t) { return t.job_id == job_id && !t.ended->load(); });
  if (at == detached.turns.end()) return Error("its turn has just ended; attach it again");
  Result<AdoptedTurn> back = ask_for_turn(*at->handback);
  if (!back) return std::move(back).error();
  AdoptedTurn t = std::move(back).value();
  const std::string session_id = at->session_id;
  std::shared_ptr<ShownTranscript> shown = std::move(at->shown);
  detached.turns.erase(at);

  // What the session on screen still had to show goes with it. The turn's session comes back as
  // it was left, caught up with what the turn did meanwhile, and its plumbing is the interface's
  // again.
  update::drain_pending_updates(app, session.updates);
  const bool catch_up = shown && !t.missed_lost;
  take_over_session(app, session, session_id, std::move(t.lock),
                    catch_up ? std::optional<ShownTranscript>(std::move(*shown)) : std::nullopt);
  if (catch_up) {
    for (auto& update : t.missed) update::apply_session_update(app, std::move(update));
  }
  session.updates = std::move(t.updates);
  session.publisher = std::move(t.publisher);
  // The entries restored are those the turn's marks count; rows read from the file are not.
  if (!catch_up) {
    const std::size_t entries = app.transcript.entries.size();
    t.turn.commit_marks = TurnCommitMarks::around_prompt(entries, entries);
  }
  t.turn.withdrawal.reset();
  t.turn.output_committed = false;
  active = std::move(t.turn);
  app.busy = true;

  // The question the turn waits on is asked here now, unless another is open: then it is
  // answered with no choice, as a dismissed question is. Questions asked after it wait their turn.
  std::vector<local_session::PermissionInbound> waiting;
  if (t.question) {
    if (app.permission_modal) {
      t.question->reply.send(permissions::PermissionResponse::cancel());
    } else {
      waiting.push_back(std::move(*t.question));
    }
  }
  while (auto q = t.questions.try_recv()) waiting.push_back(std::move(*q));
  detached.held.insert(detached.held.begin(), std::make_move_iterator(waiting.begin()),
                       std::make_move_iterator(waiting.end()));

  app.attached_job = job_id;
  AdoptedJob out{std::move(t.job.job), t.job.was, std::move(t.job.follow_up),
                 pasted_images(t.job.follow_up_images)};
  if (out.follow_up && text::trim(*out.follow_up).empty()) {
    out.follow_up.reset();
    out.follow_up_images.clear();
  }
  return out;
}

std::string attach_recap_text(const std::string& job_id, const std::string& name, std::string_view status,
                              const std::optional<std::string>& summary) {
  std::string recap = summary ? std::string(text::trim(*summary)) : std::string();
  if (recap.empty()) recap = "No summary was recorded while this job was detached.";
  return "Attached background job " + job_id + " (" + name + "). Recap from agent view: " + std::string(status) +
         " \u2014 " + recap;
}

std::string detached_status_text(const std::string& job_id) {
  return "backgrounded running session as " + job_id + "; still running";
}

}  // namespace tavik::tui::runner
