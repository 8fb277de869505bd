// Getting a job ready for a terminal to open its session: whatever still runs the job is stopped
// or ended first (a stand-in worker process whose command line names the job, as a real one's
// does), the answer carries what the terminal needs, and once the session is open the job rests
// as that terminal's. Refusals change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "background/detached_turn.hpp"
#include "background/job_attach.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/worker_process.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

std::vector<JobEvent> events_of(const std::filesystem::path& dir, const std::string& id) {
  return read_job_events(dir, id, 100).value();
}

std::vector<std::string> kinds_of(const std::filesystem::path& dir, const std::string& id) {
  std::vector<std::string> kinds;
  for (const auto& e : events_of(dir, id)) kinds.push_back(e.kind);
  return kinds;
}

std::string state_text(const std::filesystem::path& dir, const std::string& id) {
  std::ifstream in(job_state_path(dir, id));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

JobState change(const std::filesystem::path& dir, const std::string& id, const std::function<void(JobState&)>& f) {
  return mutate_job_state(dir, id,
                          [&](JobState s) -> Result<JobState> {
                            f(s);
                            return s;
                          })
      .value();
}

JobState new_job(const std::filesystem::path& dir) {
  return create_job(dir, "refactor the parser", dir, RuntimeFields{}, std::string("parser")).value();
}

// A process that passes for the job's worker: its own process group, a command line naming the
// job. Reaped by the destructor.
class StandInWorker {
 public:
  explicit StandInWorker(const std::string& job_id) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "__background-worker", "--job-id", job_id.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ticks_ = process_start_ticks(pid());
    // Until the exec has happened the child still shows this test's command line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!is_verified_worker(pid(), ticks_, job_id) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    verified_ = is_verified_worker(pid(), ticks_, job_id);
  }
  ~StandInWorker() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  std::optional<std::uint64_t> ticks() const { return ticks_; }
  bool verified() const { return verified_; }
  bool alive() const { return process_is_running(pid(), ticks_) == Liveness::Running; }

 private:
  pid_t pid_ = -1;
  std::optional<std::uint64_t> ticks_;
  bool verified_ = false;
};

TEST(JobAttach, WhatStillRunsTheJobIsStoppedOrEndedAndTheOpenedSessionLeavesItIdle) {
  const struct {
    const char* name;
    JobStatus status;
    std::vector<std::string> events;  // after `created`
    JobStatus target;
  } cases[] = {
      {"running", JobStatus::Running, {"stopped"}, JobStatus::Stopped},
      {"waiting on a question", JobStatus::NeedsInput, {"stopped"}, JobStatus::Stopped},
      {"idle with a warm worker", JobStatus::Idle, {"attach_cleared_lingering_process"}, JobStatus::Idle},
      {"succeeded, its worker lingering",
       JobStatus::Succeeded,
       {"attach_cleared_lingering_process"},
       JobStatus::Succeeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const JobState job = new_job(dir.path());
    StandInWorker worker(job.job_id);
    ASSERT_TRUE(worker.verified());
    change(dir.path(), job.job_id, [&](JobState& s) {
      s.status = c.status;
      s.session_id = "sess-1";
      s.pid = worker.pid();
      s.pid_start_ticks = worker.ticks();
      s.summary = "half way";
      // The reply the stopped run was busy with: it is in the session the terminal opens.
      if (c.status == JobStatus::Running || c.status == JobStatus::NeedsInput) {
        s.pending_prompt = "then write the tests";
        s.pending_prompt_images = {ImageAttachment{1, "AAAA", "image/png", std::nullopt, std::nullopt}};
      }
      if (c.status == JobStatus::Succeeded) {
        s.exit_code = 0;
        s.completed_at_ms = 5;
      }
    });

    auto target = prepare_attach(dir.path(), job.job_id);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_FALSE(worker.alive());
    EXPECT_EQ(target->status, c.target);
    EXPECT_EQ(target->session_id, "sess-1");
    EXPECT_EQ(target->job_id, job.job_id);
    EXPECT_EQ(target->name, "parser");
    EXPECT_EQ(target->summary, "half way");
    EXPECT_EQ(target->session_cwd, dir.path().string());
    EXPECT_EQ(target->options.resume_session_id, "sess-1");
    EXPECT_EQ(target->options.working_dir_text, dir.path().string());
    EXPECT_EQ(target->options.attached_job_id, job.job_id);
    JobState s = read_job_state(dir.path(), job.job_id).value();
    EXPECT_EQ(s.status, c.target);
    EXPECT_FALSE(s.pid || s.pid_start_ticks || s.ipc_port || s.ipc_token || s.pending_permission);
    std::vector<std::string> expected = {"created"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(kinds_of(dir.path(), job.job_id), expected);
    const JobEvent last = events_of(dir.path(), job.job_id).back();
    if (last.kind == "stopped") EXPECT_EQ(last.data["selfPid"], json::Value(false));
    if (last.kind == "attach_cleared_lingering_process") EXPECT_EQ(last.data["pid"], json::Value(worker.pid()));

    // The follow-up was the one the stopped run had begun with: it is in the session already.
    EXPECT_EQ(mark_detached_idle(dir.path(), job.job_id).value(), std::nullopt);
    s = read_job_state(dir.path(), job.job_id).value();
    EXPECT_EQ(s.status, JobStatus::Idle);
    EXPECT_EQ(s.session_id, "sess-1");
    EXPECT_FALSE(s.exit_code || s.error || s.completed_at_ms || s.summary_updated_at_ms || s.pending_prompt);
    EXPECT_TRUE(s.pending_prompt_images.empty());
    EXPECT_EQ(kinds_of(dir.path(), job.job_id).back(), "detached_idle");
  }
}

// The terminal that opened the session is given back the reply the job held only when that reply
// came after the job's last run opened the session (over the endpoint or into the record); one a
// run began with is in the session already. Either way the record keeps no follow-up.
TEST(JobAttach, MarkingTheJobIdleGivesBackOnlyAReplyNoRunBegan) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    bool given_back;
  } cases[] = {
      {"over the endpoint after the run", {"session_started", "completed", "reply_received_ipc", "stopped"}, true},
      {"into the record after the run", {"session_started", "completed", "stopped", "reply_queued"}, true},
      {"begun by a run", {"reply_received_ipc", "worker_started", "session_started", "stopped"}, false},
      {"no reply in the log", {"session_started", "stopped"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const JobState job = new_job(dir.path());
    change(dir.path(), job.job_id, [&](JobState& s) {
      s.status = JobStatus::Stopped;
      s.session_id = "sess-7";
      s.pending_prompt = "the second reply";
      s.pending_prompt_images = {ImageAttachment{1, "AAAA", "image/png", std::nullopt, std::nullopt}};
    });
    for (const auto& kind : c.events) ASSERT_TRUE(append_job_event(dir.path(), job.job_id, kind, json::Value::object()));
    auto reply = mark_detached_idle(dir.path(), job.job_id);
    ASSERT_TRUE(reply) << reply.error().message();
    ASSERT_EQ(reply->has_value(), c.given_back);
    if (c.given_back) {
      EXPECT_EQ((*reply)->text, "the second reply");
      EXPECT_EQ((*reply)->images.size(), 1u);
    }
    const JobState s = read_job_state(dir.path(), job.job_id).value();
    EXPECT_EQ(s.status, JobStatus::Idle);
    EXPECT_FALSE(s.pending_prompt);
    EXPECT_TRUE(s.pending_prompt_images.empty());
  }
}

// A job whose worker died in its turn is attached as the failure it is, not as a stop.
TEST(JobAttach, AJobWhoseWorkerDiedIsAttachedAsFailed) {
  testing::TempDir dir;
  const JobState job = new_job(dir.path());
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  change(dir.path(), job.job_id, [&](JobState& s) {
    s.status = JobStatus::Running;
    s.session_id = "sess-5";
    s.pid = static_cast<std::uint32_t>(gone);
  });

  auto target = prepare_attach(dir.path(), job.job_id);
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->status, JobStatus::Failed);
  const JobState s = read_job_state(dir.path(), job.job_id).value();
  EXPECT_EQ(s.status, JobStatus::Failed);
  EXPECT_EQ(s.error, "process exited without updating job state");
  EXPECT_FALSE(s.pid);
  const auto kinds = kinds_of(dir.path(), job.job_id);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "stale_pid_reconciled"), kinds.end());
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "stopped"), kinds.end());
}

TEST(JobAttach, AJobThatCannotBeAttachedIsLeftAsItWas) {
  const struct {
    const char* name;
    std::function<void(JobState&)> shape;
    std::string message;  // after "background job <id> "
  } cases[] = {
      {"no session", [](JobState& s) { s.status = JobStatus::Idle; }, "has not started a session yet"},
      {"queued with a reply waiting",
       [](JobState& s) {
         s.session_id = "sess-2";
         s.pending_prompt = "go on";
       },
       "is not attachable while status is queued"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const JobState job = new_job(dir.path());
    change(dir.path(), job.job_id, c.shape);
    const std::string before = state_text(dir.path(), job.job_id);
    auto target = prepare_attach(dir.path(), job.job_id);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), "background job " + job.job_id + " " + c.message);
    EXPECT_EQ(state_text(dir.path(), job.job_id), before);
    EXPECT_EQ(kinds_of(dir.path(), job.job_id), std::vector<std::string>{"created"});
  }

  // Settings stored under a name this build does not know cannot open a session.
  testing::TempDir dir;
  const JobState job = new_job(dir.path());
  change(dir.path(), job.job_id, [](JobState& s) {
    s.status = JobStatus::Idle;
    s.session_id = "sess-3";
    s.runtime.effort_level = "extreme";
  });
  const std::string before = state_text(dir.path(), job.job_id);
  auto target = prepare_attach(dir.path(), job.job_id);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message(), "unknown background job effort level `extreme`");
  EXPECT_EQ(state_text(dir.path(), job.job_id), before);
}

// A caller whose interface cannot open (no terminal) is refused before the job is touched: a
// running job is not stopped and a worker left at rest is not ended.
TEST(JobAttach, ACallerThatCannotOpenTheSessionLeavesTheJobAndItsWorker) {
  for (const JobStatus status : {JobStatus::Running, JobStatus::Idle}) {
    SCOPED_TRACE(std::string(job_status_name(status)));
    testing::TempDir dir;
    const JobState job = new_job(dir.path());
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(worker, 0);
    change(dir.path(), job.job_id, [&](JobState& s) {
      s.status = status;
      s.session_id = "sess-6";
      s.pid = static_cast<std::uint32_t>(worker);
      s.ipc_port = 9;  // a worker's, not a terminal's, session
      s.ipc_token = "t";
    });
    const std::string before = state_text(dir.path(), job.job_id);
    auto target = prepare_attach(dir.path(), job.job_id,
                                 [](const launch::LaunchOptions&) { return Status(Error("no terminal here")); });
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), "no terminal here");
    EXPECT_EQ(state_text(dir.path(), job.job_id), before);
    EXPECT_EQ(kinds_of(dir.path(), job.job_id), std::vector<std::string>{"created"});
    EXPECT_EQ(::kill(worker, 0), 0) << "the worker was ended";
    ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);
  }
}

// The turn this process runs detached is checked, not stopped: the answer is the job as it runs.
TEST(JobAttach, CheckingADetachedSessionOfThisProcessLeavesTheJobRunning) {
  testing::TempDir dir;
  RunningDetach d;
  d.session_id = "sess-4";
  d.cwd = dir.path();
  d.prompt = "refactor the parser";
  const JobState job = detach_running_session(dir.path(), d).value();
  const std::string before = state_text(dir.path(), job.job_id);
  auto target = check_job_session(dir.path(), job.job_id, "sess-4");
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->status, JobStatus::Running);
  EXPECT_EQ(target->summary, "running detached from interactive session");
  EXPECT_EQ(target->options.resume_session_id, "sess-4");
  EXPECT_EQ(target->options.attached_job_id, job.job_id);
  EXPECT_EQ(state_text(dir.path(), job.job_id), before);
}

}  // namespace
}  // namespace tavik::background
