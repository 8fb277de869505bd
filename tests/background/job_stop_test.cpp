// A stop decides from the caller's copy of a job, which may be older than the record: what it
// writes back must not undo what changed on disk in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/worker_process.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

// A real process that stands for the worker started after the caller read the job.
class LiveProcess {
 public:
  LiveProcess() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LiveProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has already ended and been reaped.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// The caller read the job while its old worker ran; before the stop writes, the job was queued
// again and a new worker took it. The record goes on naming the new worker, so that it can still
// be found and ended, and the old pid is not cleared over it.
TEST(JobStop, KeepsTheWorkerStoredSinceTheCallerReadTheJob) {
  LiveProcess newer;
  ASSERT_GT(newer.pid(), 0u);
  testing::TempDir dir;
  const JobState made = create_job(dir.path(), "keep the live worker", "/r", {}, std::nullopt).value();
  JobState copy = mutate_job_state(dir.path(), made.job_id, [](JobState s) -> Result<JobState> {
                    s.status = JobStatus::Running;
                    s.pid = ended_pid();
                    return s;
                  }).value();
  ASSERT_TRUE(mutate_job_state(dir.path(), made.job_id, [&](JobState s) -> Result<JobState> {
    s.pid = newer.pid();
    return s;
  }));

  ASSERT_TRUE(stop_job(dir.path(), copy));

  const JobState stored = read_job_state(dir.path(), made.job_id).value();
  EXPECT_EQ(stored.status, JobStatus::Stopped);
  EXPECT_EQ(stored.pid, newer.pid());
  EXPECT_EQ(copy.pid, newer.pid()) << "the caller is handed the record as written";
  const auto last = read_job_events(dir.path(), made.job_id, 1).value().at(0);
  EXPECT_EQ(last.kind, "stopped");
  EXPECT_EQ(last.data, json::Value({{"selfPid", false}}));
}


// A process whose command line names it the worker of `job_id`, in a group of its own as a
// spawned worker is, so that only a stop that means it can end it.
class FakeWorker {
 public:
  explicit FakeWorker(const std::string& job_id) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execlp("sh", "sh", "-c", "sleep 30; :", "__background-worker", "--job-id", job_id.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The command line is the worker's once the exec is done.
    for (int i = 0; i < 200 && !is_verified_worker(pid(), process_start_ticks(pid()), job_id); ++i) ::usleep(5000);
  }
  ~FakeWorker() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakeWorker(const FakeWorker&) = delete;
  FakeWorker& operator=(const FakeWorker&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Ended, whether or not reaped yet.
  bool ended() const { return process_is_running(pid(), std::nullopt) != Liveness::Running; }

 private:
  pid_t pid_ = -1;
};

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stopping a finished job leaves its record as it is (its outcome, the worker it names) and only
// says the stop was ignored; a worker of the job that still runs (kept for its next reply) is ended all the same.
TEST(JobStop, AFinishedJobKeepsItsRecordAndOnlySaysItsStopWasIgnored) {
  enum class Worker { None, Gone, Alive };
  struct Case {
    const char* name;
    JobStatus status;
    Worker worker;
  } cases[] = {
      {"succeeded, no worker", JobStatus::Succeeded, Worker::None},
      {"failed, worker gone", JobStatus::Failed, Worker::Gone},
      {"succeeded, worker alive", JobStatus::Succeeded, Worker::Alive},
      {"failed, worker alive", JobStatus::Failed, Worker::Alive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const JobState made = create_job(dir.path(), "a finished job", "/r", {}, std::nullopt).value();
    std::optional<FakeWorker> worker;
    if (c.worker == Worker::Alive) worker.emplace(made.job_id);
    JobState copy = mutate_job_state(dir.path(), made.job_id, [&](JobState s) -> Result<JobState> {
                      s.status = c.status;
                      s.exit_code = c.status == JobStatus::Failed ? 1 : 0;
                      s.completed_at_ms = s.updated_at_ms;
                      if (c.status == JobStatus::Failed) s.error = "the request was refused";
                      if (c.worker != Worker::None) {
                        s.pid = worker ? worker->pid() : ended_pid();
                        s.pid_start_ticks = worker ? process_start_ticks(worker->pid()) : std::optional<std::uint64_t>(1);
                        s.ipc_port = 40000;
                        s.ipc_token = "token";
                      }
                      return s;
                    }).value();
    if (worker) ASSERT_TRUE(is_verified_worker(worker->pid(), copy.pid_start_ticks, made.job_id));
    const JobState before = copy;

    ASSERT_TRUE(stop_job(dir.path(), copy));

    // The record is the one before the stop but for what appending its one event counts.
    JobState after = read_job_state(dir.path(), made.job_id).value();
    EXPECT_EQ(after.event_count, before.event_count + 1);
    EXPECT_GE(after.updated_at_ms, before.updated_at_ms);
    after.event_count = before.event_count;
    after.updated_at_ms = before.updated_at_ms;
    EXPECT_TRUE(after == before) << file_text(job_state_path(dir.path(), made.job_id));
    EXPECT_TRUE(copy == before) << "the caller's copy was changed";
    if (worker) EXPECT_TRUE(worker->ended()) << "the finished job's worker still runs";
    const auto events = read_job_events(dir.path(), made.job_id, 100).value();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "stop_ignored_terminal");
    EXPECT_EQ(events.back().data, json::Value({{"status", std::string(job_status_name(c.status))}}));
    for (const auto& e : events) EXPECT_NE(e.kind, "stopped");
  }
}

}  // namespace
}  // namespace tavik::background
