// A stop decides from the caller's copy of a job, which may be older than the record: what it
// writes back must not undo what changed on disk in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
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

}  // namespace
}  // namespace tavik::background
