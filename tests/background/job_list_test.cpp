// Listing order and the repair of jobs whose worker is gone, including a pid that now names an
// unrelated process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_store.hpp"
#include "background/worker_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

JobState job_with(const std::filesystem::path& dir, const char* prompt, std::function<void(JobState&)> change) {
  auto job = create_job(dir, prompt, "/r", {}, std::nullopt).value();
  return mutate_job_state(dir, job.job_id, [&](JobState s) -> Result<JobState> {
           change(s);
           return s;
         }).value();
}

TEST(JobList, PinnedFirstThenSortOrderThenLatestUpdateAndStrayEntriesSkipped) {
  testing::TempDir dir;
  EXPECT_TRUE(list_jobs(dir.path()).value().empty());
  auto a = job_with(dir.path(), "job a here", [](JobState& s) { s.sort_order = 10; s.updated_at_ms = 1; });
  auto b = job_with(dir.path(), "job b here", [](JobState& s) { s.sort_order = 10; s.updated_at_ms = 2; });
  auto c = job_with(dir.path(), "job c here", [](JobState& s) { s.sort_order = 1; s.pinned = true; });
  auto d = job_with(dir.path(), "job d here", [](JobState& s) { s.sort_order = 0; s.created_at_ms = 5; });
  std::ofstream(jobs_dir(dir.path()) / "stray") << "x";
  ASSERT_TRUE(append_job_event(dir.path(), "supervisor", "started", json::Value::object()));
  std::filesystem::create_directories(jobs_dir(dir.path()) / "broken");
  // b and a are re-stamped by their events; force the times the order is about.
  for (auto* j : {&a, &b}) {
    const std::uint64_t t = j == &a ? 1 : 2;
    mutate_job_state(dir.path(), j->job_id, [t](JobState s) -> Result<JobState> { s.updated_at_ms = t; return s; }).value();
  }
  auto jobs = list_jobs(dir.path()).value();
  std::vector<std::string> ids;
  for (auto& j : jobs) ids.push_back(j.job_id);
  EXPECT_EQ(ids, (std::vector<std::string>{c.job_id, b.job_id, a.job_id, d.job_id}));
  EXPECT_EQ(jobs[3].sort_order, 5);
}

// The only log capture of this test binary: logging is installed once per process.
// The supervisor lists the jobs every second: a pass over folders it cannot load (its own, one
// being created, a damaged record) says nothing above debug, once per pass.
TEST(JobList, FoldersThatCannotBeLoadedAreSkippedAtDebugLevelOnEveryPass) {
  testing::TempDir dir;
  ASSERT_TRUE(append_job_event(dir.path(), "supervisor", "started", json::Value::object()));
  std::filesystem::create_directories(jobs_dir(dir.path()) / "creating");
  std::filesystem::create_directories(jobs_dir(dir.path()) / "damaged");
  std::ofstream(job_state_path(dir.path(), "damaged")) << "{not json";
  testing::LogCapture capture("debug");
  ASSERT_TRUE(capture.installed());
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(list_jobs(dir.path()).value().empty());
  const std::string log = capture.finish();
  const auto lines_with = [&](std::string_view level, std::string_view job) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("failed to load background job") != std::string::npos && line.find(level) != std::string::npos &&
          line.find("job_id=" + std::string(job) + " ") != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  struct Row {
    const char* job;
    int warned;
    int debugged;
  };
  for (const Row& row : {Row{"supervisor", 0, 3}, Row{"creating", 0, 3}, Row{"damaged", 0, 3}}) {
    EXPECT_EQ(lines_with("WARN", row.job), row.warned) << row.job << "\n" << log;
    EXPECT_EQ(lines_with("DEBUG", row.job), row.debugged) << row.job << "\n" << log;
  }
}

TEST(JobList, ARunningJobWhosePidWasReusedByAnotherProcessIsFailedAndTheProcessLeftAlone) {
  testing::TempDir dir;
  // The decoy holds the recorded pid, but it started at another time than the one recorded.
  const pid_t decoy = ::fork();
  if (decoy == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto ticks = process_start_ticks(static_cast<std::uint32_t>(decoy));
  ASSERT_TRUE(ticks);
  auto live = job_with(dir.path(), "job live", [&](JobState& s) {
    s.status = JobStatus::Running;
    s.pid = static_cast<std::uint32_t>(decoy);
    s.pid_start_ticks = *ticks;
  });
  auto reused = job_with(dir.path(), "job reused", [&](JobState& s) {
    s.status = JobStatus::NeedsInput;
    s.pid = static_cast<std::uint32_t>(decoy);
    s.pid_start_ticks = *ticks + 1;
    s.ipc_port = 1234;
  });
  auto idle = job_with(dir.path(), "job idle", [&](JobState& s) {
    s.status = JobStatus::Idle;
    s.pid = static_cast<std::uint32_t>(decoy);
    s.pid_start_ticks = *ticks + 1;
  });
  auto jobs = list_jobs(dir.path()).value();
  for (auto& j : jobs) {
    if (j.job_id == live.job_id) EXPECT_EQ(j.status, JobStatus::Running);
    if (j.job_id == idle.job_id) EXPECT_EQ(j.status, JobStatus::Idle);
    if (j.job_id == reused.job_id) {
      EXPECT_EQ(j.status, JobStatus::Failed);
      EXPECT_EQ(j.error, "process exited without updating job state");
      EXPECT_TRUE(j.completed_at_ms);
      EXPECT_FALSE(j.ipc_port);
    }
  }
  EXPECT_EQ(read_job_events(dir.path(), reused.job_id, 1).value().at(0).kind, "stale_pid_reconciled");
  // The decoy is not a worker of either job: nothing signals it.
  EXPECT_FALSE(kill_verified_worker(static_cast<std::uint32_t>(decoy), *ticks, live.job_id));
  EXPECT_FALSE(kill_verified_worker(static_cast<std::uint32_t>(decoy), *ticks + 1, reused.job_id));
  EXPECT_EQ(process_is_running(static_cast<std::uint32_t>(decoy), *ticks), Liveness::Running);
  ::kill(decoy, SIGKILL);
  ::waitpid(decoy, nullptr, 0);
  // Once gone, the live job is repaired too.
  auto after = list_jobs(dir.path()).value();
  for (auto& j : after) EXPECT_NE(j.status, JobStatus::Running);
}

}  // namespace
}  // namespace tavik::background
