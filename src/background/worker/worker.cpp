#include "background/worker/worker.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "background/ipc.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/job_summary.hpp"
#include "background/job_worktree.hpp"
#include "background/peek_warm.hpp"
#include "background/worker/job_agent_prompt.hpp"
#include "background/worker/job_output.hpp"
#include "background/permission_question.hpp"
#include "background/progress_line.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "config/config_dir.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/text/text.hpp"
#include "tool/filter_rules.hpp"
#include "protocol/session_update.hpp"
#include "local-session/thinking_settings.hpp"
#include "local-session/local_session.hpp"

namespace tavik::background {
namespace {

using Responder = async::OneshotSender<Result<permissions::PermissionResponse>>;

// What the endpoint's connection threads share with the job's runs.
struct WorkerShared {
  std::filesystem::path config_dir;
  std::string job_id;
  std::mutex mutex;
  // The cancellation of the run in progress; every run gets a fresh one, so a reply that stopped
  // one turn does not stop the next.
  async::InterruptSignal interrupt;
  std::map<std::uint64_t, Responder> responders;
  std::uint64_t next_query_id = 1;
  // A reply stored while a run was going: the next pass runs it.
  bool reply_waiting = false;

  void raise() {
    std::lock_guard lock(mutex);
    interrupt.raise();
  }
  async::InterruptSignal fresh_interrupt() {
    std::lock_guard lock(mutex);
    interrupt = async::InterruptSignal();
    reply_waiting = false;
    return interrupt;
  }
};

IpcResponse handle_reply(WorkerShared& w, const std::string& message) {
  const std::string reply(text::trim(message));
  if (reply.empty()) return IpcResponse::failure("background reply is empty");
  auto state = read_job_state(w.config_dir, w.job_id);
  if (state && state->status == JobStatus::NeedsInput) {
    return IpcResponse::failure("background job is waiting for permission; use a numbered permission answer");
  }
  (void)append_job_event(w.config_dir, w.job_id, "reply_received_ipc", json::Value{{"message", reply}});
  bool was_running = false;
  // The worker keeps the job (status running, its pid and endpoint), so the supervisor never
  // starts a second worker for it: this worker's next pass runs the reply.
  auto written = mutate_job_state(w.config_dir, w.job_id, [&](JobState s) -> Result<JobState> {
    if (s.status == JobStatus::Queued) {
      return Error("background job " + s.job_id + " cannot receive a queued reply while status is queued");
    }
    if (!s.session_id) return Error("background job " + s.job_id + " has no session to reply to yet");
    was_running = s.status == JobStatus::Running;
    s.pending_prompt = reply;
    s.pending_prompt_images.clear();
    s.status = JobStatus::Running;
    s.resume_only = false;
    s.pending_permission.reset();
    s.summary_updated_at_ms.reset();
    s.completed_at_ms.reset();
    s.exit_code.reset();
    s.error.reset();
    s.updated_at_ms = now_unix_ms();
    return s;
  });
  if (!written) return IpcResponse::failure(written.error().message());
  // The running turn is stopped only once the reply is stored. Stopped first, a refused reply (the
  // job still queued, or its session not started yet) would cancel the run the job was started
  // for while nothing waits to take its place: the job would end failed with "cancelled", its own
  // prompt cut off and the reply refused as well.
  {
    std::lock_guard lock(w.mutex);
    w.reply_waiting = true;
    w.interrupt.raise();
  }
  if (was_running) {
    (void)append_job_event(w.config_dir, w.job_id, "reply_queued_after_cancel", json::Value{{"resumed", true}});
  }
  return IpcResponse::success();
}

IpcResponse handle_answer(WorkerShared& w, const IpcRequest& r) {
  auto state = read_job_state(w.config_dir, w.job_id);
  if (!state) return IpcResponse::failure(state.error().message());
  if (!state->pending_permission) return IpcResponse::failure("background job has no pending permission query");
  const std::string q = std::to_string(r.query_id);
  if (state->pending_permission->query_id != r.query_id) {
    return IpcResponse::failure("permission query " + q + " is not pending");
  }
  if (r.option_id) {
    bool listed = false;
    for (const auto& o : state->pending_permission->options) listed = listed || o.option_id == *r.option_id;
    if (!listed) return IpcResponse::failure("permission query " + q + " has no option " + *r.option_id);
  }
  std::optional<Responder> responder;
  {
    std::lock_guard lock(w.mutex);
    auto it = w.responders.find(r.query_id);
    if (it != w.responders.end()) {
      responder = std::move(it->second);
      w.responders.erase(it);
    }
  }
  if (!responder) return IpcResponse::failure("permission query " + q + " is not pending");
  permissions::PermissionResponse answer =
      r.option_id ? permissions::PermissionResponse::selected(*r.option_id) : permissions::PermissionResponse::cancel();
  if (r.option_id) answer.extra_text = r.extra_text;
  responder->send(std::move(answer));
  (void)append_job_event(w.config_dir, w.job_id, "permission_answered_ipc", json::Value{{"queryId", r.query_id}});
  (void)mutate_job_state(w.config_dir, w.job_id, [&](JobState s) -> Result<JobState> {
    // The turn has its answer already and may have asked its next question meanwhile: that one
    // is the job's now. Marking the job running over it would leave a question that `permit`
    // refuses to answer ("not waiting for input") and a turn that waits on it for good.
    if (s.pending_permission && s.pending_permission->query_id != r.query_id) return s;
    s.pending_permission.reset();
    if (s.status == JobStatus::NeedsInput) {
      s.status = JobStatus::Running;
      s.summary = "permission answered; continuing";
      s.summary_updated_at_ms.reset();
      s.updated_at_ms = now_unix_ms();
    }
    return s;
  });
  return IpcResponse::success();
}

IpcResponse handle_request(WorkerShared& w, const IpcRequest& r) {
  switch (r.kind) {
    case IpcRequest::Kind::Cancel:
      w.raise();
      return IpcResponse::success();
    case IpcRequest::Kind::Reply:
      return handle_reply(w, r.message);
    case IpcRequest::Kind::PermissionAnswer:
      return handle_answer(w, r);
  }
  return IpcResponse::failure("background IPC failed");
}

// A bound on one append, so a backlog reaches the log in steps rather than one huge write.
constexpr std::size_t kMaxUpdateBatch = 1024;

// Standard output is the job's `log.jsonl`: each line goes out in one write, so a reader never
// sees half of one. A failed write loses only that output, never the run. The job's replies go
// there because `tavik logs` and the Agent View's peek show that file as the job's output; a
// worker that wrote nothing would leave both empty.
void write_output_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string whole = line + "\n";
    std::size_t done = 0;
    while (done < whole.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, whole.data() + done, whole.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
}

// What the relay hands to the job's summary calls.
struct SummarySource {
  std::string prompt;
  std::string model;
  std::shared_ptr<api::ModelClient> client;
};

// Every session update of the run goes to the event log, in order, and its progress line to the
// job's summary now and then; while updates keep coming the model is asked for a summary line at
// most every 15 seconds, beside the turn. What piled up while the last batch was written goes
// out as the next batch, so a fast stream costs one state write per batch, not per update.
async::Task<void> relay_updates(std::shared_ptr<WorkerShared> w,
                                std::shared_ptr<async::Receiver<protocol::SessionUpdateParams>> updates,
                                SummarySource source) {
  std::optional<std::uint64_t> last_refresh;
  auto output = std::make_shared<JobOutput>();
  while (auto update = co_await updates->recv()) {
    std::vector<protocol::SessionUpdateParams> batch;
    batch.push_back(std::move(*update));
    while (batch.size() < kMaxUpdateBatch) {
      auto more = updates->try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    for (const auto& params : batch) output->add(params.update);
    co_await async::blocking([w, output, batch = std::move(batch)] {
      (void)record_session_updates(w->config_dir, w->job_id, batch);
      write_output_lines(output->take_lines());
    });
    const std::uint64_t now = now_unix_ms();
    if (last_refresh && (now > *last_refresh ? now - *last_refresh : 0) < kProgressSummaryEveryMs) continue;
    last_refresh = now;
    // Not awaited: it ends on its own, within the call's time limit.
    (void)async::spawn(refresh_job_summary(w->config_dir, w->job_id, source.prompt, source.model, source.client));
  }
  co_await async::blocking([output] { write_output_lines(output->finish()); });
}

// Each permission question becomes the job's pending question until an answer arrives over the
// endpoint; the engine waits on the parked answer slot meanwhile.
async::Task<void> forward_permissions(std::shared_ptr<WorkerShared> w,
                                      std::shared_ptr<async::Receiver<local_session::PermissionInbound>> inbox) {
  while (auto question = co_await inbox->recv()) {
    std::uint64_t query_id = 0;
    {
      std::lock_guard lock(w->mutex);
      query_id = w->next_query_id++;
      w->responders.insert_or_assign(query_id, std::move(question->reply));
    }
    Status recorded = co_await async::blocking([w, request = question->request, query_id]() -> Status {
      Status st = record_permission_question(w->config_dir, w->job_id, request, query_id);
      if (st) return st;
      // Shown in the job's state with only its event lost: still answerable.
      auto shown = read_job_state(w->config_dir, w->job_id);
      if (shown && shown->pending_permission && shown->pending_permission->query_id == query_id) return ok_status();
      return st;
    });
    if (!recorded) {
      // Nobody can answer a question the job's state never shows: fail the tool call now
      // instead of leaving the turn waiting for good.
      std::optional<Responder> responder;
      {
        std::lock_guard lock(w->mutex);
        if (auto it = w->responders.find(query_id); it != w->responders.end()) {
          responder = std::move(it->second);
          w->responders.erase(it);
        }
      }
      const std::string error = recorded.error().message();
      if (responder) {
        responder->send(permissions::PermissionResponse::failed(
            "the background job could not ask for permission (" + error +
            "); check that the configuration folder is writable, then retry the job"));
      }
      co_await async::blocking([w, error] {
        (void)append_job_event(w->config_dir, w->job_id, "permission_forwarder_failed", json::Value{{"error", error}});
      });
    }
  }
}

// After a turn that ended well the model's summary line of it becomes the job's summary; the
// worker records it as the run's end. Failures leave the job's own line.
async::Task<void> store_completion_summary(std::shared_ptr<WorkerShared> w, const SummarySource& source) {
  auto summary =
      co_await generate_agent_view_summary(w->config_dir, w->job_id, source.prompt, source.client, source.model);
  if (!summary) co_return;
  co_await async::blocking([w, line = *summary] {
    auto written = mutate_job_state(w->config_dir, w->job_id, [&](JobState s) -> Result<JobState> {
      s.summary = line;
      s.summary_updated_at_ms.reset();
      s.updated_at_ms = now_unix_ms();
      return s;
    });
    if (written) {
      (void)append_job_event(w->config_dir, w->job_id, "agent_view_summary_updated",
                             json::Value{{"summary", line}, {"phase", "completion"}});
    }
  });
}

async::Task<Result<bool>> reuse_or_retire(std::shared_ptr<WorkerShared> w);

// How a run that did not fail ended: its turn ran (the worker records the outcome), or it only
// warmed the session and then waited, until the job was left alone or until a reply came.
enum class RunEnd : std::uint8_t { TurnEnded, WarmRetired, WarmRunAgain };

// One run of the job's prompt (its waiting reply when it has one); a `resumeOnly` job only has
// its session opened. An error is the turn's.
async::Task<Result<RunEnd>> run_job(std::shared_ptr<WorkerShared> w, JobState job, async::InterruptSignal interrupt) {
  const auto& C = w->config_dir;
  const RunDirectory where = co_await settle_run_directory(C, job);
  auto options = launch_options_from_runtime(job.runtime);
  if (!options) co_return std::move(options).error();
  options->working_dir_text = where.dir.string();
  // Run in a worktree or not, the job is judged by the rules of the folder it was started in.
  options->rules_dir_text = job.cwd;
  options->resume_session_id = job.session_id;
  // The run ends with its turn: a background agent's end would reach nobody.
  auto wired = co_await local_session::wire_tui_session(
      std::move(options).value(), local_session::LocalSessionUse{.background_agents_reported = false});
  if (!wired) co_return std::move(wired).error();
  // Held apart so the session can be closed before its worktree is settled: nothing of it may
  // write into a folder that is being removed.
  auto open_session = std::make_unique<local_session::LocalEngineSession>(std::move(wired).value());
  local_session::LocalEngineSession& session = *open_session;
  const std::string session_id = session.session_id;
  auto stored = co_await async::blocking([C, id = job.job_id, session_id] {
    return mutate_job_state(C, id, [&](JobState s) -> Result<JobState> {
      s.session_id = session_id;
      s.updated_at_ms = now_unix_ms();
      return s;
    });
  });
  if (!stored) co_return std::move(stored).error();
  if (auto st = co_await async::blocking([C, id = job.job_id, session_id] {
        return append_job_event(C, id, "session_started", json::Value{{"sessionId", session_id}});
      });
      !st) {
    co_return std::move(st).error();
  }
  // A settings file that could not supply the permission rules is told in the job's events and
  // output before anything runs; every question and refusal of the run names it too.
  if (session.policies) {
    permissions::SharedPolicyStore rules = co_await session.policies->for_project(session.cwd);
    if (auto faults = rules->faults(); !faults.empty()) {
      co_await async::blocking([C, id = job.job_id, faults] {
        for (const auto& fault : faults) {
          (void)append_job_event(C, id, "settings_unreadable",
                                 json::Value{{"path", fault.source}, {"error", fault.problem}});
        }
        write_output_lines(
            {json::dump(json::Value{{"type", "notice"}, {"text", permissions::project_rules::unread_rules_notice(faults)}})});
      });
    }
  }
  if (job.resume_only) {
    // Warm-only: the session stays open while the worker waits, and a reply over the endpoint
    // runs in this process at once. No turn, so nothing to relay or forward.
    auto warmed = co_await async::blocking(
        [C, id = job.job_id] { return mark_job_warm_idle(C, id, now_unix_ms()); });
    if (!warmed) co_return std::move(warmed).error();
    // Not warmed: a reply that came while the session opened is the job's next run, or the job
    // was stopped; the wait below tells which.
    if (*warmed) {
      if (auto st = co_await async::blocking([C, id = job.job_id, session_id] {
            return append_job_event(C, id, "worker_warmed_for_peek", json::Value{{"sessionId", session_id}});
          });
          !st) {
        co_return std::move(st).error();
      }
    }
    auto again = co_await reuse_or_retire(w);
    if (!again) co_return std::move(again).error();
    co_return *again ? RunEnd::WarmRunAgain : RunEnd::WarmRetired;
  }
  // A job started as an agent type runs with that agent's instructions and tools.
  JobAgentPrompt agent = co_await async::blocking([C, job] { return job_agent_prompt(job, C); });
  SummarySource source{agent.text, session.model, session.model_client};
  auto updates = std::make_shared<async::Receiver<protocol::SessionUpdateParams>>(std::move(session.updates));
  auto inbox = std::make_shared<async::Receiver<local_session::PermissionInbound>>(std::move(session.permission_inbox));
  auto relay = async::spawn(relay_updates(w, updates, source));
  auto forwarder = async::spawn(forward_permissions(w, inbox));

  session::PromptTurnRequest request;
  request.session_id = session_id;
  request.cwd = session.cwd;
  const auto& images = job.pending_prompt ? job.pending_prompt_images : job.prompt_images;
  // A picture dispatched with no words is sent as the picture alone, as a typed prompt would be:
  // a provider may refuse an empty text block.
  if (!agent.text.empty() || images.empty())
    request.prompt.push_back(protocol::acp::ContentBlock::text(std::move(agent.text)));
  // The job's own images were pasted with its prompt: a reply continues a session that already
  // holds them, so only the prompt's run sends them. A reply brings its own, the images of the
  // prompts that waited behind a turn moved here, and they keep the numbers they were pasted under.
  for (const auto& image : images) {
    request.prompt.emplace_back(protocol::acp::ImageContent{
        image.media_type.empty() ? std::string("image/png") : image.media_type, image.data, std::nullopt, std::nullopt});
    if (job.pending_prompt) request.image_paste_ids.push_back(image.id);
  }
  request.agent_system_prompt = std::move(agent.system_prompt);
  if (agent.tool_filter) {
    request.agent_tools = session::PromptTurnRequest::AgentTools{tool::filter::allowed_tool_names(*agent.tool_filter),
                                                                 tool::filter::denied_tool_names(*agent.tool_filter)};
  }
  request.interrupt = interrupt;
  request.publisher = session.publisher;
  request.additional_directories = job.runtime.add_dirs;
  // The job thinks as hard as the session it was made from was set to.
  request.thinking = local_session::thinking_settings(
      local_session::openai_style(session.provider.value_or(""), session.model), session.effort);
  // Each run is a prompt of the job's session with its own file-history snapshot, so a user who
  // attaches the job can rewind what the job changed as they would their own prompts.
  request.message_id = "u-user-" + session_id + "-" + std::to_string(now_unix_ms()) + "-bg";
  if (session.file_history) {
    co_await async::blocking(
        [history = session.file_history, id = *request.message_id] { (void)history->begin_prompt(id); });
  }
  session::PromptTurnOutcome outcome;
  try {
    outcome = co_await session.executor->execute(std::move(request));
  } catch (const std::exception& e) {
    if (session.file_history) session.file_history->end_prompt();
    if (async::is_cancellation(std::current_exception())) throw;
    outcome = session::PromptTurnOutcome::error(session::PromptExecutorError::failed(e.what()));
  }
  if (session.file_history) session.file_history->end_prompt();
  // Everything the turn published is in the channel: close it, let the relay write the rest.
  updates->close();
  (void)co_await relay.join();
  inbox->close();
  forwarder.abort();
  (void)co_await forwarder.join();
  const auto* error = std::get_if<session::PromptExecutorError>(&outcome.value);
  const bool cancelled =
      !error && std::get<session::TurnStopReason>(outcome.value) == session::TurnStopReason::Cancelled;
  if (!error && !cancelled) co_await store_completion_summary(w, source);
  // The session's scheduler owns the folder through a lock file in it, deleted only when its task
  // has stopped: dropping the session merely asks, so without the wait a run that changed
  // nothing could find that file, read it as work and keep the worktree.
  if (session.cron.scheduler) co_await session.cron.scheduler->stop();
  open_session.reset();
  if (where.created) co_await finish_run_worktree(C, job.job_id, *where.created);
  if (error) co_return Error(error->display());
  if (cancelled) co_return Error(session::PromptExecutorError::cancelled().display());
  co_return RunEnd::TurnEnded;
}

// Between runs: true runs the job again in this process, false ends the worker.
async::Task<Result<bool>> reuse_or_retire(std::shared_ptr<WorkerShared> w) {
  for (;;) {
    co_await async::sleep(std::chrono::seconds(1));
    auto job = co_await async::blocking([w] { return read_job_state(w->config_dir, w->job_id); });
    if (!job) co_return std::move(job).error();
    switch (job->status) {
      case JobStatus::Queued:
        if (job->pending_prompt) {
          // An event that cannot be recorded ends the worker as at its start: a run the job's
          // history cannot show is not begun, and the error goes to the job's log.
          auto st = co_await async::blocking(
              [w] { return append_job_event(w->config_dir, w->job_id, "worker_reused", json::Value::object()); });
          if (!st) co_return std::move(st).error();
        }
        co_return true;
      case JobStatus::Running:
      case JobStatus::NeedsInput:
        co_return true;
      case JobStatus::Stopped: {
        auto st = co_await async::blocking([w, j = *job]() mutable {
          return clear_job_worker(w->config_dir, j, "terminal_process_stopped", now_unix_ms());
        });
        if (!st) co_return std::move(st).error();
        co_return false;
      }
      default: {
        if (!job->pid) co_return false;
        if (*job->pid != static_cast<std::uint32_t>(::getpid())) {
          // The job names a process that is gone: say so and let it go. A live other process has
          // taken the job over; its fields are its own, so this worker just ends.
          if (process_is_running(*job->pid, job->pid_start_ticks) == Liveness::Running) co_return false;
          auto st = co_await async::blocking([w, gone = *job->pid]() -> Status {
            // Cleared only while the job still names that process: one that claimed it since keeps it.
            bool cleared = false;
            auto written = mutate_job_state(w->config_dir, w->job_id, [&](JobState s) -> Result<JobState> {
              if (s.pid != gone) return s;
              s.pid.reset();
              s.pid_start_ticks.reset();
              s.ipc_port.reset();
              s.ipc_token.reset();
              s.pending_permission.reset();
              s.updated_at_ms = now_unix_ms();
              cleared = true;
              return s;
            });
            if (!written) return std::move(written).error();
            if (!cleared) return ok_status();
            return append_job_event(w->config_dir, w->job_id, "terminal_process_exited", json::Value{{"pid", gone}});
          });
          if (!st) co_return std::move(st).error();
          co_return false;
        }
        const std::uint64_t now = now_unix_ms();
        const std::uint64_t reference = job->completed_at_ms.value_or(job->updated_at_ms);
        if (now > reference && now - reference >= kIdleLimitMs) {
          auto st = co_await async::blocking(
              [w, j = *job]() mutable { return clear_job_worker(w->config_dir, j, "idle_process_stopped", now_unix_ms()); });
          if (!st) co_return std::move(st).error();
          co_return false;
        }
      }
    }
  }
}

// The end of a run as the job records it: its status, exit code and one-line summary.
JobState settle_run(JobState s, JobStatus status, std::string summary, std::uint64_t now) {
  s.status = status;
  s.summary = std::move(summary);
  s.summary_updated_at_ms.reset();
  s.exit_code = status == JobStatus::Succeeded ? 0 : 1;
  s.completed_at_ms = now;
  s.updated_at_ms = now;
  s.pending_prompt.reset();
  s.pending_prompt_images.clear();
  s.pending_permission.reset();
  return s;
}

Status record_end(const std::filesystem::path& C, const std::string& job_id, const Status& run) {
  const std::uint64_t now = now_unix_ms();
  if (!run) {
    const std::string message = run.error().message();
    auto written = mutate_job_state(C, job_id, [&](JobState s) -> Result<JobState> {
      s.error = message;
      return settle_run(std::move(s), JobStatus::Failed, failure_summary_line(message), now);
    });
    if (!written) return std::move(written).error();
    return append_job_event(C, job_id, "failed", json::Value{{"error", message}});
  }
  auto written = mutate_job_state(C, job_id, [&](JobState s) -> Result<JobState> {
    // What the run was asked closes it when nothing better is known: the reply it ran, else the
    // job's prompt.
    std::string summary = closing_summary(C, s, completion_summary_line(s.pending_prompt.value_or(s.prompt)));
    return settle_run(std::move(s), JobStatus::Succeeded, std::move(summary), now);
  });
  if (!written) return std::move(written).error();
  return append_job_event(C, job_id, "completed", json::Value::object());
}

}  // namespace

async::Task<Status> run_background_worker(std::string job_id) {
  auto w = std::make_shared<WorkerShared>();
  w->config_dir = config::resolve_config_dir();
  w->job_id = job_id;
  const auto& C = w->config_dir;
  if (auto st = validate_job_id(job_id); !st) co_return st;
  auto token = new_ipc_token();
  if (!token) co_return std::move(token).error();
  auto server = IpcServer::start(
      job_id, *token,
      [w]() -> Result<std::optional<std::string>> {
        auto s = read_job_state(w->config_dir, w->job_id);
        if (!s) return std::move(s).error();
        return s->session_id;
      },
      [w](const IpcRequest& r) { return handle_request(*w, r); },
      [w](const std::string& error) {
        (void)append_job_event(w->config_dir, w->job_id, "ipc_accept_failed", json::Value{{"error", error}});
      });
  if (!server) co_return std::move(server).error();
  const std::uint16_t port = (*server)->port();
  // A supervisor that started this worker holds the job's lock until it has recorded the spawn.
  if (auto held = co_await async::blocking([C, job_id] { return lock_job_state(C, job_id); }); !held) {
    co_return std::move(held).error();
  }
  if (auto st = append_job_event(C, job_id, "ipc_started", json::Value{{"port", port}}); !st) co_return st;
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  const auto self_ticks = process_start_ticks(self);
  for (;;) {
    auto job = co_await async::blocking([C, job_id] { return read_job_state(C, job_id); });
    if (!job) co_return std::move(job).error();
    if (job->status == JobStatus::Stopped) {
      co_return co_await async::blocking(
          [C, job_id] { return append_job_event(C, job_id, "worker_skipped_stopped", json::Value::object()); });
    }
    async::InterruptSignal interrupt = w->fresh_interrupt();
    auto claimed = co_await async::blocking([&, C, job_id] {
      return mutate_job_state(C, job_id, [&](JobState s) -> Result<JobState> {
        const std::uint64_t now = now_unix_ms();
        s.pid = self;
        s.pid_start_ticks = self_ticks;
        s.ipc_port = port;
        s.ipc_token = *token;
        s.status = JobStatus::Running;
        if (!s.started_at_ms) s.started_at_ms = now;
        s.updated_at_ms = now;
        return s;
      });
    });
    if (!claimed) co_return std::move(claimed).error();
    if (auto st = co_await async::blocking(
            [C, job_id] { return append_job_event(C, job_id, "worker_started", json::Value{{"pid", ::getpid()}}); });
        !st) {
      co_return st;
    }
    Result<RunEnd> ran = co_await run_job(w, *claimed, interrupt);
    // A warm-up records no outcome: the job is idle with its session, and a reply that came
    // while it waited is the next pass.
    if (ran && *ran == RunEnd::WarmRunAgain) continue;
    if (ran && *ran == RunEnd::WarmRetired) co_return ok_status();
    const Status run = ran ? ok_status() : Status(std::move(ran).error());
    auto after = co_await async::blocking([C, job_id] { return read_job_state(C, job_id); });
    const JobState now_state = after ? std::move(after).value() : *claimed;
    if (now_state.status == JobStatus::Stopped) co_return ok_status();
    // A reply that arrived during the run waits as the next prompt: run it now.
    bool reply_waiting = false;
    {
      std::lock_guard lock(w->mutex);
      reply_waiting = std::exchange(w->reply_waiting, false);
    }
    if (reply_waiting && now_state.pending_prompt &&
        (now_state.status == JobStatus::Queued || now_state.status == JobStatus::Running)) {
      continue;
    }
    if (auto st = co_await async::blocking([C, job_id, run] { return record_end(C, job_id, run); });
        !st) {
      co_return st;
    }
    auto again = co_await reuse_or_retire(w);
    if (!again) co_return std::move(again).error();
    if (!*again) co_return run;
  }
}

}  // namespace tavik::background
