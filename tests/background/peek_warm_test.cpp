// Warming a job for the Agent View's peek: only a job that rests with a session and no live
// worker goes back to the queue, marked to only load its session, with nothing of its last run
// left on it; every other job is left exactly as it was. The worker's warm-up leaves the job idle
// with the worker still recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/peek_warm.hpp"
#include "background/supervisor.hpp"
#include "background/worker_process.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

std::uint32_t self() { return static_cast<std::uint32_t>(::getpid()); }

// A pid no process has any more.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// A job after a run: its session, the worker that ran it, its outcome and a waiting follow-up.
JobState after_a_run(const std::string& id, JobStatus status) {
  JobState s;
  s.job_id = id;
  s.session_id = "sess-" + id;
  s.cwd = "/work/project";
  s.prompt = "refactor the parser";
  s.name = "parser";
  s.status = status;
  s.pending_prompt = "then the tests";
  s.ipc_port = 40111;
  s.ipc_token = "00ff";
  s.created_at_ms = 1000;
  s.updated_at_ms = 2000;
  s.started_at_ms = 1500;
  s.completed_at_ms = 1900;
  s.exit_code = 1;
  s.error = "prompt turn was cancelled";
  s.summary = "failed: prompt turn was cancelled";
  s.summary_updated_at_ms = 1950;
  s.pending_permission = PermissionQuerySnapshot{3, "Bash", "toolu_1", s.session_id, {}};
  return s;
}

void store(const std::filesystem::path& dir, const JobState& s) {
  ASSERT_TRUE(ensure_job_dir(dir, s.job_id));
  ASSERT_TRUE(write_job_state(dir, s));
}

std::vector<std::string> event_kinds(const std::filesystem::path& dir, const std::string& id) {
  std::vector<std::string> kinds;
  auto events = read_job_events(dir, id, 100);
  if (events) {
    for (const auto& e : *events) kinds.push_back(e.kind);
  }
  return kinds;
}

// This test process stands in as the live supervisor, so making sure of one starts nothing.
void supervisor_is_running(const std::filesystem::path& dir) {
  Roster roster;
  roster.supervisor_pid = self();
  roster.updated_at_ms = now_unix_ms();
  ASSERT_TRUE(write_roster(dir, roster));
}

TEST(PeekWarm, OnlyAJobRestingWithASessionAndNoLiveWorkerIsQueuedToLoadIt) {
  testing::TempDir dir("tavik-peek-warm");
  supervisor_is_running(dir.path());
  struct Case {
    const char* name;
    JobStatus status;
    bool session;
    std::optional<std::uint32_t> pid;
    bool queued;
  };
  const std::uint32_t gone = ended_pid();
  const Case cases[] = {
      {"idle, no worker", JobStatus::Idle, true, std::nullopt, true},
      {"succeeded, worker gone", JobStatus::Succeeded, true, gone, true},
      {"failed, no worker", JobStatus::Failed, true, std::nullopt, true},
      {"idle, worker alive", JobStatus::Idle, true, self(), false},
      {"succeeded, no session", JobStatus::Succeeded, false, std::nullopt, false},
      {"stopped", JobStatus::Stopped, true, std::nullopt, false},
      {"queued", JobStatus::Queued, true, std::nullopt, false},
      {"running, worker alive", JobStatus::Running, true, self(), false},
      {"needs input, worker alive", JobStatus::NeedsInput, true, self(), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobState before = after_a_run("bg-case" + std::to_string(n++), c.status);
    if (!c.session) before.session_id.reset();
    before.pid = c.pid;
    store(dir.path(), before);
    const std::string bytes_before = fs::read_file(job_state_path(dir.path(), before.job_id)).value();

    const std::uint64_t earliest = now_unix_ms();
    auto warmed = warm_job_for_peek(dir.path(), before.job_id);
    ASSERT_TRUE(warmed) << warmed.error().message();
    if (!c.queued) {
      EXPECT_EQ(*warmed, PeekWarm::NotNeeded);
      EXPECT_EQ(fs::read_file(job_state_path(dir.path(), before.job_id)).value(), bytes_before);
      EXPECT_EQ(event_kinds(dir.path(), before.job_id), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(*warmed, PeekWarm::Queued);
    const JobState after = read_job_state(dir.path(), before.job_id).value();
    JobState want = before;
    want.status = JobStatus::Queued;
    want.resume_only = true;
    want.pending_prompt.reset();
    want.pid.reset();
    want.ipc_port.reset();
    want.ipc_token.reset();
    want.pending_permission.reset();
    want.summary_updated_at_ms.reset();
    want.completed_at_ms.reset();
    want.exit_code.reset();
    want.error.reset();
    want.event_count = 1;
    EXPECT_GE(after.updated_at_ms, earliest);
    want.updated_at_ms = after.updated_at_ms;
    EXPECT_EQ(after, want);
    const auto events = read_job_events(dir.path(), before.job_id, 10).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "peek_warm_queued");
    EXPECT_EQ(events[0].data, json::Value({{"resumed", true}}));

    // Queued now, so a second press warms nothing more.
    EXPECT_EQ(warm_job_for_peek(dir.path(), before.job_id).value(), PeekWarm::NotNeeded);
  }
}

TEST(PeekWarm, AJobThatCannotBeReadSaysWhyAndIsLeftAlone) {
  testing::TempDir dir("tavik-peek-warm");
  auto missing = warm_job_for_peek(dir.path(), "bg-missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("failed to read background job state for bg-missing"))
      << missing.error().message();

  ASSERT_TRUE(ensure_job_dir(dir.path(), "bg-torn"));
  std::ofstream(job_state_path(dir.path(), "bg-torn")) << "{\"jobId\": \"bg-torn\", ";
  auto torn = warm_job_for_peek(dir.path(), "bg-torn");
  ASSERT_FALSE(torn);
  EXPECT_TRUE(torn.error().message().starts_with("failed to parse background job state for bg-torn"))
      << torn.error().message();
  EXPECT_EQ(fs::read_file(job_state_path(dir.path(), "bg-torn")).value(), "{\"jobId\": \"bg-torn\", ");

  auto invalid = warm_job_for_peek(dir.path(), "../elsewhere");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid background job id `../elsewhere`");
}

TEST(PeekWarm, TheWarmedJobIsIdleWithItsWorkerAndNothingOfARunLeft) {
  testing::TempDir dir("tavik-peek-warm");
  // As the worker finds it: queued to be warmed, claimed (running, its pid and endpoint), and
  // with whatever a racing writer left on it.
  JobState claimed = requeue_job(after_a_run("bg-warm", JobStatus::Failed), 3000);
  claimed.status = JobStatus::Running;
  claimed.pid = self();
  claimed.pid_start_ticks = process_start_ticks(self());
  claimed.ipc_port = 40222;
  claimed.ipc_token = "abcd";
  claimed.pending_prompt = "stray";
  claimed.exit_code = 0;
  claimed.error = "stray";
  claimed.completed_at_ms = 2500;
  claimed.summary_updated_at_ms = 2600;
  claimed.pending_permission = PermissionQuerySnapshot{4, "Edit", "toolu_2", claimed.session_id, {}};
  store(dir.path(), claimed);

  ASSERT_TRUE(mark_job_warm_idle(dir.path(), "bg-warm", 5000).value());
  const JobState after = read_job_state(dir.path(), "bg-warm").value();
  JobState want = claimed;
  want.status = JobStatus::Idle;
  want.resume_only = false;
  want.pending_prompt.reset();
  want.pending_permission.reset();
  want.exit_code.reset();
  want.error.reset();
  want.completed_at_ms.reset();
  want.summary_updated_at_ms.reset();
  want.updated_at_ms = 5000;
  EXPECT_EQ(after, want);
  // What the warm-up leaves is what a reply to an idle job needs: a session and a live endpoint.
  EXPECT_EQ(after.session_id, "sess-bg-warm");
  EXPECT_EQ(after.ipc_port, 40222);
}

// While the worker opened the session a reply may have taken the job over (it is running with
// the reply as its next prompt), or the user stopped it: the warm-up then changes nothing, so the
// reply is neither lost nor the stop undone.
TEST(PeekWarm, AJobTakenOverWhileItsSessionOpenedIsNotWarmed) {
  testing::TempDir dir("tavik-peek-warm");
  struct Case {
    const char* name;
    std::function<void(JobState&)> meanwhile;
  } cases[] = {
      {"a reply arrived",
       [](JobState& s) {
         s.resume_only = false;
         s.pending_prompt = "keep going";
       }},
      {"stopped", [](JobState& s) { s.status = JobStatus::Stopped; }},
      {"stopped after the reply",
       [](JobState& s) {
         s.resume_only = false;
         s.status = JobStatus::Stopped;
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobState claimed = requeue_job(after_a_run("bg-taken" + std::to_string(n++), JobStatus::Idle), 3000);
    claimed.status = JobStatus::Running;
    claimed.pid = self();
    c.meanwhile(claimed);
    store(dir.path(), claimed);
    const std::string bytes = fs::read_file(job_state_path(dir.path(), claimed.job_id)).value();
    EXPECT_FALSE(mark_job_warm_idle(dir.path(), claimed.job_id, 5000).value());
    EXPECT_EQ(fs::read_file(job_state_path(dir.path(), claimed.job_id)).value(), bytes);
  }
}

}  // namespace
}  // namespace tavik::background
