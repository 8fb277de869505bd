// A session handed to the background with no text of its own: the job is called after the
// session and continues it; a job that already holds the session keeps its name unless a new one
// is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "background/detach.hpp"
#include "background/job_create.hpp"
#include "background/detached_turn.hpp"
#include "background/job_commands.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

TEST(SessionJob, IsNamedAfterTheLastEightCharactersOfTheSession) {
  struct Case {
    std::string_view id, name;
  } cases[] = {
      {"0123456789ab", "session 456789ab"},
      {"6f1c2a90-5d3e-4b7a-9c1d-2e8f00a1b2c3", "session 00a1b2c3"},
      {"12345678", "session 12345678"},
      {"abc", "session abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_job_name(c.id), c.name) << c.id;
    EXPECT_EQ(session_job_prompt(c.id), "Continue session " + std::string(c.id));
  }
}

TEST(SessionJob, AnIdleDetachNamesANewJobAfterTheSessionAndReplacesOnlyWhatIsGiven) {
  testing::TempDir dir;
  IdleDetach d;
  d.session_id = "0123456789ab";
  d.cwd = "/work/project";
  const JobState made = background_idle_session(dir.path(), d).value();
  EXPECT_EQ(made.name, "session 456789ab");
  EXPECT_EQ(made.prompt, "Continue session 0123456789ab");
  EXPECT_EQ(made.status, JobStatus::Idle);

  d.prompt = "Continue with the parser";
  d.name = "  parser work  ";
  JobState again = background_idle_session(dir.path(), d).value();
  EXPECT_EQ(again.job_id, made.job_id);
  EXPECT_EQ(again.name, "parser work");
  EXPECT_EQ(again.prompt, "Continue with the parser");
  // Readers of the log tell a reused job from an adopted one by this event's data.
  const auto last = read_job_events(dir.path(), again.job_id, 1).value().at(0);
  EXPECT_EQ(last.kind, "session_backgrounded_idle");
  EXPECT_EQ(last.data, json::Value({{"reused", true}, {"sessionId", "0123456789ab"}}));

  // Neither given (a session taken over from this job goes back to it): the job keeps its own.
  d.prompt.reset();
  d.name.reset();
  again = background_idle_session(dir.path(), d).value();
  EXPECT_EQ(again.name, "parser work");
  EXPECT_EQ(again.prompt, "Continue with the parser");
}

TEST(SessionJob, ARunningDetachOfASessionsJobTakesTheNewPromptAndName) {
  testing::TempDir dir;
  RunningDetach d;
  d.session_id = "0123456789ab";
  d.cwd = "/work/project";
  d.prompt = session_job_prompt(d.session_id);
  d.name = session_job_name(d.session_id);
  const JobState first = detach_running_session(dir.path(), d).value();
  EXPECT_EQ(first.name, "session 456789ab");
  EXPECT_EQ(first.prompt, "Continue session 0123456789ab");
  ASSERT_TRUE(complete_detached_turn(dir.path(), first.job_id, "turn completed"));

  d.prompt = "now check the logs";
  d.name = "now check the logs";
  d.pending_prompt = "now check the logs";
  const JobState second = detach_running_session(dir.path(), d).value();
  EXPECT_EQ(second.job_id, first.job_id);
  EXPECT_EQ(second.prompt, "now check the logs");
  EXPECT_EQ(second.name, "now check the logs");
  EXPECT_EQ(second.pending_prompt, "now check the logs");
}

// The follow-up of an idle hand-over is run by queueing the job; a job whose turn still runs (here,
// detached) is never queued under it.
TEST(SessionJob, QueueingForTheSupervisorRefusesAJobThatRunsAndRequeuesOneThatRests) {
  testing::TempDir dir;
  // A live supervisor of record (this process), so queueing starts none.
  Roster roster;
  roster.supervisor_pid = static_cast<std::uint32_t>(::getpid());
  roster.updated_at_ms = now_unix_ms();
  ASSERT_TRUE(write_roster(dir.path(), roster));

  RunningDetach running;
  running.session_id = "sess-running";
  running.cwd = "/work/project";
  running.prompt = "keep going";
  const JobState busy = detach_running_session(dir.path(), running).value();
  const Status refused = queue_for_supervisor(dir.path(), busy.job_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "background job " + busy.job_id + " is already running");
  EXPECT_EQ(read_job_state(dir.path(), busy.job_id)->status, JobStatus::Running);

  IdleDetach idle;
  idle.session_id = "sess-idle";
  idle.cwd = "/work/project";
  idle.prompt = "now summarise it";
  const JobState resting = background_idle_session(dir.path(), idle).value();
  ASSERT_TRUE(queue_for_supervisor(dir.path(), resting.job_id));
  const JobState queued = read_job_state(dir.path(), resting.job_id).value();
  EXPECT_EQ(queued.status, JobStatus::Queued);
  EXPECT_EQ(queued.prompt, "now summarise it");
  EXPECT_EQ(queued.session_id, "sess-idle");
  EXPECT_FALSE(queued.resume_only);
  const auto events = read_job_events(dir.path(), resting.job_id, 10).value();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "queued_for_supervisor");
  EXPECT_EQ(json::dump(events.back().data), "{\"resumed\":true}");
}

// A job the user stopped still carries its session: a later detach of the session, in either
// shape, takes that job up again rather than making a second job of the same conversation. The
// stop's outcome goes (the job is the session's idle or running job again), and the job then goes
// to the supervisor's queue like any job that rests with its session.
TEST(SessionJob, ADetachTakesUpTheStoppedJobOfTheSessionAgain) {
  using Detach = std::function<Result<JobState>(const std::filesystem::path&)>;
  const Detach idle = [](const std::filesystem::path& dir) {
    IdleDetach d;
    d.session_id = "sess-stopped";
    d.cwd = "/work/project";
    return background_idle_session(dir, d);
  };
  const Detach running = [](const std::filesystem::path& dir) {
    RunningDetach d;
    d.session_id = "sess-stopped";
    d.cwd = "/work/project";
    d.prompt = session_job_prompt(d.session_id);
    d.name = session_job_name(d.session_id);
    return detach_running_session(dir, d);
  };
  struct Case {
    const char* shape;
    Detach detach;
    JobStatus after;
    const char* event;
  } cases[] = {{"idle", idle, JobStatus::Idle, "session_backgrounded_idle"},
               {"running", running, JobStatus::Running, "session_detached_running"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    testing::TempDir dir;
    // A live supervisor of record (this process), so queueing starts none.
    Roster roster;
    roster.supervisor_pid = static_cast<std::uint32_t>(::getpid());
    roster.updated_at_ms = now_unix_ms();
    ASSERT_TRUE(write_roster(dir.path(), roster));
    const JobState first = idle(dir.path()).value();
    ASSERT_TRUE(stop_job_by_id(dir.path(), first.job_id));
    ASSERT_EQ(read_job_state(dir.path(), first.job_id)->status, JobStatus::Stopped);

    const JobState again = c.detach(dir.path()).value();
    EXPECT_EQ(again.job_id, first.job_id);
    EXPECT_EQ(again.status, c.after);
    EXPECT_EQ(again.session_id, "sess-stopped");
    EXPECT_FALSE(again.completed_at_ms) << "a job that is live again keeps the end time of its stop";
    EXPECT_EQ(again.pid.has_value(), c.after == JobStatus::Running);
    const auto last = read_job_events(dir.path(), again.job_id, 1).value().at(0);
    EXPECT_EQ(last.kind, c.event);
    EXPECT_EQ(last.data["reused"], json::Value(true));

    // Handed to the supervisor from there: queued with its session, no worker of record.
    if (c.after == JobStatus::Running) ASSERT_TRUE(complete_detached_turn(dir.path(), again.job_id, "turn completed"));
    ASSERT_TRUE(queue_for_supervisor(dir.path(), again.job_id));
    const JobState queued = read_job_state(dir.path(), again.job_id).value();
    EXPECT_EQ(queued.status, JobStatus::Queued);
    EXPECT_FALSE(queued.pid);
    EXPECT_FALSE(queued.resume_only);
    const auto handed = read_job_events(dir.path(), again.job_id, 1).value().at(0);
    EXPECT_EQ(handed.kind, "queued_for_supervisor");
    EXPECT_EQ(handed.data, json::Value({{"resumed", true}}));
    ASSERT_TRUE(stop_job_by_id(dir.path(), again.job_id));
  }
}

// A terminal opened on a job by attaching it hands the session back to that job, even when a
// newer job of the same session exists, stopped or not; once the attached job is gone the session
// goes where it would unattached.
TEST(SessionJob, AnIdleDetachOfAnAttachedSessionGoesBackToTheAttachedJob) {
  testing::TempDir dir;
  IdleDetach d;
  d.session_id = "sess-shared";
  d.cwd = "/work/project";
  const JobState attached = background_idle_session(dir.path(), d).value();
  auto made = create_job(dir.path(), "a newer job of the session", "/work/project", {}, std::string("newer"));
  ASSERT_TRUE(made) << made.error().message();
  const JobState newer = made.value();
  ASSERT_TRUE(mutate_job_state(dir.path(), newer.job_id, [](JobState s) -> Result<JobState> {
    s.session_id = "sess-shared";
    s.status = JobStatus::Idle;
    s.updated_at_ms += 1000;
    return s;
  }));
  EXPECT_EQ(background_idle_session(dir.path(), d).value().job_id, newer.job_id);

  d.attached_job_id = attached.job_id;
  EXPECT_EQ(background_idle_session(dir.path(), d).value().job_id, attached.job_id);
  EXPECT_EQ(read_job_events(dir.path(), attached.job_id, 1).value().at(0).kind, "session_backgrounded_idle");

  // Stopped, the attached job still holds the session and takes it back.
  ASSERT_TRUE(stop_job_by_id(dir.path(), attached.job_id));
  const JobState back = background_idle_session(dir.path(), d).value();
  EXPECT_EQ(back.job_id, attached.job_id);
  EXPECT_EQ(back.status, JobStatus::Idle);
  // An attached job that no longer holds the session (here: one that is gone) is not where it
  // goes: the session's newest job is.
  ASSERT_TRUE(mutate_job_state(dir.path(), newer.job_id, [](JobState s) -> Result<JobState> {
    s.updated_at_ms = now_unix_ms() + 5000;
    return s;
  }));
  d.attached_job_id = "bg-00000000";
  EXPECT_EQ(background_idle_session(dir.path(), d).value().job_id, newer.job_id);
}

}  // namespace
}  // namespace tavik::background
